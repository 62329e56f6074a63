// QHttpGet: one blocking HTTP GET at a time over QNetworkAccessManager.
// http_get runs a local event loop (user input excluded) until the reply
// ends or the time-out passes, so queued events and timers keep running
// meanwhile.  GUI thread only.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

class QAuthenticator;
class QNetworkReply;
class QTimer;

class QHttpGet : public QObject {
    Q_OBJECT
public:
    explicit QHttpGet(QObject *parent = nullptr);
    ~QHttpGet() override;

    // Fetches address.  timeout_s above 0 is the time limit in seconds, else 5 s.
    //   0       the reply ended without error; *ok is set when the body is
    //           not empty, and *body then holds it
    //   status  the HTTP status of a failed reply (404, 500, ...)
    //   0       also when the request failed without a status line (refused,
    //           timed out); *ok stays false then
    // body and ok may be null.  A timed-out reply is aborted: no part of its
    // body is ever returned.
    int http_get(const QString &address, QByteArray *body, bool *ok, int timeout_s);

public slots:
    void httpFinished();
    void httpCancel();
    void httpTimeoutCancel();
    void httpReadyRead();
    void httpAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    int m_timeout_ms = 5000;
    QUrl m_url;
    QNetworkAccessManager m_manager;
    QNetworkReply *m_reply = nullptr;
    bool m_canceled = false;
    bool m_finished = false;
    QByteArray m_buffer;
    QTimer *m_timer = nullptr;
};
