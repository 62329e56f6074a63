/*
 * Lets the user log in to a device and remembers the entries in a small JSON file. The constructor
 * fills the form from the built-in defaults, then from the saved file if read_params can open it.
 * A press of the login button copies the form into the members; login, saving and the port check
 * work from these, so the copy has to come first. A successful login hides this window and shows
 * the main window, whose closing signal later closes this one too. A different settings directory
 * must be set before a Login is built, since the constructor already reads the file.
 */
#include "Login.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "MainWindow.h"
#include "dialogs.h"
#include "param_secret.h"
#include "tool_config.h"
#include "ui_Login.h"
#include "vesk_client.h"

Login::Login(QWidget *parent) : QWidget(parent), ui(new Ui::Login) {
    ui->setupUi(this);
    m_text_title = QCoreApplication::translate("Login", "LoginMian");
    m_text_warning = QCoreApplication::translate("Login", "Warning");
    m_text_warning_message = QCoreApplication::translate("Login", "IP or Username or Password Warning");
    setWindowTitle(m_text_title);
    ui->address_label->setText(QCoreApplication::translate("Login", "address"));
    ui->username_label->setText(QCoreApplication::translate("Login", "username"));
    ui->password_label->setText(QCoreApplication::translate("Login", "password"));
    ui->checkBox->setText(QCoreApplication::translate("Login", "Remember Password"));
    ui->button_login->setText(QCoreApplication::translate("Login", "login"));
    ui->button_login->setShortcut(QKeySequence(Qt::Key_Return));

    ui->address_lineEdit->setText(tool_config::default_address());
    ui->username_lineEdit->setText(tool_config::default_username());
    ui->password_lineEdit->setText(tool_config::default_password());
    // True means the file was opened, not that it parsed: missing keys come back as empty text and
    // replace the defaults set above.
    if (read_params()) {
        ui->checkBox->setChecked(m_check);
        ui->address_lineEdit->setText(m_address);
        ui->username_lineEdit->setText(m_username);
        ui->password_lineEdit->setText(m_password);
    }
}

Login::~Login() { delete ui; }

namespace {

// GUI thread only, like the window itself.
QString &params_dir() {
    static QString dir;
    return dir;
}

}  // namespace

QString Login::params_path() {
    const QString &dir = params_dir();
    return (dir.isEmpty() ? tool_config::settings_dir() : dir) + QStringLiteral("/param.json");
}

void Login::set_params_dir(const QString &dir) { params_dir() = dir; }

bool Login::read_params() {
    m_check = false;
    m_address.clear();
    m_username.clear();
    m_password.clear();
    QFile file(params_path());
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "read json file failed";
        return false;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    // A failed parse gives a null document, whose object() is empty, so the reads below fall back
    // to false and empty text.
    const QJsonObject obj = doc.object();
    if (err.error == QJsonParseError::NoError && !doc.isNull()) {
        // Only this copy loses the password; obj must keep it for the read below.
        QJsonObject shown = obj;
        shown.remove(QStringLiteral("password"));
        qDebug() << QJsonDocument(shown);
    }
    m_check = obj.value(QStringLiteral("m_check")).toBool(false);
    m_address = obj.value(QStringLiteral("address")).toString();
    m_username = obj.value(QStringLiteral("username")).toString();
    m_password = param_secret::unprotect(obj.value(QStringLiteral("password")).toString());
    return true;
}

// Address, user name and password come from the members, not from the form, so the caller sets
// them first.
void Login::write_params(bool check) {
    m_check = check;
    QJsonObject obj;
    obj.insert(QStringLiteral("m_check"), check);
    obj.insert(QStringLiteral("address"), m_address);
    obj.insert(QStringLiteral("username"), m_username);
    // Unchecked, no password is kept: a saved one is removed.
    obj.insert(QStringLiteral("password"),
               !check || m_password.isEmpty() ? QString() : param_secret::protect(m_password));
    const QByteArray bytes = QJsonDocument(obj).toJson(QJsonDocument::Indented);
    QFile file(params_path());
    // Owner only, before any byte goes in: the file holds the sealed password.
    constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
        !file.setPermissions(kOwnerOnly)) {
        qDebug() << "write json file failed";
        return;
    }
    file.write(bytes);
    file.close();
}

void Login::on_button_login_clicked() {
    // The main window is built on the first press and used again after a failed try, so retries do
    // not add windows.
    if (!g_main_window.load()) g_main_window = new MainWindow();
    MainWindow *main = g_main_window.load();
    m_check = ui->checkBox->checkState() == Qt::Checked;
    m_address = ui->address_lineEdit->text();
    m_username = ui->username_lineEdit->text();
    m_password = ui->password_lineEdit->text();
    if (m_address.isEmpty() || m_username.isEmpty() || m_password.isEmpty()) {
        dialogs::warning(m_text_warning, m_text_warning_message);
        return;
    }
    // Each retry passes here with the same main window; without UniqueConnection, its closing
    // would call the slot once per try.
    connect(main, &MainWindow::sub_window_close, this, &Login::sub_close_clicked, Qt::UniqueConnection);
    vesk_client_log((tool_config::log_dir() + QStringLiteral("/testlog.log")).toUtf8().constData(), true);
    const int rc = main->login_device(m_address.toUtf8(), m_username.toUtf8(), m_password.toUtf8());
    // Saved whatever the result, so a failed try is also offered at the next start.
    write_params(m_check);
    if (rc != 0) {
        // The probe can block for up to a second, so && runs it only for the one code whose text
        // depends on it.
        dialogs::warning(m_text_warning, m_text_warning_message + QStringLiteral("\n") +
                                             failure_reason(rc, rc == VESK_ERR_FAILED && port_refused(m_address)));
        return;
    }
    // Hidden, not closed: sub_close_clicked closes it once the main window goes.
    hide();
    main->show();
}

void Login::sub_close_clicked() { close(); }

bool Login::port_refused(const QString &address) {
    // A second, short look at the device port tells "refused" (nothing
    // listening) from silence; the SDK's -1 says neither.
    constexpr int kProbeMs = 1000;
    QTcpSocket probe;
    probe.connectToHost(address, DEVLINK_DEVICE_PORT);
    // A timeout, another error and a successful connection all give false.
    return !probe.waitForConnected(kProbeMs) && probe.error() == QAbstractSocket::ConnectionRefusedError;
}

// The refused flag matters for VESK_ERR_FAILED alone; a code without a case of its own is shown as
// its number.
QString Login::failure_reason(int rc, bool refused) {
    switch (rc) {
        case VESK_ERR_USER_LIMIT:
            return QCoreApplication::translate("Login", "Refused by the device: too many users logged in.");
        case VESK_ERR_LOGIN:
            return QCoreApplication::translate("Login", "Refused by the device: wrong user name or password.");
        case VESK_ERR_RANGE:
            return QCoreApplication::translate("Login", "Address, user name or password too long.");
        case VESK_ERR_FAILED:
            return refused ? QCoreApplication::translate("Login", "Nothing is listening at this address.")
                           : QCoreApplication::translate("Login", "No answer from this address.");
        default:
            return QCoreApplication::translate("Login", "Refused by the device (%1).").arg(rc);
    }
}
