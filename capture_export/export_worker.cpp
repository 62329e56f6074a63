#include "export_worker.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MainWindow.h"
#include "QTempSDK.h"
#include "device_fetch.h"
#include "picture_file.h"
#include "picture_http.h"
#include "storage_path.h"
#include "tool_config.h"

namespace {

// How often a waiting run looks at the cancel flag and the request limits.
constexpr int kTickMs = 20;
// Progress reports at most this often (the last one always).
constexpr int kReportEveryMs = 50;

qint64 now_ms() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString file_name(const QString &path) { return QFileInfo(path).fileName(); }

// Checks and writes the pictures of a run on threads of their own while the
// run's thread goes on with the transfers: the check (a decode) and the
// file system's create and rename took longer than receiving a small
// picture, and done in turn they held up every transfer.  Each picture is
// written whole or not at all (picture_file::write_whole), so one that is
// written when a run ends early is complete.  m guards the queue, the
// outcomes and the counts; it is a leaf lock, and on_stored is called
// without it.
class PictureStore {
public:
    // How one picture ended: saved, not a picture (why), or not writable
    // (disk_failed, why).
    struct Outcome {
        int tag = 0;
        bool saved = false;
        bool disk_failed = false;
        QString why;
    };

    // on_stored: any thread, after each outcome.
    PictureStore(qint64 cap, std::function<void()> on_stored) : cap_(cap), on_stored_(std::move(on_stored)) {
        for (int i = 0; i < kStoreThreads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~PictureStore() {
        drop_waiting();
        finish();
    }
    PictureStore(const PictureStore &) = delete;
    PictureStore &operator=(const PictureStore &) = delete;

    void add(int tag, const QString &file, QByteArray body) {
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.push_back({tag, file, std::move(body)});
            ++outstanding_;
        }
        cv_.notify_one();
    }
    // Pictures added and not yet taken back as outcomes.
    int outstanding() {
        std::lock_guard<std::mutex> g(m_);
        return outstanding_;
    }
    // Outcomes since the last call.
    std::vector<Outcome> take() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<Outcome> out;
        out.swap(done_);
        outstanding_ -= int(out.size());
        return out;
    }
    // Pictures not yet begun are dropped unwritten.
    void drop_waiting() {
        std::lock_guard<std::mutex> g(m_);
        outstanding_ -= int(queue_.size());
        queue_.clear();
    }
    // Ends the threads after what they have; the outcomes not taken yet.
    std::vector<Outcome> finish() {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (std::thread &t : threads_) t.join();
        threads_.clear();
        return take();
    }

private:
    static constexpr int kStoreThreads = 2;
    struct Item {
        int tag;
        QString file;
        QByteArray body;
    };

    void run() {
        pthread_setname_np(pthread_self(), "export-store");
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            Outcome o;
            o.tag = item.tag;
            const picture_file::Checked checked = picture_file::check_picture(item.body, cap_);
            if (!checked.ok) {
                o.why = checked.error;
            } else if (picture_file::write_whole(item.file, picture_file::stored_bytes(item.body, checked), &o.why)) {
                o.saved = true;
            } else {
                o.disk_failed = true;
            }
            {
                std::lock_guard<std::mutex> g(m_);
                done_.push_back(std::move(o));
            }
            on_stored_();
        }
    }

    const qint64 cap_;
    const std::function<void()> on_stored_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> queue_;     // guarded by m_
    std::vector<Outcome> done_;  // guarded by m_
    int outstanding_ = 0;        // guarded by m_: added, outcome not taken
    bool stopping_ = false;      // guarded by m_
    std::vector<std::thread> threads_;
};

}  // namespace

ExportWorker::ExportWorker(QTempSDK *sdk) : m_sdk(sdk) {
    qRegisterMetaType<PictureJob>();
    qRegisterMetaType<RunSummary>();
    qRegisterMetaType<QVector<PictureJob>>();
}

ExportWorker::~ExportWorker() = default;

void ExportWorker::search(int type, uint start, uint end, bool release_previous) {
    m_cancel = false;
    vesk_client_s *c = m_sdk ? m_sdk->vesk_client_top() : nullptr;
    if (!c) {
        emit search_done(VESK_ERR_FAILED, 0);
        return;
    }
    if (release_previous) m_sdk->vesk_client_getcaptureface_release(c);
    int count = 0;
    const int rc = m_sdk->vesk_client_getcaptureface(c, VESK_SEARCH_TYPE(type), start, end, &count);
    emit search_done(rc, rc == 0 ? count : 0);
}

void ExportWorker::view(const QString &url) {
    m_cancel = false;
    const qint64 cap = tool_config::max_body_bytes();
    PictureHttp http(1, cap, kHttpTimeoutMs);
    http.start(url, 0);
    PictureHttp::Result r;
    while (!m_cancel && http.in_flight() > 0)
        for (PictureHttp::Result &done : http.wait(kTickMs)) r = std::move(done);
    const int status = r.status;
    const bool ok = r.ok;
    if (ok) {
        const picture_file::Checked checked = picture_file::check_body(r.body, cap);
        if (checked.ok) {
            emit view_done(0, checked.image);
            return;
        }
    }
    // The device's file transfer into a private folder: no picture of the
    // storage tree can be touched by the temporary file.
    QTemporaryDir tmp;
    vesk_client_s *c = m_sdk ? m_sdk->vesk_client_top() : nullptr;
    const QString file = tmp.path() + QStringLiteral("/view.jpg");
    int rc = tmp.isValid() ? device_fetch::fetch(c, storage_path::device_path_of(url), file,
                                                 tool_config::device_stall_ms(), &m_cancel)
                           : device_fetch::kIncomplete;
    if (rc == 0) {
        const QImage image = picture_file::load(file);
        if (!image.isNull()) {
            emit view_done(0, image);
            return;
        }
        rc = device_fetch::kIncomplete;
    }
    // A failure always carries a code: the HTTP status, else the device's.
    emit view_done(!ok && status ? status : rc, QImage());
}

bool ExportWorker::item_checks(RunSummary &s) {
    if (!m_connected) {
        s.link_lost = true;
        return false;
    }
    // At the run's first picture and every kDiskCheckEvery-th after it.
    if (download_counter++ % kDiskCheckEvery == 0) {
        if (!QFileInfo(s.dir).isDir() || MainWindow::free_space_mb(s.dir) < kMinFreeMb) {
            s.disk_failed = true;
            s.disk_cause = QStringLiteral("less than %1 MiB free").arg(kMinFreeMb);
            return false;
        }
    }
    return true;
}

void ExportWorker::fail(RunSummary &s, const PictureJob &job, int code, const QString &cause, bool has_status) {
    ++s.failed;
    if (s.failed == 1) {
        s.first_code = code;
        s.first_cause = file_name(job.file) + QStringLiteral(": ") + cause;
    }
    if (has_status) {
        s.status_failure = true;
        if (!m_ended_groups.contains(job.group)) m_ended_groups.push_back(job.group);
    }
}

void ExportWorker::report(const RunSummary &s, bool force) {
    const qint64 t = now_ms();
    if (!force && t - m_last_report_ms < kReportEveryMs) return;
    m_last_report_ms = t;
    const double seconds = double(t - m_run_start_ms) / 1000.0;
    const int done = s.saved + s.present + s.failed;
    emit progress(done, s.total, seconds > 0 ? s.saved / seconds : 0.0);
}

void ExportWorker::run_http(const QVector<PictureJob> &queue, QVector<DeviceJob> &to_device, RunSummary &s) {
    const qint64 cap = tool_config::max_body_bytes();
    const int in_flight = tool_config::pictures_in_flight();
    PictureHttp http(in_flight, cap, kHttpTimeoutMs);
    // Declared after http: its threads end before http goes.
    PictureStore store(cap, [&http] { http.wake(); });
    int next = 0;
    int silent_failures = 0;  // in a row, without any answer from the web server
    bool stop = false;

    auto stored = [&](const PictureStore::Outcome &o) {
        const PictureJob &job = queue[o.tag];
        if (o.saved) {
            ++s.saved;
            report(s, false);
        } else if (o.disk_failed) {
            if (!s.disk_failed) {
                s.disk_failed = true;
                s.disk_cause = file_name(job.file) + QStringLiteral(": ") + o.why;
            }
            stop = true;
        } else {
            // The device may still have the picture.
            to_device.push_back({job, 0, QStringLiteral("HTTP body: ") + o.why});
        }
    };

    for (;;) {
        for (const PictureStore::Outcome &o : store.take()) stored(o);
        // Bodies waiting for the store are held in memory: past twice the
        // requests in flight no request starts until they are written (with
        // those in flight, at most three times as many bodies as requests).
        while (!stop && http.can_start() && store.outstanding() < 2 * in_flight && next < queue.size()) {
            const PictureJob &job = queue[next];
            if (group_ended(job.group)) {
                ++next;
                continue;
            }
            if (m_cancel) break;
            ++next;
            if (!item_checks(s)) {
                stop = true;
                break;
            }
            if (picture_file::present(job.file)) {
                ++s.present;
                s.skipped << file_name(job.file);
                report(s, false);
                continue;
            }
            if (s.http_given_up) {
                to_device.push_back({job, 0, QStringLiteral("web server not answering")});
                continue;
            }
            http.start(job.url, next - 1);
        }
        if (m_cancel) {
            s.cancelled = true;
            break;
        }
        if (stop || (http.in_flight() == 0 && store.outstanding() == 0)) break;
        // Woken by the first transfer that ends or picture stored, else after
        // a tick for the cancel flag.
        for (PictureHttp::Result &r : http.wait(kTickMs)) {
            const PictureJob &job = queue[r.tag];
            QString cause;
            if (r.ok) {
                silent_failures = 0;
                store.add(r.tag, job.file, std::move(r.body));
                continue;
            }
            if (r.too_large) {
                silent_failures = 0;
                cause = QStringLiteral("HTTP body larger than %1 bytes").arg(cap);
            } else {
                if (r.status == 0) {
                    ++silent_failures;
                } else {
                    silent_failures = 0;
                }
                cause = r.timed_out ? QStringLiteral("HTTP time-out") : r.error;
                qDebug() << "httpDownload error:" << cause << "url:" << job.url;
            }
            // The device may still have the picture; the cause goes along for the summary.
            to_device.push_back({job, r.too_large ? 0 : r.status, cause});
            if (silent_failures >= kHttpGiveUpAfter && !s.http_given_up) {
                s.http_given_up = true;
                qDebug() << "web server not answering: the rest of the run goes through the device";
            }
        }
    }
    // What is still in flight or waiting for the store ends unwritten (the
    // run was cancelled or stopped); a picture being written completes.
    http.abort_all();
    store.drop_waiting();
    for (const PictureStore::Outcome &o : store.finish()) stored(o);
    if (m_cancel) s.cancelled = true;
}

void ExportWorker::run_device(const QVector<DeviceJob> &to_device, RunSummary &s) {
    vesk_client_s *c = m_sdk ? m_sdk->vesk_client_top() : nullptr;
    const int stall_ms = tool_config::device_stall_ms();
    for (const DeviceJob &d : to_device) {
        const PictureJob &job = d.job;
        const int status = d.status;
        if (m_cancel) {
            s.cancelled = true;
            return;
        }
        if (s.disk_failed || s.link_lost) return;
        if (group_ended(job.group)) continue;
        if (!m_connected) {
            s.link_lost = true;
            return;
        }
        const QString device_path = storage_path::device_path_of(job.url);
        qDebug() << "vesk download imgurl:" << device_path;
        const QString side = picture_file::side_file_path(s.dir);
        if (side.isEmpty()) {
            s.disk_failed = true;
            s.disk_cause = QStringLiteral("cannot write in ") + s.dir;
            return;
        }
        const int rc = device_fetch::fetch(c, device_path, side, stall_ms, &m_cancel);
        if (rc == device_fetch::kCancelled) {
            QFile::remove(side);
            s.cancelled = true;
            return;
        }
        QString why;
        if (rc == 0 && picture_file::commit_side_file(side, job.file, &why)) {
            ++s.saved;
        } else {
            if (rc != 0) QFile::remove(side);
            const QString cause =
                d.http_cause + QStringLiteral(", then ") + (rc != 0 ? device_fetch::describe(rc) : why);
            fail(s, job, status ? status : (rc != 0 ? rc : -1), cause, status != 0);
        }
        report(s, false);
    }
}

void ExportWorker::download(const QVector<PictureJob> &jobs, const QString &dir) {
    m_cancel = false;
    download_counter = 0;
    m_ended_groups.clear();
    m_run_start_ms = now_ms();
    m_last_report_ms = 0;
    RunSummary s;
    s.total = jobs.size();
    s.dir = dir;
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        s.disk_failed = true;
        s.disk_cause = QStringLiteral("cannot make ") + dir;
    }
    if (!s.disk_failed) {
        QVector<PictureJob> queue = jobs;
        QVector<DeviceJob> to_device;
        run_http(queue, to_device, s);
        if (!s.cancelled && !s.disk_failed && !s.link_lost) run_device(to_device, s);
    }
    s.seconds = double(now_ms() - m_run_start_ms) / 1000.0;
    report(s, true);
    qDebug().noquote() << "download run:" << summary_text(s);
    emit download_done(s);
}

QString ExportWorker::summary_text(const RunSummary &s) {
    QString t = QStringLiteral("%1 saved, %2 already present, %3 failed").arg(s.saved).arg(s.present).arg(s.failed);
    if (s.failed) t += QStringLiteral(" (first: %1)").arg(s.first_cause);
    const int left = s.total - s.saved - s.present - s.failed;
    if (left > 0) t += QStringLiteral(", %1 not tried").arg(left);
    if (s.cancelled) t += QStringLiteral("; cancelled");
    if (s.link_lost) t += QStringLiteral("; link lost");
    if (s.disk_failed) t += QStringLiteral("; disk: %1").arg(s.disk_cause);
    if (s.http_given_up) t += QStringLiteral("; web server not answering, pictures fetched through the device");
    if (!s.skipped.isEmpty()) {
        constexpr int kNamesShown = 5;
        t += QStringLiteral("; skipped: ") + QStringList(s.skipped.mid(0, kNamesShown)).join(QStringLiteral(", "));
        if (s.skipped.size() > kNamesShown) t += QStringLiteral(" ...");
    }
    t += QStringLiteral(" - in ") + QDir::toNativeSeparators(s.dir);
    return t;
}
