// QTempSDK: the tool's one SDK object.  It owns the one client handle and
// watches the device link on a thread of its own, reconnecting while the link
// is down and reporting each change to the main window as a posted QWinEvent.
//
// Threads: connect_device, set_running, download_file and the destructor run
// on the GUI thread; run() is the monitor thread; init_sdk's start-up thread
// runs the SDK's start and is joined by connect_device and the destructor.  The GUI thread's SDK calls
// and the monitor's checks and reconnects share the handle; devlink
// serialises the commands of one session.  m_running is the only flag both
// threads write or read across; the state flags belong to the monitor.
#pragma once

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <thread>

#include "vesk_client.h"

class QTempSDK : public QThread, public VESKTempSDK {
    Q_OBJECT
public:
    explicit QTempSDK(QObject *parent = nullptr);
    ~QTempSDK() override;

    // Starts the SDK once, after the one-second pause the device's SDK has
    // always had, on a thread of its own: the window is usable at once, and a
    // login waits only for what is left of the pause.
    void init_sdk();
    // Fills the handle (made on first use) and logs in.  0, -1 when no handle
    // can be made, else the SDK's negative code.  Texts longer than their
    // fields (39, 23 and 26 bytes) are cut there.
    int connect_device(const QByteArray &address, const QByteArray &username, const QByteArray &password, int option);
    // Starts (true) or stops the monitor thread; stopping waits for it to end.  0.
    int set_running(bool on);
    // Downloads device_path into local_path through the device's file
    // transfer; -1 without a handle, else the SDK's result.
    int download_file(const QString &device_path, const QString &local_path);

    vesk_client_s *vesk_client_top() override;

protected:
    void run() override;

private:
    void wait_for_init();

    std::thread m_init;
    std::atomic<bool> m_running{false};
    vesk_client_s *m_client = nullptr;
    bool m_was_connected = false;
    bool m_is_connected = false;
};
