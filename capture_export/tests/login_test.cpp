// The login window against a real devsim device: the form's entries, the
// settings file param.json (in a directory of each test's own) and the login
// itself.
#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include "Login.h"
#include "param_secret.h"
#include "tool_fixture.h"

namespace {

using tool_test::ToolTest;

class LoginTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_TRUE(params_dir_.isValid());
        // The folder must be set before a Login is made, because a new window already shows what
        // the file holds. The file must not exist yet, or a test would start from foreign
        // settings.
        Login::set_params_dir(params_dir_.path());
        ASSERT_FALSE(QFile::exists(Login::params_path()));
    }
    void TearDown() override {
        // The login window goes first, while the main window it works with and the settings folder
        // are still there.
        login_.reset();
        Login::set_params_dir(QString());
        ToolTest::TearDown();
    }

    // The file is closed and flushed when f goes out of scope, so a Login made after this call
    // reads the complete text.
    void write_file(const QJsonObject &obj) {
        QFile f(Login::params_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(obj).toJson());
    }
    QJsonObject read_file() {
        QFile f(Login::params_path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    // Gives the bytes as they are on disk, so a search for a clear password covers the whole file
    // and not just the password entry. A file that cannot be opened gives an empty array.
    QByteArray raw_file() {
        QFile f(Login::params_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QLineEdit *edit(const char *name) { return login_->findChild<QLineEdit *>(name); }
    void make_login() {
        // The main window is made first, without a login, because a successful login has to find
        // it in order to show it.
        open_window(false);
        login_ = std::make_unique<Login>();
        login_->show();
    }
    void fill(const QString &address, const QString &user, const QString &password) {
        edit("address_lineEdit")->setText(address);
        edit("username_lineEdit")->setText(user);
        edit("password_lineEdit")->setText(password);
    }

    QTemporaryDir params_dir_;  // removed with its param.json after each test
    // Declared after the folder and therefore destroyed before it, should TearDown() not have
    // reset it already.
    std::unique_ptr<Login> login_;
};

TEST_F(LoginTest, FirstStartShowsTheDefaults) {
    make_login();
    EXPECT_EQ(edit("address_lineEdit")->text(), "192.168.1.19");
    EXPECT_EQ(edit("username_lineEdit")->text(), "admin");
    EXPECT_EQ(edit("password_lineEdit")->text(), "admin");
    EXPECT_EQ(edit("password_lineEdit")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(login_->findChild<QCheckBox *>("checkBox")->isChecked());
    EXPECT_EQ(login_->windowTitle(), "LoginMian");
}

// Empty strings in a file count as values: the defaults of a first start must not take their
// place.
TEST_F(LoginTest, CheckedFileWithEmptyStringsShowsEmptyFields) {
    write_file({{"m_check", true}, {"address", ""}, {"username", ""}, {"password", ""}});
    make_login();
    EXPECT_TRUE(login_->findChild<QCheckBox *>("checkBox")->isChecked());
    for (const char *name : {"address_lineEdit", "username_lineEdit", "password_lineEdit"})
        EXPECT_TRUE(edit(name)->text().isEmpty()) << name;
}

TEST_F(LoginTest, MalformedFileReadsAsEmpty) {
    QFile f(Login::params_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    // Without the close, the text could still sit in the buffer when the login window reads the
    // file.
    f.close();
    make_login();
    EXPECT_FALSE(login_->findChild<QCheckBox *>("checkBox")->isChecked());
    // A broken file is not treated like a missing one, which would show the default address.
    EXPECT_TRUE(edit("address_lineEdit")->text().isEmpty());
}

TEST_F(LoginTest, SuccessSavesTheProtectedPasswordAndShowsTheMainWindow) {
    make_login();
    fill(address(), "admin", "secret7");
    login_->findChild<QCheckBox *>("checkBox")->setChecked(true);
    // The click is handled before mouseClick() returns, login included, so the results can be
    // checked directly below without waiting.
    QTest::mouseClick(login_->findChild<QPushButton *>("button_login"), Qt::LeftButton);
    EXPECT_TRUE(warnings_.empty());
    EXPECT_FALSE(login_->isVisible());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(g_temp_sdk, static_cast<VESKTempSDK *>(window_->sdk()));

    const QJsonObject saved = read_file();
    EXPECT_EQ(saved.value("address").toString(), address());
    EXPECT_EQ(saved.value("username").toString(), "admin");
    EXPECT_TRUE(saved.value("m_check").toBool());
    EXPECT_TRUE(param_secret::is_protected(saved.value("password").toString()));
    // This complements the check above: the password must not stand in clear under any other key
    // either.
    EXPECT_FALSE(raw_file().contains("secret7"));
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(Login::params_path().toStdString()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // The connection shows after the monitor's first check.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->connected(); }, tool_test::kLinkWaitMs));
    EXPECT_TRUE(widget<QRadioButton>("connect_state")->isChecked());
    EXPECT_TRUE(widget<QPushButton>("button_select")->isEnabled());

    // Round trip: a new window reads what was saved.
    std::unique_ptr<Login> first = std::move(login_);
    // The first window is kept aside for the closing check below, while edit() looks in login_ and
    // so reads the fields of the new one.
    login_ = std::make_unique<Login>();
    EXPECT_EQ(edit("address_lineEdit")->text(), address());
    EXPECT_EQ(edit("password_lineEdit")->text(), "secret7");
    EXPECT_TRUE(login_->findChild<QCheckBox *>("checkBox")->isChecked());

    // Closing the main window closes the hidden login window too.
    first->show();
    // The first window was shown again just before this because the login had hidden it; otherwise
    // finding it invisible afterwards would prove nothing.
    window_->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(g_temp_sdk, nullptr);
}

TEST_F(LoginTest, RefusalWarnsWithTheReasonAndStillSavesWhatWasTyped) {
    make_login();
    fill(address(), "admin", "wrong-pw");
    login_->findChild<QCheckBox *>("checkBox")->setChecked(true);
    QTest::mouseClick(login_->findChild<QPushButton *>("button_login"), Qt::LeftButton);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "IP or Username or Password Warning\nRefused by the device: wrong user name or password.");
    EXPECT_TRUE(login_->isVisible());
    EXPECT_FALSE(window_->isVisible());
    // A failed login must not leave the global pointer set, since the same window can be used for
    // another attempt.
    EXPECT_EQ(g_temp_sdk, nullptr);
    // The entries are saved even when the device refuses them, and the password is protected in
    // that case too.
    EXPECT_EQ(param_secret::unprotect(read_file().value("password").toString()), "wrong-pw");
    EXPECT_FALSE(raw_file().contains("wrong-pw"));

    // Another attempt from the same window succeeds.
    edit("password_lineEdit")->setText("secret7");
    QTest::mouseClick(login_->findChild<QPushButton *>("button_login"), Qt::LeftButton);
    // The count is still 1 from the first attempt, so the second one added no warning.
    EXPECT_EQ(warnings_.size(), 1u);
    EXPECT_TRUE(window_->isVisible());
    // The refused attempt's session was ended, not left behind.
    EXPECT_TRUE(QTest::qWaitFor([this] { return device_->connections() == 1; }, 5000));
    // Two attempts were made but one connection remains. The device notices the end of the refused
    // one with some delay, hence the wait of up to five seconds before this check.
    EXPECT_EQ(device_->connections(), 1u);
}

TEST_F(LoginTest, NothingListeningIsNamedInTheWarning) {
    make_login();
    // The address is one where no device has been started. The first line of the warning is the
    // same as for a wrong password; only the second line names the cause.
    fill(QString::fromStdString(devsim::free_loopback_address()), "admin", "secret7");
    QTest::mouseClick(login_->findChild<QPushButton *>("button_login"), Qt::LeftButton);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0], "IP or Username or Password Warning\nNothing is listening at this address.");
}

TEST_F(LoginTest, UncheckedRememberPasswordRemovesTheSavedOne) {
    write_file({{"m_check", true},
                {"address", address()},
                {"username", "admin"},
                {"password", param_secret::protect("secret7")}});
    make_login();
    EXPECT_EQ(edit("password_lineEdit")->text(), "secret7");
    // Clearing the box alone changes nothing on disk; the file is rewritten by the login that
    // follows.
    login_->findChild<QCheckBox *>("checkBox")->setChecked(false);
    QTest::mouseClick(login_->findChild<QPushButton *>("button_login"), Qt::LeftButton);
    EXPECT_TRUE(warnings_.empty());
    const QJsonObject saved = read_file();
    EXPECT_EQ(saved.value("password").toString(), "");
    EXPECT_EQ(saved.value("address").toString(), address());
    EXPECT_FALSE(saved.value("m_check").toBool());
    login_ = std::make_unique<Login>();
    // The empty field shows that the file was read: without a file the password would be the
    // default "admin". Address and user name are kept although the box was clear.
    EXPECT_EQ(edit("password_lineEdit")->text(), "");
    EXPECT_EQ(edit("username_lineEdit")->text(), "admin");
}

TEST_F(LoginTest, EmptyFieldWarnsAndSendsNothing) {
    make_login();
    fill(address(), "", "secret7");
    // The count is taken before the click and must not change. Together with the missing
    // param.json it shows that the fields are checked before anything is saved or sent, unlike a
    // refused login, which does save.
    const size_t before = device_->total_connections();
    QTest::mouseClick(login_->findChild<QPushButton *>("button_login"), Qt::LeftButton);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_FALSE(QFile::exists(Login::params_path()));
    EXPECT_EQ(device_->total_connections(), before);
}

TEST_F(LoginTest, ClearTextPasswordOfAnOlderFileLogsInAndIsRewrittenProtected) {
    // The password is written in clear on purpose; unprotect() hands such text back unchanged, so
    // the field shows it as it stands.
    write_file({{"m_check", true}, {"address", address()}, {"username", "admin"}, {"password", "secret7"}});
    make_login();
    EXPECT_EQ(edit("password_lineEdit")->text(), "secret7");
    // Return in a field presses the login button.
    QApplication::setActiveWindow(login_.get());
    // The window has to be active before the focus is set and the key is sent, or Return might not
    // reach the button.
    ASSERT_TRUE(QTest::qWaitForWindowActive(login_.get()));
    edit("username_lineEdit")->setFocus();
    QTest::keyClick(edit("username_lineEdit"), Qt::Key_Return);
    // A shortcut clicks the button a moment later, as a mouse click would look.
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->isVisible(); }, 5000));
    EXPECT_TRUE(warnings_.empty());
    // The login itself does the conversion: it saves the fields again, this time with the password
    // protected, and no clear copy stays behind.
    EXPECT_TRUE(param_secret::is_protected(read_file().value("password").toString()));
    EXPECT_FALSE(raw_file().contains("secret7"));
}

}  // namespace
