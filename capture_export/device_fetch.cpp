/*
 * Copies one file from the device to local disk as a blocking, polled transfer. fetch asks for the
 * file's length, starts the read, then watches status, percent and local size until the transfer
 * finishes, fails, stalls or is cancelled. Once the read has started, each of these ways out
 * passes through the same stop request, and a transfer that seems complete is still checked
 * against the announced length.
 */
#include "device_fetch.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <cstring>

#include "vesk_client.h"

namespace device_fetch {

namespace {

// Refuses a text that does not fit, since a cut path would name another file. One byte is kept for
// the terminator: a field of 8 takes 7 bytes and refuses 8.
template <size_t N>
bool put_text(char (&field)[N], const QByteArray &text) {
    if (size_t(text.size()) >= N) return false;
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

}  // namespace

int fetch(vesk_client_s *client, const QString &device_path, const QString &local_path, int stall_ms,
          const std::atomic<bool> *cancel) {
    if (!client) return kNotLoggedIn;
    // Copied once, so the info request, the read and the stop all address the same session even if
    // client->handle changes meanwhile.
    const int32_t h = __atomic_load_n(&client->handle, __ATOMIC_ACQUIRE);
    if (h < 0 || !__atomic_load_n(&client->islogin, __ATOMIC_ACQUIRE)) return kNotLoggedIn;
    const QByteArray dev = device_path.toUtf8();
    const QByteArray local = local_path.toUtf8();

    FILE_INFO_REQ_ST info_req{};
    FILE_TRANSFER_REQ_ST req{};
    if (!put_text(info_req.path, dev) || !put_text(req.dev_path, dev) || !put_text(req.local_path, local))
        return VESK_ERR_RANGE;  // an argument that does not fit
    info_req.mode = 1;
    FILE_INFO_ST info{};
    if (const int rc = client_get_file_info_req(h, info_req, &info); rc < 0) return rc;
    const int file_handle = client_start_file_read_req(h, req);
    if (file_handle < 0) return file_handle;

    int status = FILE_TRANSFER_FAILED, percent = 0, last_percent = -1;
    // No real size is -1, so the first poll counts as progress and restarts the clock.
    qint64 last_size = -1;
    int rc = 0;
    QElapsedTimer since_progress;
    since_progress.start();
    for (;;) {
        if (client_get_file_read_status(h, file_handle, &status, &percent) < 0) {
            rc = kIncomplete;
            break;
        }
        // The receive thread writes a block before it raises the percent,
        // so 100 means the whole file is in the local file.
        if (percent == 100 || status == FILE_TRANSFER_FINISHED) break;
        if (status == FILE_TRANSFER_FAILED) {
            rc = kIncomplete;
            break;
        }
        // Tested after the finished check, so a transfer that is already complete is not reported
        // as cancelled.
        if (cancel && cancel->load()) {
            rc = kCancelled;
            break;
        }
        const qint64 size = QFileInfo(local_path).size();
        // Growth in either value counts: in a 100 MB file one percent is 1 MB, so a slow link can
        // add bytes for a while before percent moves.
        if (percent != last_percent || size != last_size) {
            last_percent = percent;
            last_size = size;
            since_progress.restart();
        } else if (since_progress.elapsed() >= stall_ms) {
            rc = kStalled;
            break;
        }
        QThread::msleep(kPollMs);
    }
    const int stop = client_stop_file_read_req(h, file_handle);
    // An earlier failure keeps its own code; the stop's result counts only when the transfer
    // itself succeeded.
    if (rc == 0 && stop < 0) rc = stop;
    // The device said how long the file is: anything else on disk is not it.
    if (rc == 0 && info.file_len > 0 && QFileInfo(local_path).size() != info.file_len) rc = kIncomplete;
    return rc;
}

QString describe(int rc) {
    switch (rc) {
        case 0:
            return QStringLiteral("done");
        case kNotLoggedIn:
            return QStringLiteral("device not logged in");
        case kStalled:
            return QStringLiteral("device transfer stalled");
        case kCancelled:
            return QStringLiteral("cancelled");
        case kIncomplete:
            return QStringLiteral("device transfer incomplete");
        default:
            return QStringLiteral("device error %1").arg(rc);
    }
}

}  // namespace device_fetch
