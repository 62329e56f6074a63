/*
 * Searches a device for capture records by day and type, shows their picture addresses page by
 * page, and views or downloads the pictures. Searches, views and downloads are queued to one
 * ExportWorker on its own thread. begin_job locks the controls, and the worker's done signal leads
 * to a finished slot that calls end_job. The search result stays in the SDK client and is read by
 * index, so nothing here may read it while a job runs; m_busy guards that. login_device must
 * succeed before client() returns anything, and shut_down ends the worker before it deletes the
 * SDK object.
 */
#include "MainWindow.h"

#include <sys/statvfs.h>

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "QTempSDK.h"
#include "QWinEvent.h"
#include "dialogs.h"
#include "imageshow.h"
#include "storage_path.h"
#include "tool_config.h"
#include "ui_MainWindow.h"

// Filled by the login window on its first try and emptied by the destructor; it does not own the
// window.
std::atomic<MainWindow *> g_main_window{nullptr};
// Borrowed from m_sdk: login_device sets it once connected, and shut_down clears it before the
// object is deleted.
VESKTempSDK *g_temp_sdk = nullptr;

namespace {

constexpr int kViewerMs = 5000;

// The length is bounded by the field size because a full field may have no terminating zero; a
// plain C string read could run past it.
QString fixed_text(const char *field, size_t size) { return QString::fromUtf8(field, int(strnlen(field, size))); }

// Null for a missing client, an empty result or an index outside 0 to count - 1. Callers stop
// their loop on null, so a result shorter than m_image_number ends early instead of being read
// past its end.
const CAPTURE_FACE_ST *entry_at(const vesk_client_s *c, int r) {
    if (!c || !c->capture_result.items || r < 0 || r >= c->capture_result.count) return nullptr;
    return static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items) + r;
}

// Creates the item on first use, after which the table owns it, and takes the edit flag away: the
// text is later used as a download address, so the user must not change it.
void set_cell(QTableWidget *table, int row, const QString &text) {
    QTableWidgetItem *item = table->item(row, 0);
    if (!item) {
        item = new QTableWidgetItem();
        table->setItem(row, 0, item);
    }
    item->setText(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
}

// A cell that was never filled, or a row of -1, gives empty text, which the view and download
// methods take as nothing to do.
QString cell_text(const QTableWidget *table, int row) {
    const QTableWidgetItem *item = table->item(row, 0);
    return item ? item->text() : QString();
}

}  // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    m_text_normal = tr("Normal");
    m_text_anomalous = tr("Anomalous");
    m_text_nomask = tr("NoMask");
    m_text_download = tr("Download");
    m_text_warning = tr("Warning");
    m_text_network = tr("Download faild, Please check network connect and Download Again");
    m_text_disk = tr("Download faild, Please check diskpath and Download Again");
    m_text_search = tr("Search faild, Please check network connect and Search Again");
    m_text_open_directory = tr("Open Directory");
    ui->setupUi(this);

    ui->comboBox_page->addItem(QStringLiteral("1"));
    // The order matters: the index of an entry becomes m_type, which also picks the folder name in
    // type_directory.
    ui->comboBox_type->addItems({m_text_normal, m_text_anomalous, m_text_nomask});
    ui->comboBox_type->setCurrentIndex(0);

    ui->tableWidget->show();
    ui->tableWidget_local->hide();
    ui->date_label->setText(tr("Choice Time"));
    ui->type_label->setText(tr("Choice Type"));
    ui->button_select->setText(tr("Search"));
    ui->button_prev->setText(tr("Previous Page"));
    ui->button_next->setText(tr("Next Page"));
    ui->label_save->setText(tr("Storage Dir"));
    ui->connect_state->setText(tr("Connected"));
    ui->button_all->setText(tr("download all"));
    ui->button_page->setText(tr("download page"));
    ui->connect_state->setChecked(false);
    setWindowTitle(tr("Export Tool"));
    setWindowIcon(QIcon(QStringLiteral(":/logo.ico")));

    m_date = QDateTime::currentDateTime();
    ui->dateEdit->setDateTime(m_date);
    // The calendar exists only when the date edit has its popup switched on; otherwise this is
    // null.
    if (QCalendarWidget *cal = ui->dateEdit->calendarWidget())
        cal->setLocale(tool_config::use_chinese() ? QLocale(QLocale::Chinese, QLocale::China)
                                                  : QLocale(QLocale::English, QLocale::UnitedStates));
    for (QTableWidget *t : {ui->tableWidget, ui->tableWidget_local}) {
        t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        t->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        // Without this policy the tables would not emit customContextMenuRequested, which the two
        // connections below need.
        t->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    connect(ui->tableWidget, &QWidget::customContextMenuRequested, this, &MainWindow::slot_download_menu);
    connect(ui->tableWidget_local, &QWidget::customContextMenuRequested, this, &MainWindow::slot_download_menu_r);
    connect(ui->lineEdit, &MQlineEdit::clicked, this, &MainWindow::MQLineEditClicked);
    // A folder that is not absolute on this platform ("D:/AlarmPic" on
    // Linux) becomes the user's pictures folder, shown here.
    m_storage_dir = tool_config::default_storage_dir();
    ui->lineEdit->setText(m_storage_dir);
    for (QTableWidget *t : {ui->tableWidget, ui->tableWidget_local}) {
        t->setTabKeyNavigation(false);  // Tab leaves the table
        t->installEventFilter(this);
    }

    // Progress of the running job, its Cancel button and the last run's summary.
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("widget_progress"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 0, 2, 0);
    m_status = new QLabel(row);
    m_status->setObjectName(QStringLiteral("label_status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress = new QProgressBar(row);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->hide();
    m_cancel = new QPushButton(tr("Cancel"), row);
    m_cancel->setObjectName(QStringLiteral("button_cancel"));
    m_cancel->hide();
    m_cancel->setEnabled(false);
    connect(m_cancel, &QPushButton::clicked, this, &MainWindow::cancel_job);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_progress, 1);
    layout->addWidget(m_cancel);
    ui->verticalLayout->addWidget(row);

    // No parent: shut_down deletes it by hand, at the point where the worker can no longer use it.
    m_sdk = new QTempSDK(nullptr);
    m_sdk->init_sdk();
    connect(ui->tableWidget, &QTableWidget::cellClicked, this, &MainWindow::slot_Clicked);
    connect(ui->tableWidget_local, &QTableWidget::cellClicked, this, &MainWindow::slot_local_Clicked);

    // Created without a parent because Qt refuses to move an object that has one to another
    // thread.
    m_worker = new ExportWorker(m_sdk);
    m_worker->moveToThread(&m_worker_thread);
    // The worker lives on that thread, so it is deleted there as the thread ends; stop_worker then
    // merely drops the pointer.
    connect(&m_worker_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // This window lives on the GUI thread, so signals emitted on the worker thread are queued, and
    // these slots may touch widgets.
    connect(m_worker, &ExportWorker::search_done, this, &MainWindow::search_finished);
    connect(m_worker, &ExportWorker::view_done, this, &MainWindow::view_finished);
    connect(m_worker, &ExportWorker::download_done, this, &MainWindow::download_finished);
    connect(m_worker, &ExportWorker::progress, this, &MainWindow::show_progress);
    m_worker_thread.start();

    // A top-level window of its own, without a parent, so shut_down has to delete it.
    m_viewer = new imageshow(nullptr);
    m_viewer->hide();
    m_viewer_timer = new QTimer(this);
    connect(m_viewer_timer, &QTimer::timeout, this, &MainWindow::QWinActionTimeoutHandle);

    set_result_buttons(false);
    // Searching stays off until a connected event arrives, which calls restore_controls.
    ui->button_select->setEnabled(false);
    ui->connect_state->setChecked(false);
}

// shut_down may have run already in closeEvent; its null checks make the second call harmless. It
// has to run here in any case, as a QThread must not be destroyed while it runs.
MainWindow::~MainWindow() {
    shut_down();
    MainWindow *self = this;
    // Clears the global only if it still points at this window, so another window stored there
    // would be kept.
    g_main_window.compare_exchange_strong(self, nullptr);
    delete ui;
}

// Null before a successful login and again after shut_down; users of the result check for that.
vesk_client_s *MainWindow::client() const { return g_temp_sdk ? g_temp_sdk->vesk_client_top() : nullptr; }

// Returns 0 or the SDK's code. The address and the global pointer are set only after the
// connection stands, so a failed try leaves the earlier state alone and can be repeated on the
// same window.
int MainWindow::login_device(const QByteArray &address, const QByteArray &username, const QByteArray &password) {
    if (!m_sdk) return VESK_ERR_FAILED;
    if (const int rc = m_sdk->connect_device(address, username, password, 0); rc != 0) return rc;
    m_address = QString::fromUtf8(address);
    m_username = QString::fromUtf8(username);
    m_password = QString::fromUtf8(password);
    m_sdk->set_running(true);
    g_temp_sdk = m_sdk;
    return 0;
}

// On page 1 of 3 only Next is on, on page 2 both, on page 3 only Previous.
void MainWindow::set_page_buttons() {
    ui->button_next->setEnabled(m_page < m_page_count);
    ui->button_prev->setEnabled(m_page > 1);
}

void MainWindow::set_result_buttons(bool on) {
    for (QPushButton *b : {ui->button_next, ui->button_prev, ui->button_all, ui->button_page}) b->setEnabled(on);
}

// Link changes arrive as custom events and are consumed here. During a job they only update the
// flags; end_job later sets the controls from m_connected, so a link lost halfway still leaves the
// buttons off.
bool MainWindow::event(QEvent *e) {
    // The link state as the window and the worker see it, whatever else the event does.
    const auto note_link = [this](bool up) {
        ui->connect_state->setChecked(up);
        m_connected = up;
        // Null after shut_down, when a late event may still be delivered.
        if (m_worker) {
            m_worker->set_connected(up);
            m_worker->download_counter = 0;
        }
    };
    if (e->type() == QEvent::Type(QWinEvent::EVENT_CONNECTED)) {
        note_link(true);
        // A running job owns the result and the controls until it ends.
        if (m_busy) return true;
        restore_controls();
        m_page = 1;
        if (m_image_number != 0) {
            ui->button_next->setEnabled(m_page_count >= 2);
            ui->button_prev->setEnabled(false);
            fill_page_combo(1, m_page_count);
            show_page(1);
        }
        return true;
    }
    if (e->type() == QEvent::Type(QWinEvent::EVENT_DISCONNECTED)) {
        note_link(false);
        if (m_busy) return true;
        ui->button_select->setEnabled(false);
        set_result_buttons(false);
        m_page = 1;
        m_page_busy = false;
        return true;
    }
    return QMainWindow::event(e);
}

// Can be called twice: each part is skipped once its pointer is null or its thread has stopped.
void MainWindow::shut_down() {
    // The worker uses the SDK object: it ends first.
    stop_worker();
    if (m_viewer_timer) m_viewer_timer->stop();
    if (m_viewer) {
        m_viewer->hide();
        delete m_viewer;
        m_viewer = nullptr;
    }
    if (m_sdk) {
        m_sdk->set_running(false);
        // The global goes first, so that client() returns null rather than reaching into a deleted
        // object.
        if (g_temp_sdk == m_sdk) g_temp_sdk = nullptr;
        delete m_sdk;
        m_sdk = nullptr;
    }
}

// Tells the login window to close as well, then ends the worker and the SDK connection at once
// instead of waiting for the destructor.
void MainWindow::closeEvent(QCloseEvent *e) {
    emit sub_window_close();
    shut_down();
    e->accept();
}

// ---------------------------------------------------------------------------
// Search and paging

void MainWindow::on_button_select_clicked() {
    if (m_busy) return;
    clear_tables(false);
    search_records();
}

void MainWindow::search_records() {
    m_page_busy = false;
    const qint64 offset = QDateTime::currentDateTime().offsetFromUtc();
    const QString day = ui->dateEdit->text();
    const QString pattern = QStringLiteral("yyyy.M.d hh:mm:ss");
    // The text of the date edit must read as year.month.day with dots; in another form the parse
    // gives an invalid time.
    const QDateTime first = QDateTime::fromString(day + QStringLiteral(" 00:00:00"), pattern);
    const QDateTime last = QDateTime::fromString(day + QStringLiteral(" 23:59:59"), pattern);
    // Adding the UTC offset turns local time into the same clock reading counted as UTC. At a
    // constant UTC+8, local midnight is 16:00 UTC of the day before, and 28800 s more make it
    // 00:00 UTC of the chosen day.
    const auto start = static_cast<unsigned int>(first.toSecsSinceEpoch() + offset);
    const auto end = static_cast<unsigned int>(last.toSecsSinceEpoch() + offset);
    if (!client() || !m_worker || m_busy) return;
    // Read before the count is zeroed: it tells the worker whether an earlier search left a
    // result.
    const bool release = m_image_number != 0;
    m_image_number = 0;
    m_page = 1;
    begin_job();
    // The lambda runs on the worker's thread. It holds copies of the type and times, so it reads
    // no member of this window from there.
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, type = m_type, start, end, release] { w->search(type, start, end, release); },
        Qt::QueuedConnection);
}

void MainWindow::search_finished(int rc, int count) {
    m_image_number = rc == 0 ? count : 0;
    qDebug() << "browse_img_action->m_image_number:" << m_image_number;
    // An empty or failed search leaves no page of an earlier result behind.
    m_page = 1;
    // Rounded up, so a partly filled last page counts: with a page size of 10, 25 records give (25
    // + 9) / 10 = 3 pages, and 20 give 2.
    m_page_count = m_image_number > 0 ? (m_image_number + m_page_size - 1) / m_page_size : 0;
    // Refilling the combo box emits index changes; the flag keeps its slot from showing a page
    // before the result is settled.
    m_page_busy = true;
    fill_page_combo(1, std::max(1, m_page_count));
    m_page_busy = false;
    // After the new count is set, because restore_controls decides from it whether the paging and
    // download buttons come on.
    end_job();
    if (!m_connected) {
        dialogs::warning(m_text_warning, m_text_search);
        return;
    }
    if (m_image_number > 0) {
        m_status->setText(tr("%n record(s) found", nullptr, m_image_number));
        show_page(m_page);
    } else {
        m_status->setText(rc == 0 ? tr("No records") : tr("Search failed (%1)").arg(rc));
    }
}

// Writes one page of addresses into the tables. It does not clear them, so a caller that moves to
// a shorter page does that first, or rows of the old page would remain.
void MainWindow::show_page(int p) {
    if (p > m_page_count) return;
    // Pages count from 1 and entries from 0: with a page size of 10, page 3 starts at entry 20,
    // and of 25 records it fills five rows.
    const int first = p > 0 ? (p - 1) * m_page_size : 0;
    vesk_client_s *c = client();
    if (!c) return;
    const QString address = fixed_text(c->address, sizeof c->address);
    const int port = tool_config::http_port();
    for (int i = 0; i < m_page_size && first + i < m_image_number; ++i) {
        const CAPTURE_FACE_ST *e = entry_at(c, first + i);
        if (!e) break;
        set_cell(ui->tableWidget, i,
                 storage_path::picture_url(address, fixed_text(e->picture1_path, sizeof e->picture1_path), port));
        // Type 0 uses only the first picture, and its second table is hidden.
        if (m_type != 0)
            set_cell(ui->tableWidget_local, i,
                     storage_path::picture_url(address, fixed_text(e->picture2_path, sizeof e->picture2_path), port));
    }
    for (QTableWidget *t : {ui->tableWidget, ui->tableWidget_local}) {
        t->repaint();
        t->viewport()->repaint();
    }
}

void MainWindow::fill_page_combo(int current, int count) {
    ui->comboBox_page->clear();
    for (int i = 1; i <= count; ++i) ui->comboBox_page->addItem(QString::number(i));
    ui->comboBox_page->setCurrentIndex(current - 1);
}

// Empties the texts but keeps the items, which set_cell uses again. With main_only the second
// table is left as it is.
void MainWindow::clear_tables(bool main_only) {
    for (int r = 0; r < ui->tableWidget->rowCount(); ++r)
        if (QTableWidgetItem *item = ui->tableWidget->item(r, 0)) item->setText(QString());
    if (main_only) return;
    for (int r = 0; r < ui->tableWidget_local->rowCount(); ++r)
        if (QTableWidgetItem *item = ui->tableWidget_local->item(r, 0)) item->setText(QString());
}

// Step is 1 or -1. At the last or first page in that direction it only puts the buttons right;
// otherwise it clears the tables, moves and shows the new page.
void MainWindow::turn_page(int step) {
    if (m_page == (step > 0 ? m_page_count : 1)) {
        set_page_buttons();
        return;
    }
    ui->button_next->setEnabled(true);
    ui->button_prev->setEnabled(true);
    clear_tables(m_type == 0);
    m_page_busy = true;
    if (step > 0 ? m_page < m_page_count : m_page > 1) {
        m_page += step;
        set_page_buttons();
        // The combo box is rebuilt to select the new page; m_page_busy is set, so its slot does
        // not show the page a second time.
        fill_page_combo(m_page, m_page_count);
        show_page(m_page);
    }
    m_page_busy = false;
}

void MainWindow::on_button_next_clicked() { turn_page(1); }

void MainWindow::on_button_prev_clicked() { turn_page(-1); }

void MainWindow::on_comboBox_page_currentIndexChanged(int index) {
    // clear() on the combo box reports index -1, and the single entry shown without records lies
    // beyond a page count of 0; both are ignored.
    if (m_page_busy || index < 0 || index + 1 > m_page_count) return;
    m_page = index + 1;
    clear_tables(m_type == 0);
    set_page_buttons();
    show_page(m_page);
}

// The index is passed on as the search type. The tables are emptied because their rows belong to
// the type searched before.
void MainWindow::on_comboBox_type_currentIndexChanged(int index) {
    m_type = index;
    clear_tables(false);
    ui->tableWidget->show();
    ui->tableWidget_local->setVisible(index != 0);
}

void MainWindow::on_dateEdit_dateTimeChanged(const QDateTime &dateTime) { m_date = dateTime; }

void MainWindow::slot_Clicked(int row, int) { view_picture(cell_text(ui->tableWidget, row)); }

void MainWindow::slot_local_Clicked(int row, int) { view_picture(cell_text(ui->tableWidget_local, row)); }

// ---------------------------------------------------------------------------
// Viewer and storage directory

void MainWindow::MQLineEditClicked() {
    const QString current = ui->lineEdit->text();
    const QString chosen = dialogs::existing_directory(
        this, m_text_open_directory, tool_config::usable_storage_dir(current) ? current : m_storage_dir);
    // Cancel keeps the folder there was; an empty field would put the
    // pictures at the file-system root.
    if (chosen.isEmpty()) return;
    m_storage_dir = chosen;
    ui->lineEdit->setText(chosen);
}

void MainWindow::QWinActionTimeoutHandle() {
    if (m_viewer) m_viewer->hide();
}

void MainWindow::show_picture(const QImage &image) {
    if (!m_viewer) return;
    m_viewer->set_image(image);
    // Over the picture tables, not over the buttons above them.
    m_viewer->move(ui->widget_result->mapToGlobal(QPoint(0, 0)));
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
    // Restarting gives each picture its full 5 s: one shown 3 s after another stays until 8 s, not
    // 5.
    m_viewer_timer->stop();
    m_viewer_timer->start(kViewerMs);
}

// ---------------------------------------------------------------------------
// Download

QString MainWindow::type_directory() const {
    // In Chinese the folder names are fixed English words, with "Normal" for a type out of range;
    // otherwise the folder is named after the shown, translated type.
    if (tool_config::use_chinese()) {
        static const char *const kFixed[] = {"Normal", "Anomalous", "NoMask"};
        return QLatin1String(kFixed[m_type >= 0 && m_type < 3 ? m_type : 0]);
    }
    return ui->comboBox_type->currentText();
}

// Works out m_download_dir for this run from the folder, type and day on the form. With storage
// /data, type Normal and no folder per device it is /data/Normal/ and then the day, its dots
// turned into dashes.
bool MainWindow::ensure_download_dir() {
    const QString storage = ui->lineEdit->text();
    // An empty or relative folder would put the pictures at the file-system
    // root or wherever the program was started from.
    if (!tool_config::usable_storage_dir(storage)) {
        dialogs::warning(m_text_warning,
                         m_text_disk + QStringLiteral("\n") + tr("Not an absolute folder: \"%1\"").arg(storage));
        return false;
    }
    QString day = ui->dateEdit->text();
    day.replace(QLatin1Char('.'), QLatin1Char('-'));
    QString dir = storage;
    if (tool_config::folder_per_device()) dir += QLatin1Char('/') + m_address;
    m_download_dir = dir + QLatin1Char('/') + type_directory() + QLatin1Char('/') + day;
    return true;
}

quint64 MainWindow::free_space_mb(const QString &volume) {
    // Without drive letters the volume is the file system that holds the
    // download directory.  statvfs, not QStorageInfo: that one reads the
    // whole mount table each time, and a download run asks every 16 pictures.
    struct statvfs v {};
    if (::statvfs(QFile::encodeName(volume).constData(), &v) != 0) {
        qDebug() << "ERROR: Call to GetDiskFreeSpaceEx(" << volume << ") failed.";
        return 0;
    }
    // Blocks open to ordinary users times the block size, shifted to MiB: 1000000 blocks of 4096
    // bytes give 3906. The cast comes first so that the product is computed in 64 bits. A failed
    // call returns 0, just like a full disk.
    const quint64 mb = (quint64(v.f_bavail) * v.f_frsize) >> 20;
    qDebug() << "driver:" << volume << " =" << mb;
    return mb;
}

// Used by clicks and by the keyboard; an empty row is ignored and starts no job.
void MainWindow::view_picture(const QString &address) {
    if (m_busy || !m_worker || address.isEmpty()) return;
    begin_job();
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, address] { w->view(address); }, Qt::QueuedConnection);
}

void MainWindow::view_finished(int rc, const QImage &image) {
    end_job();
    // A picture that arrived but could not be made into an image is reported like a failed fetch,
    // here with code 0.
    if (rc == 0 && !image.isNull()) {
        show_picture(image);
        return;
    }
    dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(rc));
}

void MainWindow::on_button_all_clicked() { download_all(m_type == 0); }

void MainWindow::on_button_page_clicked() { download_page(m_type == 0); }

// Checks everything a download needs and sets m_download_dir, so callers run it before they build
// file names. A false result needs no further message: a lost link or bad folder has been
// reported, and a busy window stays silent.
bool MainWindow::ready_to_download() {
    if (m_busy || !m_worker) return false;
    if (!m_connected) {
        dialogs::warning(m_text_warning, m_text_network);
        return false;
    }
    return ensure_download_dir();
}

void MainWindow::start_download(const QVector<PictureJob> &jobs) {
    begin_job();
    // At least 1, because a range of 0 to 0 would show the endless busy bar for an empty job list.
    m_progress->setRange(0, std::max(1, int(jobs.size())));
    m_progress->setValue(0);
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, jobs, dir = m_download_dir] { w->download(jobs, dir); }, Qt::QueuedConnection);
}

// Takes the pictures from the whole search result, not from the visible page. Entries with an
// empty path or no usable file name are left out, and all jobs share group 0.
void MainWindow::download_all(bool normal) {
    vesk_client_s *c = client();
    if (!c || !ready_to_download()) return;
    const QString address = fixed_text(c->address, sizeof c->address);
    const int port = tool_config::http_port();
    const QString dir = m_download_dir;
    QVector<PictureJob> jobs;
    for (int r = 0; r < m_image_number; ++r) {
        const CAPTURE_FACE_ST *e = entry_at(c, r);
        if (!e) break;
        for (const QString &path : {fixed_text(e->picture1_path, sizeof e->picture1_path),
                                    normal ? QString() : fixed_text(e->picture2_path, sizeof e->picture2_path)}) {
            if (path.isEmpty()) continue;
            const QString url = storage_path::picture_url(address, path, port);
            const QString name = storage_path::safe_file_name(url);
            if (!name.isEmpty()) jobs.push_back({url, dir + QLatin1Char('/') + name, 0});
        }
    }
    start_download(jobs);
}

// Takes what the tables show, so it covers the current page only; for the normal type it stops
// before the second table.
void MainWindow::download_page(bool normal) {
    if (!ready_to_download()) return;
    QVector<PictureJob> jobs;
    int group = 0;
    for (QTableWidget *table : {ui->tableWidget, ui->tableWidget_local}) {
        if (table != ui->tableWidget && normal) break;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString text = cell_text(table, r);
            const QString name = text.isEmpty() ? QString() : storage_path::safe_file_name(text);
            if (!name.isEmpty()) jobs.push_back({text, m_download_dir + QLatin1Char('/') + name, group});
        }
        ++group;  // a failure ends its own table only
    }
    start_download(jobs);
}

void MainWindow::show_progress(int done, int total, double pictures_per_s) {
    m_progress->setRange(0, std::max(1, total));
    m_progress->setValue(done);
    m_progress->setFormat(tr("%1/%2, %3 pictures/s").arg(done).arg(total).arg(pictures_per_s, 0, 'f', 1));
}

// One message at most, the gravest first: disk, then failed pictures, then a lost link. A run the
// user cancelled gets no dialog unless the disk failed too; the status line shows the summary in
// each case.
void MainWindow::download_finished(const RunSummary &s) {
    end_job();
    const QString text = ExportWorker::summary_text(s);
    m_status->setText(text);
    if (s.cancelled && !s.disk_failed) return;
    if (s.disk_failed) {
        dialogs::warning(m_text_warning, m_text_disk + QStringLiteral("\n") + text);
    } else if (s.failed > 0) {
        dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(s.first_code) +
                                             QStringLiteral("\n") + text);
    } else if (s.link_lost) {
        dialogs::warning(m_text_warning, m_text_network + QStringLiteral("\n") + text);
    }
}

// Only asks the worker to stop; the controls come back when its done signal reaches end_job.
void MainWindow::cancel_job() {
    if (m_worker) m_worker->request_cancel();
}

QString MainWindow::status_text() const { return m_status ? m_status->text() : QString(); }

// ---------------------------------------------------------------------------
// Jobs on the worker thread

void MainWindow::begin_job() {
    m_busy = true;
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->button_select, ui->button_prev, ui->button_next, ui->button_all, ui->button_page, ui->comboBox_type,
             ui->comboBox_page, ui->dateEdit, ui->lineEdit, ui->tableWidget, ui->tableWidget_local})
        w->setEnabled(false);
    m_progress->setRange(0, 0);  // busy until the first report
    m_progress->setFormat(QString());
    m_progress->show();
    m_cancel->setEnabled(true);
    m_cancel->show();
}

void MainWindow::end_job() {
    // Cleared before restore_controls, which does nothing while the flag is set.
    m_busy = false;
    m_cancel->setEnabled(false);
    m_cancel->hide();
    m_progress->hide();
    for (QWidget *w : std::initializer_list<QWidget *>{ui->comboBox_type, ui->comboBox_page, ui->dateEdit, ui->lineEdit,
                                                       ui->tableWidget, ui->tableWidget_local})
        w->setEnabled(true);
    restore_controls();
}

// Sets the buttons that depend on the link and the result: Search needs the link, while paging and
// downloads need records as well.
void MainWindow::restore_controls() {
    if (m_busy) return;
    ui->button_select->setEnabled(m_connected);
    const bool results = m_connected && m_image_number > 0;
    ui->button_all->setEnabled(results);
    ui->button_page->setEnabled(results);
    if (results) {
        set_page_buttons();
    } else {
        ui->button_next->setEnabled(false);
        ui->button_prev->setEnabled(false);
    }
}

void MainWindow::stop_worker() {
    if (!m_worker_thread.isRunning()) return;
    // quit() also ends the job's own event loops; the cancel flag makes it
    // stop fetching and writing, leaving every picture complete or absent.
    cancel_job();
    m_worker_thread.quit();
    // Blocks the window until the running job has returned, so the SDK object can be deleted right
    // after.
    m_worker_thread.wait();
    m_worker = nullptr;  // deleted on its thread as it finished
    m_busy = false;
}

// Return, Enter and Space view the current row like a click does. True keeps the key from the
// table itself.
bool MainWindow::eventFilter(QObject *watched, QEvent *e) {
    if (e->type() == QEvent::KeyPress && (watched == ui->tableWidget || watched == ui->tableWidget_local)) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            auto *table = static_cast<QTableWidget *>(watched);
            const int row = table->currentRow();
            if (row >= 0) view_picture(cell_text(table, row));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void MainWindow::download_menu(QTableWidget *table, const QPoint &pos, bool from_main) {
    auto *menu = new QMenu(table);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *action = menu->addAction(m_text_download);
    connect(action, &QAction::triggered, this, &MainWindow::slot_download_action);
    // popup() returns at once, so the row stored below is in place before the user can choose the
    // action.
    menu->popup(QCursor::pos());
    m_menu_from_main = from_main;
    if (QTableWidgetItem *item = table->itemAt(pos)) m_menu_row = item->row();
}

void MainWindow::slot_download_menu(const QPoint &pos) { download_menu(ui->tableWidget, pos, true); }

void MainWindow::slot_download_menu_r(const QPoint &pos) { download_menu(ui->tableWidget_local, pos, false); }

void MainWindow::slot_download_action() {
    qDebug() << "ssssssssssssssssssssssssss:" << m_menu_row;
    if (m_menu_from_main)
        slot_doubleClicked(m_menu_row, 0);
    else
        slot_local_doubleClicked(m_menu_row, 0);
    // Row -1 has no cell, so a later call without a row under the mouse finds empty text and
    // starts nothing.
    m_menu_row = -1;
}

void MainWindow::download_row(QTableWidget *table, int row) {
    const QString text = cell_text(table, row);
    const QString name = text.isEmpty() ? QString() : storage_path::safe_file_name(text);
    // The name is checked first, so that an empty row does not bring up a warning about the link
    // or the folder.
    if (name.isEmpty() || !ready_to_download()) return;
    start_download({{text, m_download_dir + QLatin1Char('/') + name, 0}});
}

void MainWindow::slot_doubleClicked(int row, int) { download_row(ui->tableWidget, row); }

void MainWindow::slot_local_doubleClicked(int row, int) { download_row(ui->tableWidget_local, row); }
