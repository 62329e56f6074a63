// The SDK thread's link reports: a lost link disables the window through
// QWinEvent, the monitor reconnects, and page 1 of the held result comes back.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "QWinEvent.h"
#include "tool_fixture.h"

namespace {

using tool_test::ToolTest;

// Counts the link reports the main window receives.
class ReportCounter : public QObject {
public:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Type(QWinEvent::EVENT_CONNECTED)) reports.push_back(true);
        if (e->type() == QEvent::Type(QWinEvent::EVENT_DISCONNECTED)) reports.push_back(false);
        // Returning false lets the event go on to the window. Returning true would swallow the
        // report and the window would never change its state.
        return false;
    }
    std::vector<bool> reports;
};

class LinkTest : public ToolTest {};

TEST_F(LinkTest, LossIsReportedOnceAndTheReconnectShowsPageOneAgain) {
    list_entries(many_entries(20));
    ReportCounter counter;
    open_window(false);
    // The filter has to be in place before the login, or the first report could pass uncounted.
    window_->installEventFilter(&counter);
    for (const char *b : {"button_select", "button_next", "button_prev", "button_all", "button_page"})
        EXPECT_FALSE(widget<QPushButton>(b)->isEnabled()) << b;
    ASSERT_EQ(window_->login_device(address().toUtf8(), "admin", "secret7"), 0);
    // A login that returns 0 does not make the window connected yet. That comes with a later
    // event, and qWaitFor() keeps the event loop running so it can arrive.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->connected(); }, tool_test::kLinkWaitMs));
    EXPECT_EQ(counter.reports, std::vector<bool>{true});
    EXPECT_EQ(QEvent::Type(QWinEvent::EVENT_CONNECTED), QEvent::Type(1300));

    search(0);
    QTest::mouseClick(widget<QPushButton>("button_next"), Qt::LeftButton);
    // With 16 rows to a page the 20 entries need two pages, so there is a second page to be thrown
    // back from.
    ASSERT_EQ(window_->page(), 2);

    // Only the open connections are cut. The device keeps listening, which is what lets the
    // monitor reconnect further down.
    device_->drop_connections();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->connected(); }, tool_test::kLinkWaitMs));
    EXPECT_FALSE(widget<QRadioButton>("connect_state")->isChecked());
    for (const char *b : {"button_select", "button_next", "button_prev", "button_all", "button_page"})
        EXPECT_FALSE(widget<QPushButton>(b)->isEnabled()) << b;
    EXPECT_EQ(window_->page(), 1);
    EXPECT_EQ(window_->image_number(), 20);  // the result stays in the handle

    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->connected(); }, tool_test::kLinkWaitMs));
    // The exact sequence matters: a loss reported twice, or a failed reconnect attempt reported as
    // another loss, would add an entry.
    EXPECT_EQ(counter.reports, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(widget<QRadioButton>("connect_state")->isChecked());
    EXPECT_EQ(window_->page(), 1);
    EXPECT_EQ(widget<QComboBox>("comboBox_page")->currentText(), "1");
    EXPECT_TRUE(widget<QPushButton>("button_next")->isEnabled());
    EXPECT_FALSE(widget<QPushButton>("button_prev")->isEnabled());
    // No new search is made here; the full first page is filled from the result that was still
    // held while the link was down.
    EXPECT_EQ(filled_rows("tableWidget"), 16);
    EXPECT_TRUE(cell("tableWidget", 0).endsWith("/data/extra/p0_face.jpg"));
    window_->removeEventFilter(&counter);
}

TEST_F(LinkTest, DownloadWhileTheLinkIsDownWarnsAndFetchesNothing) {
    open_window();
    // The search has to come before the device stops, so that the page holds a result when the
    // download is tried.
    search(1);
    device_->stop();  // the device goes away for good
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->connected(); }, tool_test::kLinkWaitMs));
    window_->download_page(false);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "Download faild, Please check network connect and Download Again");
    // Closing while the device is unreachable waits for the monitor and ends cleanly.
    window_->close();
    // Closing the window clears both the global pointer and the window's own, so neither is left
    // pointing at an ended SDK object.
    EXPECT_EQ(g_temp_sdk, nullptr);
    EXPECT_EQ(window_->sdk(), nullptr);
}

}  // namespace
