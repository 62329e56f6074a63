// MainWindow: the working window.  The operator picks a day and a kind,
// searches the device's captures of that day, pages through them 16 at a
// time, views a picture and downloads pictures into
// storage directory / type directory / day directory.
//
// GUI thread only.  The SDK thread talks to it only through posted
// QWinEvent events (handled in event()).  The current search result stays
// in the SDK client handle (capture_result) and is read from there.
//
// Searches, views and downloads run on the worker thread (ExportWorker), one
// job at a time: while one runs the window stays responsive, shows its
// progress and a Cancel button, and disables every other control (so no
// click is queued for later).  The GUI thread reads capture_result only while
// no job runs.  Closing the window cancels the job and waits for it to end.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>

#include "export_worker.h"

class QTempSDK;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class VESKTempSDK;
class imageshow;
struct vesk_client_s;

namespace Ui {
class MainWindow;
}

class MainWindow;
// The one main window, set at start-up; target of every posted QWinEvent.
extern std::atomic<MainWindow *> g_main_window;
// The SDK interface after a successful login, null before (and after close).
extern VESKTempSDK *g_temp_sdk;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Logs in through QTempSDK::connect_device; on success keeps the three
    // strings, starts the SDK thread and sets g_temp_sdk.  0, else the SDK's
    // negative result (-1 also without an SDK object).
    int login_device(const QByteArray &address, const QByteArray &username, const QByteArray &password);

    void search_records();
    void show_page(int page);
    void fill_page_combo(int current, int count);
    void clear_tables(bool main_only);

    // Builds m_download_dir from the storage directory, (device,) type and
    // day; the run makes it.  false (and the disk message shown) when the
    // storage directory is empty or not absolute.
    bool ensure_download_dir();
    // Free space in MiB of the file system holding volume; 0 when it cannot be found.
    static quint64 free_space_mb(const QString &volume);
    // Starts fetching and showing a picture (for five seconds); a failure
    // shows the network message with the HTTP status or the device's result.
    void view_picture(const QString &address);
    // Start a download run of the whole result, or of the page shown.
    void download_all(bool normal);
    void download_page(bool normal);

    // Whether a search, view or download runs; the Cancel button ends it.
    bool busy() const { return m_busy; }
    void cancel_job();
    // The last run's summary as shown under the tables.
    QString status_text() const;

    // For the program's own checks and the tests.
    QTempSDK *sdk() const { return m_sdk; }
    imageshow *viewer() const { return m_viewer; }
    QTimer *viewer_timer() const { return m_viewer_timer; }
    const QString &download_dir() const { return m_download_dir; }
    bool connected() const { return m_connected; }
    int page() const { return m_page; }
    int page_count() const { return m_page_count; }
    int image_number() const { return m_image_number; }
    int menu_row() const { return m_menu_row; }

signals:
    void sub_window_close();

public slots:
    void MQLineEditClicked();
    void slot_doubleClicked(int row, int column);
    void slot_local_doubleClicked(int row, int column);
    void slot_Clicked(int row, int column);
    void slot_local_Clicked(int row, int column);
    void QWinActionTimeoutHandle();
    void slot_download_menu(const QPoint &pos);
    void slot_download_menu_r(const QPoint &pos);
    void slot_download_action();
    void on_button_select_clicked();
    void on_button_prev_clicked();
    void on_button_next_clicked();
    void on_button_all_clicked();
    void on_button_page_clicked();
    void on_comboBox_type_currentIndexChanged(int index);
    void on_comboBox_page_currentIndexChanged(int index);
    void on_dateEdit_dateTimeChanged(const QDateTime &dateTime);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Return or Space on a table row opens its picture.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    vesk_client_s *client() const;
    void set_page_buttons();
    // Next (+1) or previous (-1) page, unless the current one is the last or first.
    void turn_page(int step);
    void set_result_buttons(bool on);
    // Enables the controls as the link and the result allow (no job running).
    void restore_controls();
    void begin_job();
    void end_job();
    // Link up, no job running and a usable storage folder (else the message is shown).
    bool ready_to_download();
    void start_download(const QVector<PictureJob> &jobs);
    void search_finished(int rc, int count);
    void download_finished(const RunSummary &summary);
    void view_finished(int rc, const QImage &image);
    void show_progress(int done, int total, double pictures_per_s);
    void stop_worker();
    QString type_directory() const;
    void show_picture(const QImage &image);
    void download_menu(class QTableWidget *table, const QPoint &pos, bool from_main);
    void download_row(class QTableWidget *table, int row);
    void shut_down();

    Ui::MainWindow *ui;
    QTempSDK *m_sdk = nullptr;
    QString m_address;
    QString m_username;
    QString m_password;
    QThread m_worker_thread;
    ExportWorker *m_worker = nullptr;  // lives on m_worker_thread
    bool m_busy = false;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_status = nullptr;
    QString m_storage_dir;  // the last usable storage directory chosen
    QDateTime m_date;
    imageshow *m_viewer = nullptr;
    int m_type = 0;
    QTimer *m_viewer_timer = nullptr;
    int m_page_count = 0;
    int m_image_number = 0;
    int m_page = 1;
    int m_page_size = 16;
    bool m_page_busy = false;
    bool m_connected = false;
    int m_menu_row = -1;
    bool m_menu_from_main = false;
    QString m_text_normal, m_text_anomalous, m_text_nomask, m_text_download, m_text_warning;
    QString m_text_network, m_text_disk, m_text_search, m_text_open_directory;
    QString m_download_dir;
};
