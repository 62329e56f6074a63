// Login: the first window.  It offers the last entries of param.json (see
// tool_config::settings_dir), switches the SDK log on, logs in through the
// main window and then gives way to it.  GUI thread only.
//
// param.json (mode 0600) holds "address", "m_check", "password" and
// "username"; the password is kept in the protected form of param_secret.h,
// never in clear, never written to the debug output, and only while
// "Remember Password" is checked.
#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class Login;
}

class Login : public QWidget {
    Q_OBJECT
public:
    explicit Login(QWidget *parent = nullptr);
    ~Login() override;

    // Reads param.json into m_check and the three strings; false when the
    // file cannot be opened (they are then false and empty).
    bool read_params();
    // Saves check, the address and the user name to param.json, and the
    // password when check is set (else an empty one).
    void write_params(bool check);
    // The settings file: "param.json" in the settings directory.
    static QString params_path();
    // Sets the settings directory; empty (the default) is
    // tool_config::settings_dir().  Lets each test keep its file in a
    // directory of its own.
    static void set_params_dir(const QString &dir);
    // The line added under the login warning: which failure it was, from the
    // SDK's result and, for -1, whether the device port refused connections.
    static QString failure_reason(int rc, bool refused);
    // Whether a TCP connection to address's device port is refused (within 1 s).
    static bool port_refused(const QString &address);

public slots:
    void on_button_login_clicked();
    void sub_close_clicked();

private:
    Ui::Login *ui;
    bool m_check = false;
    QString m_address;
    QString m_username;
    QString m_password;
    QString m_text_title;
    QString m_text_warning;
    QString m_text_warning_message;
};
