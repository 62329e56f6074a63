#include "export_worker.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <vector>

#include "MainWindow.h"
#include "QTempSDK.h"
#include "device_fetch.h"
#include "picture_file.h"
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

}  // namespace

// One HTTP request of a run.
struct ExportWorker::Pending {
    PictureJob job;
    QNetworkReply *reply = nullptr;
    qint64 started_ms = 0;
    bool too_large = false;
    bool timed_out = false;
};

ExportWorker::ExportWorker(QTempSDK *sdk) : m_sdk(sdk) {
    qRegisterMetaType<PictureJob>();
    qRegisterMetaType<RunSummary>();
    qRegisterMetaType<QVector<PictureJob>>();
}

ExportWorker::~ExportWorker() { delete m_manager; }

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
    if (!m_manager) m_manager = new QNetworkAccessManager();
    QNetworkReply *reply = m_manager->get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    const qint64 cap = tool_config::max_body_bytes();
    bool too_large = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [&, reply](qint64 received, qint64) {
        if (received > cap) {
            too_large = true;
            reply->abort();
        }
    });
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(kHttpTimeoutMs);
    if (!reply->isFinished()) loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError && !too_large;
    const QByteArray body = ok ? reply->readAll() : QByteArray();
    reply->deleteLater();
    if (ok) {
        const picture_file::Checked checked = picture_file::check_body(body, cap);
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
    if (!m_manager) m_manager = new QNetworkAccessManager();
    const int in_flight = tool_config::pictures_in_flight();
    const qint64 cap = tool_config::max_body_bytes();
    std::vector<std::unique_ptr<Pending>> pending;
    int next = 0;
    int silent_failures = 0;  // in a row, without any answer from the web server
    bool stop = false;
    QEventLoop loop;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(kTickMs);

    for (;;) {
        while (!stop && int(pending.size()) < in_flight && next < queue.size()) {
            const PictureJob job = queue[next++];
            if (group_ended(job.group)) continue;
            if (m_cancel) break;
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
            auto p = std::make_unique<Pending>();
            p->job = job;
            p->started_ms = now_ms();
            p->reply = m_manager->get(QNetworkRequest(QUrl(job.url, QUrl::TolerantMode)));
            Pending *raw = p.get();
            connect(p->reply, &QNetworkReply::downloadProgress, p->reply, [raw, cap](qint64 received, qint64) {
                if (received > cap && !raw->too_large) {
                    raw->too_large = true;
                    raw->reply->abort();
                }
            });
            connect(p->reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            pending.push_back(std::move(p));
        }
        if (pending.empty()) break;
        if (m_cancel) {
            s.cancelled = true;
            for (auto &p : pending) p->reply->abort();
        }
        loop.exec();
        const qint64 t = now_ms();
        for (size_t i = 0; i < pending.size();) {
            Pending &p = *pending[i];
            if (!p.reply->isFinished()) {
                if (t - p.started_ms >= kHttpTimeoutMs) {
                    p.timed_out = true;
                    p.reply->abort();  // finishes it; handled on the next pass
                }
                ++i;
                continue;
            }
            const QNetworkReply::NetworkError err = p.reply->error();
            const int status = p.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = err == QNetworkReply::NoError ? p.reply->readAll() : QByteArray();
            const QString error_text = p.reply->errorString();
            p.reply->deleteLater();
            const PictureJob job = p.job;
            const bool too_large = p.too_large, timed_out = p.timed_out;
            pending.erase(pending.begin() + long(i));
            if (s.cancelled) continue;

            QString cause;
            if (err == QNetworkReply::NoError) {
                silent_failures = 0;
                const picture_file::Checked checked = picture_file::check_body(body, cap);
                if (checked.ok) {
                    QString why;
                    const QByteArray bytes = picture_file::stored_bytes(body, checked);
                    if (!picture_file::write_whole(job.file, bytes, &why)) {
                        s.disk_failed = true;
                        s.disk_cause = file_name(job.file) + QStringLiteral(": ") + why;
                        stop = true;
                        continue;
                    }
                    ++s.saved;
                    report(s, false);
                    continue;
                }
                cause = QStringLiteral("HTTP body: ") + checked.error;
            } else if (too_large) {
                silent_failures = 0;
                cause = QStringLiteral("HTTP body larger than %1 bytes").arg(cap);
            } else {
                if (status == 0) {
                    ++silent_failures;
                } else {
                    silent_failures = 0;
                }
                cause = timed_out ? QStringLiteral("HTTP time-out")
                                  : (status ? QStringLiteral("HTTP %1").arg(status) : error_text);
                qDebug() << "httpDownload error:" << cause << "url:" << job.url;
            }
            // The device may still have the picture; the cause goes along for the summary.
            to_device.push_back({job, err == QNetworkReply::NoError || too_large ? 0 : status, cause});
            if (silent_failures >= kHttpGiveUpAfter && !s.http_given_up) {
                s.http_given_up = true;
                qDebug() << "web server not answering: the rest of the run goes through the device";
            }
        }
        if (stop) {
            for (auto &p : pending) p->reply->abort();
        }
    }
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
