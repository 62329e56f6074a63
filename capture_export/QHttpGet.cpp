/*
 * Turns Qt's asynchronous reply into a blocking call: http_get starts the request, then waits in a
 * local event loop until the reply finishes or the single-shot timer fires. The timer and
 * httpCancel end a request the same way, by setting m_canceled and aborting m_reply. After the
 * loop, that flag and the reply's error decide between handing out a body and returning a status.
 * Reply, flags and buffer are members, so a second http_get must not start before the first has
 * returned.
 */
#include "QHttpGet.h"

#include <QAuthenticator>
#include <QDebug>
#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

QHttpGet::QHttpGet(QObject *parent) : QObject(parent), m_timer(new QTimer(this)) {
    // No credentials are supplied: a server that asks for them fails the request.
    connect(&m_manager, &QNetworkAccessManager::authenticationRequired, this, &QHttpGet::httpAuthenticationRequired);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QHttpGet::httpTimeoutCancel);
}

QHttpGet::~QHttpGet() {
    if (m_timer->isActive()) m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

int QHttpGet::http_get(const QString &address, QByteArray *body, bool *ok, int timeout_s) {
    m_timeout_ms = timeout_s > 0 ? timeout_s * 1000 : 5000;
    m_canceled = false;
    m_finished = false;
    m_buffer.clear();
    m_url = QUrl(address, QUrl::TolerantMode);

    m_reply = m_manager.get(QNetworkRequest(m_url));
    if (ok) *ok = false;
    if (!m_reply) return 0;

    QEventLoop loop;
    m_timer->stop();
    // Slots run in the order they were connected, so the constructor's httpTimeoutCancel has
    // already aborted the reply when this one quits the loop.
    QMetaObject::Connection on_timeout = connect(m_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_timer->start(m_timeout_ms);
    connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The time-out aborts the reply before the loop ends, so isFinished() tells a
    // finished reply from a cancelled one below.
    if (!m_reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(on_timeout);

    int rc = 0;
    const QNetworkReply::NetworkError err = m_reply->error();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (err == QNetworkReply::NoError && !m_canceled) {
        m_buffer = m_reply->readAll();
        // An empty body still returns 0 but leaves *ok false, so the return value alone does not
        // show that data came.
        if (!m_buffer.isEmpty()) {
            if (ok) *ok = true;
            if (body) *body = m_buffer;
        }
    } else if (err == QNetworkReply::ContentNotFoundError) {
        rc = status;
        qDebug() << "url:" << m_reply->request().url().toString() << " code:" << status << " ->"
                 << m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    } else {
        qDebug() << "httpDownload error:" << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(err)
                 << "url:" << m_url.toString();
        // Without a status line the attribute is invalid and toInt() gives 0; a 500 reply gives
        // 500.
        rc = status;
    }
    if (m_timer->isActive()) m_timer->stop();
    m_reply->deleteLater();
    // Cleared at once, so a later httpCancel finds nothing to abort.
    m_reply = nullptr;
    return rc;
}

void QHttpGet::httpTimeoutCancel() {
    qDebug() << "httpTimeoutCancel";
    m_canceled = true;
    if (m_reply) m_reply->abort();
}

void QHttpGet::httpCancel() {
    m_canceled = true;
    if (m_reply) m_reply->abort();
}

void QHttpGet::httpFinished() {
    if (!m_reply) return;
    m_reply->deleteLater();
    if (!m_canceled && m_reply->error() == QNetworkReply::NoError) m_finished = true;
    m_reply = nullptr;
}

void QHttpGet::httpReadyRead() {
    if (!m_reply) return;
    while (m_reply->bytesAvailable() > 0) m_buffer = m_reply->readAll();
}

void QHttpGet::httpAuthenticationRequired(QNetworkReply *, QAuthenticator *) {}
