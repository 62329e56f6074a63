#include "MainWindow.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QMenu>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTimer>
#include <cstring>

#include "QHttpGet.h"
#include "QTempSDK.h"
#include "QWinEvent.h"
#include "dialogs.h"
#include "imageshow.h"
#include "storage_path.h"
#include "tool_config.h"
#include "ui_MainWindow.h"

std::atomic<MainWindow *> g_main_window{nullptr};
VESKTempSDK *g_temp_sdk = nullptr;

namespace {

constexpr int kViewerMs = 5000;
constexpr quint64 kMinFreeMb = 10;
constexpr int kDiskCheckEvery = 16;

QString fixed_text(const char *field, size_t size) { return QString::fromUtf8(field, int(strnlen(field, size))); }

const CAPTURE_FACE_ST *entry_at(const vesk_client_s *c, int r) {
    if (!c || !c->capture_result.items || r < 0 || r >= c->capture_result.count) return nullptr;
    return static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items) + r;
}

void set_cell(QTableWidget *table, int row, const QString &text) {
    QTableWidgetItem *item = table->item(row, 0);
    if (!item) {
        item = new QTableWidgetItem();
        table->setItem(row, 0, item);
    }
    item->setText(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
}

QString cell_text(const QTableWidget *table, int row) {
    const QTableWidgetItem *item = table->item(row, 0);
    return item ? item->text() : QString();
}

// Writes bytes as the file at path, whole or not at all.
bool write_whole_file(const QString &path, const QByteArray &bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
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
    if (QCalendarWidget *cal = ui->dateEdit->calendarWidget())
        cal->setLocale(tool_config::use_chinese() ? QLocale(QLocale::Chinese, QLocale::China)
                                                  : QLocale(QLocale::English, QLocale::UnitedStates));
    for (QTableWidget *t : {ui->tableWidget, ui->tableWidget_local}) {
        t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        t->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        t->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    connect(ui->tableWidget, &QWidget::customContextMenuRequested, this, &MainWindow::slot_download_menu);
    connect(ui->tableWidget_local, &QWidget::customContextMenuRequested, this, &MainWindow::slot_download_menu_r);
    connect(ui->lineEdit, &MQlineEdit::clicked, this, &MainWindow::MQLineEditClicked);
    ui->lineEdit->setText(QStringLiteral("D:/AlarmPic"));

    m_sdk = new QTempSDK(nullptr);
    m_sdk->init_sdk();
    connect(ui->tableWidget, &QTableWidget::cellClicked, this, &MainWindow::slot_Clicked);
    connect(ui->tableWidget_local, &QTableWidget::cellClicked, this, &MainWindow::slot_local_Clicked);
    m_http = new QHttpGet(this);
    m_viewer = new imageshow(nullptr);
    m_viewer->hide();
    m_viewer_timer = new QTimer(this);
    connect(m_viewer_timer, &QTimer::timeout, this, &MainWindow::QWinActionTimeoutHandle);

    set_result_buttons(false);
    ui->button_select->setEnabled(false);
    ui->connect_state->setChecked(false);
}

MainWindow::~MainWindow() {
    shut_down();
    MainWindow *self = this;
    g_main_window.compare_exchange_strong(self, nullptr);
    delete ui;
}

vesk_client_s *MainWindow::client() const { return g_temp_sdk ? g_temp_sdk->vesk_client_top() : nullptr; }

int MainWindow::login_device(const QByteArray &address, const QByteArray &username, const QByteArray &password) {
    if (!m_sdk) return -1;
    if (m_sdk->connect_device(address, username, password, 0) != 0) return -1;
    m_address = QString::fromUtf8(address);
    m_username = QString::fromUtf8(username);
    m_password = QString::fromUtf8(password);
    m_sdk->set_running(true);
    g_temp_sdk = m_sdk;
    return 0;
}

void MainWindow::set_page_buttons() {
    ui->button_next->setEnabled(m_page < m_page_count);
    ui->button_prev->setEnabled(m_page > 1);
}

void MainWindow::set_result_buttons(bool on) {
    for (QPushButton *b : {ui->button_next, ui->button_prev, ui->button_all, ui->button_page}) b->setEnabled(on);
}

bool MainWindow::event(QEvent *e) {
    if (e->type() == QEvent::Type(QWinEvent::EVENT_CONNECTED)) {
        ui->button_select->setEnabled(true);
        set_result_buttons(true);
        ui->connect_state->setChecked(true);
        m_connected = true;
        m_download_counter = 0;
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
        ui->button_select->setEnabled(false);
        set_result_buttons(false);
        ui->connect_state->setChecked(false);
        m_page = 1;
        m_page_busy = false;
        m_connected = false;
        m_download_counter = 0;
        return true;
    }
    return QMainWindow::event(e);
}

void MainWindow::shut_down() {
    if (m_viewer_timer) m_viewer_timer->stop();
    if (m_viewer) {
        m_viewer->hide();
        delete m_viewer;
        m_viewer = nullptr;
    }
    delete m_http;
    m_http = nullptr;
    if (m_sdk) {
        m_sdk->set_running(false);
        if (g_temp_sdk == m_sdk) g_temp_sdk = nullptr;
        delete m_sdk;
        m_sdk = nullptr;
    }
}

void MainWindow::closeEvent(QCloseEvent *e) {
    emit sub_window_close();
    shut_down();
    e->accept();
}

// ---------------------------------------------------------------------------
// Search and paging

void MainWindow::on_button_select_clicked() {
    ui->button_select->setEnabled(false);
    clear_tables(false);
    search_records();
    ui->button_select->setEnabled(true);
}

void MainWindow::search_records() {
    m_page_busy = false;
    const qint64 offset = QDateTime::currentDateTime().offsetFromUtc();
    const QString day = ui->dateEdit->text();
    const QString pattern = QStringLiteral("yyyy.M.d hh:mm:ss");
    const QDateTime first = QDateTime::fromString(day + QStringLiteral(" 00:00:00"), pattern);
    const QDateTime last = QDateTime::fromString(day + QStringLiteral(" 23:59:59"), pattern);
    const auto start = static_cast<unsigned int>(first.toSecsSinceEpoch() + offset);
    const auto end = static_cast<unsigned int>(last.toSecsSinceEpoch() + offset);

    vesk_client_s *c = client();
    if (c) {
        if (m_image_number != 0) g_temp_sdk->vesk_client_getcaptureface_release(c);
        m_image_number = 0;
        m_page = 1;
        int count = 0;
        const int rc = g_temp_sdk->vesk_client_getcaptureface(c, VESK_SEARCH_TYPE(m_type), start, end, &count);
        m_image_number = rc == 0 ? count : 0;
        qDebug() << "browse_img_action->m_image_number:" << m_image_number;
        if (!m_connected) {
            dialogs::warning(m_text_warning, m_text_search);
            return;
        }
        if (rc == 0 && m_image_number > 0) {
            m_page_count = (m_image_number + m_page_size - 1) / m_page_size;
            set_page_buttons();
            fill_page_combo(m_page, m_page_count);
            show_page(m_page);
        }
    }
    if (m_image_number == 0) {
        set_result_buttons(false);
    } else {
        ui->button_all->setEnabled(true);
        ui->button_page->setEnabled(true);
    }
}

void MainWindow::show_page(int p) {
    if (p > m_page_count) return;
    const int first = p > 0 ? (p - 1) * m_page_size : 0;
    vesk_client_s *c = client();
    if (!c) return;
    const QString address = fixed_text(c->address, sizeof c->address);
    for (int i = 0; i < m_page_size && first + i < m_image_number; ++i) {
        const CAPTURE_FACE_ST *e = entry_at(c, first + i);
        if (!e) break;
        set_cell(ui->tableWidget, i,
                 storage_path::picture_url(address, fixed_text(e->picture1_path, sizeof e->picture1_path)));
        if (m_type != 0)
            set_cell(ui->tableWidget_local, i,
                     storage_path::picture_url(address, fixed_text(e->picture2_path, sizeof e->picture2_path)));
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

void MainWindow::clear_tables(bool main_only) {
    for (int r = 0; r < ui->tableWidget->rowCount(); ++r)
        if (QTableWidgetItem *item = ui->tableWidget->item(r, 0)) item->setText(QString());
    if (main_only) return;
    for (int r = 0; r < ui->tableWidget_local->rowCount(); ++r)
        if (QTableWidgetItem *item = ui->tableWidget_local->item(r, 0)) item->setText(QString());
}

void MainWindow::on_button_next_clicked() {
    if (m_page == m_page_count) {
        set_page_buttons();
        return;
    }
    ui->button_next->setEnabled(true);
    ui->button_prev->setEnabled(true);
    clear_tables(m_type == 0);
    m_page_busy = true;
    if (m_page < m_page_count) {
        ++m_page;
        set_page_buttons();
        fill_page_combo(m_page, m_page_count);
        show_page(m_page);
    }
    m_page_busy = false;
}

void MainWindow::on_button_prev_clicked() {
    if (m_page == 1) {
        set_page_buttons();
        return;
    }
    ui->button_next->setEnabled(true);
    ui->button_prev->setEnabled(true);
    clear_tables(m_type == 0);
    m_page_busy = true;
    if (m_page > 1) {
        --m_page;
        set_page_buttons();
        fill_page_combo(m_page, m_page_count);
        show_page(m_page);
    }
    m_page_busy = false;
}

void MainWindow::on_comboBox_page_currentIndexChanged(int index) {
    if (m_page_busy || index < 0 || index + 1 > m_page_count) return;
    m_page = index + 1;
    clear_tables(m_type == 0);
    set_page_buttons();
    show_page(m_page);
}

void MainWindow::on_comboBox_type_currentIndexChanged(int index) {
    m_type = index;
    clear_tables(false);
    ui->tableWidget->show();
    ui->tableWidget_local->setVisible(index != 0);
}

void MainWindow::on_dateEdit_dateTimeChanged(const QDateTime &dateTime) { m_date = dateTime; }

void MainWindow::slot_Clicked(int row, int) {
    const QString text = cell_text(ui->tableWidget, row);
    if (text.isEmpty()) return;
    if (const int rc = view_picture(text); rc != 0)
        dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(rc));
}

void MainWindow::slot_local_Clicked(int row, int) {
    const QString text = cell_text(ui->tableWidget_local, row);
    if (text.isEmpty()) return;
    if (const int rc = view_picture(text); rc != 0)
        dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(rc));
}

// ---------------------------------------------------------------------------
// Viewer and storage directory

void MainWindow::MQLineEditClicked() {
    ui->lineEdit->setText(dialogs::existing_directory(this, m_text_open_directory, QStringLiteral("D:/AlarmPic")));
}

void MainWindow::QWinActionTimeoutHandle() {
    if (m_viewer) m_viewer->hide();
}

void MainWindow::show_picture(const QImage &image) {
    if (!m_viewer) return;
    m_viewer->set_image(image);
    m_viewer->show();
    m_viewer_timer->stop();
    m_viewer_timer->start(kViewerMs);
}

// ---------------------------------------------------------------------------
// Download

QString MainWindow::type_directory() const {
    if (tool_config::use_chinese()) {
        static const char *const kFixed[] = {"Normal", "Anomalous", "NoMask"};
        return QLatin1String(kFixed[m_type >= 0 && m_type < 3 ? m_type : 0]);
    }
    return ui->comboBox_type->currentText();
}

void MainWindow::ensure_download_dir() {
    QString day = ui->dateEdit->text();
    day.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString dir = ui->lineEdit->text() + QLatin1Char('/') + type_directory() + QLatin1Char('/') + day;
    if (!QDir(dir).exists()) QDir().mkpath(dir);
    m_download_dir = dir;
}

quint64 MainWindow::free_space_mb(const QString &volume) {
    // Without drive letters the volume is the file system that holds the
    // download directory.
    QStorageInfo info(volume);
    if (!info.isValid() || !info.isReady()) {
        qDebug() << "ERROR: Call to GetDiskFreeSpaceEx(" << volume << ") failed.";
        return 0;
    }
    const quint64 mb = quint64(info.bytesAvailable()) >> 20;
    qDebug() << "driver:" << volume << " =" << mb;
    return mb;
}

bool MainWindow::item_checks() {
    if (!m_connected) {
        dialogs::warning(m_text_warning, m_text_network);
        return false;
    }
    if (++m_download_counter >= kDiskCheckEvery) {
        m_download_counter = 0;
        const QString volume = m_download_dir;
        if (!QFileInfo(volume).isDir() || free_space_mb(volume) < kMinFreeMb) {
            dialogs::warning(m_text_warning, m_text_disk);
            return false;
        }
    }
    return true;
}

int MainWindow::fetch_via_device(const QString &address, const QString &file_path) {
    const QString device_path = storage_path::device_path_of(address);
    qDebug() << "vesk download imgurl:" << device_path;
    if (!m_sdk) return -1;
    // The transfer writes into a side file: a broken transfer must not leave a
    // partial picture that later downloads would take as already present.
    const QString part = file_path + QStringLiteral(".part");
    const int rc = m_sdk->download_file(device_path, part);
    if (rc != 0) {
        QFile::remove(part);
        return rc;
    }
    QFile::remove(file_path);
    if (!QFile::rename(part, file_path)) {
        QFile::remove(part);
        return -1;
    }
    return 0;
}

int MainWindow::download_picture(const QString &address, const QString &file_path) {
    if (QFileInfo::exists(file_path)) return 0;
    if (!m_http || address.isEmpty()) return 0;
    QByteArray body;
    bool ok = false;
    const int rc = m_http->http_get(address, &body, &ok, 0);
    if (ok) {
        QBuffer buffer(&body);
        QImageReader reader(&buffer);
        const QByteArray format = reader.format();
        const QImage image = reader.read();
        if (image.isNull()) return rc;
        // A JPEG is kept as the device sent it; anything else becomes one.
        if (format == "jpeg" || format == "jpg")
            write_whole_file(file_path, body);
        else
            image.save(file_path, "JPG", 100);
        return rc;
    }
    return fetch_via_device(address, file_path) == 0 ? 0 : rc;
}

int MainWindow::view_picture(const QString &address) {
    if (!m_http || address.isEmpty()) return 0;
    QByteArray body;
    bool ok = false;
    const int rc = m_http->http_get(address, &body, &ok, 0);
    if (ok) {
        show_picture(QImage::fromData(body));
        return rc;
    }
    ensure_download_dir();
    const QString tmp = m_download_dir + QStringLiteral("/tmp.jpg");
    if (fetch_via_device(address, tmp) != 0) return rc;
    show_picture(QImage(tmp));
    QFile::remove(tmp);
    return 0;
}

void MainWindow::on_button_all_clicked() {
    ui->button_all->setEnabled(false);
    download_all(m_type == 0);
    ui->button_all->setEnabled(true);
}

void MainWindow::on_button_page_clicked() {
    ui->button_page->setEnabled(false);
    download_page(m_type == 0);
    ui->button_page->setEnabled(true);
}

void MainWindow::download_all(bool normal) {
    vesk_client_s *c = client();
    if (!c) return;
    ensure_download_dir();
    const QString dir = m_download_dir;
    const QString address = fixed_text(c->address, sizeof c->address);
    for (int r = 0; r < m_image_number; ++r) {
        if (!item_checks()) return;
        // The link monitor may have released nothing, but a new search could
        // have replaced the result while a fetch ran its event loop.
        const CAPTURE_FACE_ST *e = entry_at(c, r);
        if (!e) return;
        const QString path2 = fixed_text(e->picture2_path, sizeof e->picture2_path);
        const QString url1 = storage_path::picture_url(address, fixed_text(e->picture1_path, sizeof e->picture1_path));
        const QString name1 = storage_path::safe_file_name(url1);
        int rc = name1.isEmpty() ? 0 : download_picture(url1, dir + QLatin1Char('/') + name1);
        if (rc == 0 && !normal) {
            const QString url2 = storage_path::picture_url(address, path2);
            const QString name2 = storage_path::safe_file_name(url2);
            rc = name2.isEmpty() ? 0 : download_picture(url2, dir + QLatin1Char('/') + name2);
        }
        if (rc != 0) {
            dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(rc));
            return;
        }
    }
}

void MainWindow::download_page(bool normal) {
    ensure_download_dir();
    const QString dir = m_download_dir;
    for (QTableWidget *table : {ui->tableWidget, ui->tableWidget_local}) {
        const bool main_table = table == ui->tableWidget;
        if (!main_table && normal) return;
        for (int r = 0; r < table->rowCount(); ++r) {
            if (!item_checks()) return;
            const QString text = cell_text(table, r);
            if (text.isEmpty()) continue;
            const QString name = storage_path::safe_file_name(text);
            if (name.isEmpty()) continue;
            if (const int rc = download_picture(text, dir + QLatin1Char('/') + name); rc != 0) {
                dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(rc));
                if (normal || !main_table) return;
                break;
            }
        }
    }
}

void MainWindow::download_menu(QTableWidget *table, const QPoint &pos, bool from_main) {
    auto *menu = new QMenu(table);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *action = menu->addAction(m_text_download);
    connect(action, &QAction::triggered, this, &MainWindow::slot_download_action);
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
    m_menu_row = -1;
}

void MainWindow::download_row(QTableWidget *table, int row) {
    ensure_download_dir();
    const QString text = cell_text(table, row);
    if (text.isEmpty()) return;
    const QString name = storage_path::safe_file_name(text);
    if (name.isEmpty()) return;
    if (const int rc = download_picture(text, m_download_dir + QLatin1Char('/') + name); rc != 0)
        dialogs::warning(m_text_warning, m_text_network + QStringLiteral(":") + QString::number(rc));
}

void MainWindow::slot_doubleClicked(int row, int) { download_row(ui->tableWidget, row); }

void MainWindow::slot_local_doubleClicked(int row, int) { download_row(ui->tableWidget_local, row); }
