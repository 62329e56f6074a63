// Searching one day by kind and paging 16 records at a time, against a
// devsim device (its own store, or a search answer the test scripts).
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "imageshow.h"
#include "storage_path.h"
#include "tool_fixture.h"

namespace {

using tool_test::ToolTest;

// Works the window's type, date and page controls and compares the table cells with the URLs of
// the records the device should have answered with. Those records come from the device's own store
// through today_of(), or from a list given to list_entries() before the search, which a later call
// replaces. Apart from the cells, the tests read the page counts, the button states and the
// warnings collected by the fixture.
class SearchTest : public ToolTest {
protected:
    QString url_of(const std::string &picture) const {
        return storage_path::picture_url(address(), QString::fromStdString(picture));
    }
    bool enabled(const char *name) const { return widget<QPushButton>(name)->isEnabled(); }
};

TEST_F(SearchTest, EachKindListsTheDaysCapturesOfThatKind) {
    open_window();
    struct Case {
        int type;
        int32_t code;
    } cases[] = {{0, devsim::kCaptureNormal}, {1, devsim::kCaptureAbnormal}, {2, devsim::kCaptureNoMask}};
    // The type is the index in the type box, the code is what the device files its captures under.
    // Type 0 shows one table; types 1 and 2 add the second one for picture2.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const auto want = today_of(c.code);
        // With an empty list the row loop below would compare nothing and still pass.
        ASSERT_FALSE(want.empty());
        search(c.type);
        EXPECT_EQ(window_->image_number(), int(want.size()));
        // One page holds 16 rows, so this relies on the device's store having no more than 16
        // captures of a kind today.
        EXPECT_EQ(window_->page_count(), 1);
        EXPECT_EQ(widget<QComboBox>("comboBox_page")->count(), 1);
        EXPECT_FALSE(enabled("button_next"));
        EXPECT_FALSE(enabled("button_prev"));
        EXPECT_TRUE(enabled("button_all"));
        EXPECT_TRUE(enabled("button_page"));
        EXPECT_EQ(!widget<QTableWidget>("tableWidget_local")->isHidden(), c.type != 0);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(cell("tableWidget", int(i)), url_of(want[i].picture1));
            if (c.type != 0) { EXPECT_EQ(cell("tableWidget_local", int(i)), url_of(want[i].picture2)); }
        }
        // Catches rows filled beyond the expected ones, which the loop does not look at.
        EXPECT_EQ(filled_rows("tableWidget"), int(want.size()));
        // Spells the prefix out, because url_of() leaves the form of the URL to storage_path.
        EXPECT_TRUE(cell("tableWidget", 0).startsWith("http://" + address() + "/data/"));
    }
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(SearchTest, SearchSendsTheLocalDayAsSeconds) {
    open_window();
    widget<QDateEdit>("dateEdit")->setDate(QDate(2021, 5, 7));
    EXPECT_EQ(widget<QDateEdit>("dateEdit")->text(), "2021.5.7");
    // Drops what opening the window has sent, so that the requests counted below come from this
    // search alone.
    device_->clear_received();
    search(1);
    std::vector<devsim::Request> searches;
    for (const auto &r : device_->received())
        if (r.command == 75) searches.push_back(r);
    ASSERT_EQ(searches.size(), 1u);
    ASSERT_GE(searches[0].payload.size(), 12u);
    int32_t words[3];
    // Copied out because the payload is a byte buffer with no promised alignment for int32_t; the
    // words are then compared in host byte order.
    std::memcpy(words, searches[0].payload.data(), sizeof words);
    // The device gets local wall-clock time counted as if it were UTC. At UTC+8, midnight of 7 May
    // 2021 is 1620316800; adding 28800 gives 1620345600, which is midnight of that date in UTC.
    // The offset is the one in force when the test runs, not the searched day's.
    const int64_t local_midnight =
        QDateTime(QDate(2021, 5, 7), QTime(0, 0)).toSecsSinceEpoch() + QDateTime::currentDateTime().offsetFromUtc();
    EXPECT_EQ(words[0], devsim::kCaptureAbnormal);
    EXPECT_EQ(words[1], int32_t(local_midnight));
    // The range ends on the day's last second, 23:59:59, so it does not reach into the next day.
    EXPECT_EQ(words[2], int32_t(local_midnight + 86399));
    // No captures that day: the result buttons go off, the tables stay blank.
    EXPECT_EQ(window_->image_number(), 0);
    for (const char *b : {"button_next", "button_prev", "button_all", "button_page"}) EXPECT_FALSE(enabled(b)) << b;
    EXPECT_EQ(filled_rows("tableWidget"), 0);
}

TEST_F(SearchTest, SeventeenAndMoreRecordsPageSixteenAtATime) {
    const auto entries = many_entries(37);  // pages of 16, 16 and 5
    list_entries(entries);
    open_window();
    search(0);
    ASSERT_EQ(window_->image_number(), 37);
    EXPECT_EQ(window_->page_count(), 3);
    auto *pages = widget<QComboBox>("comboBox_page");
    EXPECT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->currentText(), "1");
    EXPECT_TRUE(enabled("button_next"));
    EXPECT_FALSE(enabled("button_prev"));
    EXPECT_EQ(filled_rows("tableWidget"), 16);
    EXPECT_EQ(cell("tableWidget", 0), url_of(entries[0].picture1_path));

    QTest::mouseClick(widget<QPushButton>("button_next"), Qt::LeftButton);
    EXPECT_EQ(window_->page(), 2);
    EXPECT_EQ(pages->currentText(), "2");
    // Row r of page p shows record (p - 1) * 16 + r, so page 2 starts at record 16.
    EXPECT_EQ(cell("tableWidget", 0), url_of(entries[16].picture1_path));
    EXPECT_TRUE(enabled("button_next"));
    EXPECT_TRUE(enabled("button_prev"));

    // The box counts from 0, so index 2 is page 3, and its row 4 is record 32 + 4 = 36, the last.
    pages->setCurrentIndex(2);  // the last page: 5 rows, 11 blank
    EXPECT_EQ(window_->page(), 3);
    EXPECT_EQ(filled_rows("tableWidget"), 5);
    EXPECT_EQ(cell("tableWidget", 4), url_of(entries[36].picture1_path));
    EXPECT_FALSE(enabled("button_next"));
    EXPECT_TRUE(enabled("button_prev"));

    QTest::mouseClick(widget<QPushButton>("button_next"), Qt::LeftButton);  // already last: nothing moves
    EXPECT_EQ(window_->page(), 3);

    QTest::mouseClick(widget<QPushButton>("button_prev"), Qt::LeftButton);
    QTest::mouseClick(widget<QPushButton>("button_prev"), Qt::LeftButton);
    EXPECT_EQ(window_->page(), 1);
    EXPECT_FALSE(enabled("button_prev"));
    EXPECT_EQ(cell("tableWidget", 15), url_of(entries[15].picture1_path));

    // Another type blanks both tables; the next page change fills both from the held result.
    widget<QComboBox>("comboBox_type")->setCurrentIndex(1);
    EXPECT_EQ(filled_rows("tableWidget"), 0);
    EXPECT_TRUE(!widget<QTableWidget>("tableWidget_local")->isHidden());
    // From page 1 this goes to page 2, so row 0 is record 16 again. No new search runs: the held
    // records carry both picture paths, although they were searched as type 0, which shows only
    // the first.
    QTest::mouseClick(widget<QPushButton>("button_next"), Qt::LeftButton);
    EXPECT_EQ(cell("tableWidget", 0), url_of(entries[16].picture1_path));
    EXPECT_EQ(cell("tableWidget_local", 0), url_of(entries[16].picture2_path));
}

TEST_F(SearchTest, SixteenRecordsAreOnePage) {
    list_entries(many_entries(16));
    open_window();
    search(0);
    // An exact multiple of the page size must not add an empty page, as 16 / 16 + 1 would.
    EXPECT_EQ(window_->page_count(), 1);
    EXPECT_EQ(filled_rows("tableWidget"), 16);
    EXPECT_FALSE(enabled("button_next"));
    EXPECT_FALSE(enabled("button_prev"));
}

TEST_F(SearchTest, AnEmptyDayShowsNoRecordsResetsThePagesAndKeepsTheButtonsOff) {
    list_entries(many_entries(20));
    open_window();
    search(0);
    // Starting from two pages lets the second search show that old pages and rows are really
    // cleared.
    EXPECT_EQ(window_->page_count(), 2);
    EXPECT_EQ(window_->status_text(), "20 record(s) found");
    list_entries({});
    search(0);
    EXPECT_EQ(window_->image_number(), 0);
    EXPECT_EQ(window_->page_count(), 0);
    EXPECT_EQ(window_->status_text(), "No records");
    // The page box keeps one entry even though the page count is 0.
    EXPECT_EQ(widget<QComboBox>("comboBox_page")->count(), 1);
    EXPECT_EQ(filled_rows("tableWidget"), 0);
    for (const char *b : {"button_next", "button_prev", "button_all", "button_page"}) EXPECT_FALSE(enabled(b)) << b;
    EXPECT_TRUE(enabled("button_select"));
}

TEST_F(SearchTest, TabLeavesTheTableAndReturnOpensThePicture) {
    open_window();
    search(0);
    auto *t = widget<QTableWidget>("tableWidget");
    EXPECT_FALSE(t->tabKeyNavigation());
    // The keys act on the current cell, so one has to be set before they are sent.
    t->setCurrentCell(0, 0);
    // Without a web server the picture comes through the device's file transfer.
    QTest::keyClick(t, Qt::Key_Return);
    wait_idle();
    EXPECT_TRUE(window_->viewer()->isVisible());
    // Hidden again, so that the last check can only pass if Space opened the viewer anew.
    window_->viewer()->hide();
    QTest::keyClick(t, Qt::Key_Space);
    wait_idle();
    EXPECT_TRUE(window_->viewer()->isVisible());
}

TEST_F(SearchTest, SearchWithoutTheLinkWarns) {
    open_window(false);  // never logged in: no SDK interface, no link report
    // A click on a disabled button does nothing, so without this the search would never be tried.
    widget<QPushButton>("button_select")->setEnabled(true);
    search(0);
    EXPECT_EQ(window_->image_number(), 0);
    EXPECT_TRUE(warnings_.empty());  // without an SDK interface nothing is asked
    // Logged in, but no monitor runs to report the link.
    ASSERT_EQ(window_->sdk()->connect_device(address().toUtf8(), "admin", "secret7", 0), 0);
    // Takes the second search past the point where the first one stopped without asking; with no
    // link reported, it now has to warn.
    g_temp_sdk = window_->sdk();
    search(0);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "Search faild, Please check network connect and Search Again");
}

}  // namespace
