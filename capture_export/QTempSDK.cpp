/*
 * Keeps one client handle logged in and turns the state of its link into window events. init_sdk
 * starts the SDK in the background, connect_device joins that start and then fills the handle, and
 * set_running launches run(), which polls the link until m_running is cleared. The handle is
 * allocated once and reused by later logins, so the monitor and the GUI thread work on the same
 * one. It may be freed only after the monitor has stopped.
 */
#include "QTempSDK.h"

#include <cstring>

#include "QWinEvent.h"

namespace {

// Cuts text to size - 1 bytes so the field stays zero-terminated: 45 bytes into a 40-byte field
// copy 39 and leave the last byte 0. size must be at least 1, or size - 1 wraps.
void copy_field(char *field, size_t size, const QByteArray &text) {
    const size_t n = std::min(size - 1, size_t(text.size()));
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), n);
}

}  // namespace

QTempSDK::QTempSDK(QObject *parent) : QThread(parent), VESKTempSDK() {}

QTempSDK::~QTempSDK() {
    // A running monitor would use the handle freed below.
    set_running(false);
    // Destroying a std::thread that is still joinable terminates the program, so the start-up
    // thread is joined even when no login was ever tried.
    wait_for_init();
    if (m_client) {
        vesk_client_close(m_client);
        VESKClient::vesk_client_free(m_client);
        m_client = nullptr;
    }
}

void QTempSDK::init_sdk() {
    // Still joinable means an earlier start has not been joined yet; assigning over it would
    // terminate the program.
    if (m_init.joinable()) return;
    m_init = std::thread([this] {
        QThread::usleep(1000000);
        (void)VESKTempSDKInit();
    });
}

void QTempSDK::wait_for_init() {
    if (m_init.joinable()) m_init.join();
}

int QTempSDK::connect_device(const QByteArray &address, const QByteArray &username, const QByteArray &password,
                             int option) {
    wait_for_init();
    if (!m_client) m_client = VESKClient::vesk_client_alloc();
    if (!m_client) return VESK_ERR_FAILED;
    m_client->caller_value = option;
    m_client->caller_object = this;
    m_client->disconnect_callback = nullptr;
    m_client->data_callback = nullptr;
    m_client->user_data = m_client;
    m_client->islogin = false;
    copy_field(m_client->address, sizeof m_client->address, address);
    copy_field(m_client->username, sizeof m_client->username, username);
    copy_field(m_client->password, sizeof m_client->password, password);
    // A refused login leaves its session open; a second attempt must end it,
    // or the orphan session would call back into the handle after it is freed.
    if (m_client->handle >= 0) return vesk_client_reconnect(m_client);
    return vesk_client_connect(m_client);
}

int QTempSDK::set_running(bool on) {
    if (m_running) {
        if (!on) {
            m_running = false;
            // run() looks at m_running only between its sleeps, so this can block for about two
            // seconds plus any reconnect in progress.
            wait();
        }
    } else if (on) {
        m_running = true;
        if (!isRunning()) start(QThread::InheritPriority);
    } else {
        m_running = false;
    }
    return 0;
}

int QTempSDK::download_file(const QString &device_path, const QString &local_path) {
    if (!m_client) return VESK_ERR_FAILED;
    QByteArray dev = device_path.toUtf8();
    QByteArray local = local_path.toUtf8();
    return vesk_client_download_file(m_client, dev.data(), local.data());
}

vesk_client_s *QTempSDK::vesk_client_top() { return m_client; }

void QTempSDK::run() {
    // The first check comes at once: a login that has answered shows as
    // connected within milliseconds, not after the first pause.
    for (bool first = true; m_running; first = false) {
        if (!first) QThread::msleep(2000);
        // The continue also clears first, so waiting for a handle costs a two-second sleep per
        // turn and does not spin.
        if (!m_client) continue;
        if (VESKClient::vesk_client_isconnect(m_client)) {
            m_is_connected = true;
            break;
        }
        m_is_connected = false;
        (void)vesk_client_reconnect(m_client);
    }
    m_was_connected = m_is_connected;
    if (m_is_connected) {
        if (m_client) post_win_event(new QWinEvent(QWinEvent::EVENT_CONNECTED));
        while (m_running) {
            QThread::msleep(1000);
            if (VESKClient::vesk_client_isconnect(m_client)) {
                // Only a change is posted: checks that read up, down, down, up give one
                // EVENT_DISCONNECTED and one EVENT_CONNECTED.
                if (!m_was_connected) {
                    m_was_connected = m_is_connected = true;
                    post_win_event(new QWinEvent(QWinEvent::EVENT_CONNECTED));
                }
            } else {
                if (m_was_connected) {
                    m_was_connected = m_is_connected = false;
                    post_win_event(new QWinEvent(QWinEvent::EVENT_DISCONNECTED));
                }
                // With the sleep at the top of the loop, this spaces the reconnects at least two
                // seconds apart.
                QThread::msleep(1000);
                (void)vesk_client_reconnect(m_client);
            }
        }
    }
    vesk_client_close(m_client);
    QThread::exit(0);
}
