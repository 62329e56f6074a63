// ExportWorker: the main window's blocking work, on a thread of its own so
// that the window never freezes and never defers the operator's input.  It
// owns the SDK calls of searches, picture views and downloads and reports by
// queued signals; the window disables what cannot be used meanwhile and
// cancels through request_cancel().
//
// Threads: the object lives on its QThread (moveToThread by the window); its
// slots run there one at a time, invoked by queued calls.  request_cancel,
// set_connected and the counter are atomics that the GUI thread writes.  The
// SDK calls share the client handle with the link monitor; devlink
// serialises the commands of one session.  During a download run two store
// threads ("export-store") check and write the received pictures while the
// worker's thread goes on with the transfers; they touch only the bytes and
// file names handed to them (one mutex, a leaf lock) and end before the run
// reports its summary.
//
// A download run keeps up to tool_config::pictures_in_flight() HTTP requests
// going on kept-alive connections (PictureHttp, driven by the worker's own
// thread: no event loop runs meanwhile, so a queued call waits for the run's
// end), each with the 5-second limit and the body cap, and checks and writes
// each picture whole or not at all (picture_file) as its body arrives.  A picture whose HTTP fetch fails goes to the
// device's file transfer after the HTTP requests; after kHttpGiveUpAfter failures in a row without any answer from the
// web server the run stops asking it and fetches the rest through the device straight away.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>

class QTempSDK;

// One picture of a run: its address and its final file.  Pictures of one
// group end together when one of them fails with an HTTP status and the
// device has no file either (the page's two tables are two groups).
struct PictureJob {
    QString url;
    QString file;
    int group = 0;
};

// How a run ended; shown by the window as the run's summary.
struct RunSummary {
    int total = 0;
    int saved = 0;
    int present = 0;  // already on disk: skipped
    int failed = 0;
    int first_code = 0;           // the first failure: HTTP status, else the device's result
    QString first_cause;          // ... and its text
    bool status_failure = false;  // the run (or a group) ended at a failure with an HTTP status
    bool disk_failed = false;     // a folder or file could not be made: the run ended
    QString disk_cause;
    bool link_lost = false;  // the link went down: the run ended
    bool cancelled = false;
    bool http_given_up = false;  // the web server stopped answering: the rest came through the device
    QStringList skipped;         // names of the pictures already present
    QString dir;
    double seconds = 0;
};
Q_DECLARE_METATYPE(PictureJob)
Q_DECLARE_METATYPE(RunSummary)

class ExportWorker : public QObject {
    Q_OBJECT
public:
    // HTTP failures without any answer in a row after which a run goes to the device.
    static constexpr int kHttpGiveUpAfter = 3;
    // Time limit of one HTTP picture fetch, from request to last byte.
    static constexpr int kHttpTimeoutMs = 5000;
    // A run checks the free space before every 16th picture (and at its start).
    static constexpr int kDiskCheckEvery = 16;
    static constexpr quint64 kMinFreeMb = 10;

    explicit ExportWorker(QTempSDK *sdk);
    ~ExportWorker() override;

    // Any thread.  Ends the running job soon: in-flight requests are aborted
    // and nothing more is written; every picture stays complete or absent.
    void request_cancel() { m_cancel = true; }
    // GUI thread: the link state as last reported (a run ends when it goes down).
    void set_connected(bool on) { m_connected = on; }
    // Pictures of the run so far (the disk check's count); the window also
    // resets it at every link report.
    std::atomic<int> download_counter{0};

    // Human text of a summary (counts, first cause, folder).
    static QString summary_text(const RunSummary &s);

public slots:
    // Releases the held result when release_previous, then searches.
    void search(int type, uint start, uint end, bool release_previous);
    void download(const QVector<PictureJob> &jobs, const QString &dir);
    void view(const QString &url);

signals:
    void search_done(int rc, int count);
    void progress(int done, int total, double pictures_per_s);
    void download_done(const RunSummary &summary);
    // rc: 0 and the picture, or the HTTP status (0 when there was none) of a
    // failed fetch whose device fallback failed too (image null).
    void view_done(int rc, const QImage &image);

private:
    // A picture whose HTTP fetch failed: status 0 when none came back.
    struct DeviceJob {
        PictureJob job;
        int status = 0;
        QString http_cause;
    };
    void run_http(const QVector<PictureJob> &queue, QVector<DeviceJob> &to_device, RunSummary &s);
    void run_device(const QVector<DeviceJob> &to_device, RunSummary &s);
    bool item_checks(RunSummary &s);
    void fail(RunSummary &s, const PictureJob &job, int code, const QString &cause, bool has_status);
    void report(const RunSummary &s, bool force);
    bool group_ended(int group) const { return m_ended_groups.contains(group); }

    QTempSDK *m_sdk;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_connected{false};
    QVector<int> m_ended_groups;
    qint64 m_last_report_ms = 0;
    qint64 m_run_start_ms = 0;
};
