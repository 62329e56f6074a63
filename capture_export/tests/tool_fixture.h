// Shared fixture of the export tool's tests: a devsim device on its own
// loopback address with its HTTP picture server, a private storage
// directory, the warning boxes collected instead of shown, and a main window
// logged in to the device.  Real widgets on the offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "QTempSDK.h"
#include "devsim.h"
#include "dialogs.h"
#include "qt_print.h"

namespace tool_test {

constexpr int kLinkWaitMs = 20000;  // the monitor reports the link after about 2 s; generous under load

inline std::vector<uint8_t> file_bytes(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> file_bytes(const QString &p) { return file_bytes(std::filesystem::path(p.toStdString())); }

// One capture entry as the device lists it.
inline CAPTURE_FACE_ST face_entry(const std::string &picture1, const std::string &picture2) {
    CAPTURE_FACE_ST e{};
    std::strncpy(e.picture1_path, picture1.c_str(), sizeof e.picture1_path - 1);
    std::strncpy(e.picture2_path, picture2.c_str(), sizeof e.picture2_path - 1);
    return e;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(storage_.isValid());
        devsim::Config cfg;
        cfg.address = devsim::free_loopback_address();
        cfg.user = "admin";
        cfg.password = "secret7";
        device_ = std::make_unique<devsim::Device>(cfg);
        ASSERT_EQ(device_->start(), 0);
        dialogs::set_warning_hook([this](const QString &, const QString &text) { warnings_.push_back(text); });
    }

    void TearDown() override {
        window_.reset();
        http_.reset();
        device_.reset();
        dialogs::set_warning_hook(nullptr);
        dialogs::set_directory_hook(nullptr);
    }

    // The device's HTTP picture server on its own address, port 80.
    bool start_http() {
        int err = 0;
        http_ = devsim::install_http_pictures(*device_, devsim::kHttpPicturePort, &err);
        return http_ != nullptr;
    }

    QString address() const { return QString::fromStdString(device_->address()); }

    // A main window (it starts the SDK), logged in and told the link is up.
    void open_window(bool login = true) {
        window_ = std::make_unique<MainWindow>();
        g_main_window = window_.get();
        window_->findChild<QLineEdit *>("lineEdit")->setText(storage_.path());
        if (!login) return;
        ASSERT_EQ(window_->login_device(address().toUtf8(), "admin", "secret7"), 0);
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->connected(); }, kLinkWaitMs));
    }

    template <typename T>
    T *widget(const char *name) const {
        T *w = window_->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QString cell(const char *table, int row) const {
        const QTableWidgetItem *item = widget<QTableWidget>(table)->item(row, 0);
        return item ? item->text() : QString();
    }

    int filled_rows(const char *table) const {
        int n = 0;
        for (int r = 0; r < 16; ++r) n += cell(table, r).isEmpty() ? 0 : 1;
        return n;
    }

    // Today's captures of one device search code, in search order.
    std::vector<devsim::CaptureInfo> today_of(int32_t code) const {
        const int32_t today = devsim::local_day_start(std::time(nullptr));
        std::vector<devsim::CaptureInfo> out;
        for (const auto &c : devsim::captures_of(*device_))
            if (c.kind == code && c.time >= today && c.time < today + 86400) out.push_back(c);
        return out;
    }

    // Replaces the device's face search: every search lists these entries.
    void list_entries(std::vector<CAPTURE_FACE_ST> entries) {
        device_->on_command(75, [entries](devsim::Session &, const devsim::Request &) -> devsim::Answer {
            std::vector<uint8_t> a = devsim::answer_words({0, int32_t(entries.size()), 0});
            for (const auto &e : entries) {
                const auto *p = reinterpret_cast<const uint8_t *>(&e);
                a.insert(a.end(), p, p + sizeof e);
            }
            return a;
        });
    }

    // n entries with pictures written into the device's file tree (copies of a real capture's).
    std::vector<CAPTURE_FACE_ST> many_entries(int n) {
        const auto source = devsim::captures_of(*device_).front();
        const auto face = file_bytes(*devsim::store_path(*device_, source.picture1));
        const auto scene = file_bytes(*devsim::store_path(*device_, source.picture2));
        std::vector<CAPTURE_FACE_ST> out;
        for (int i = 0; i < n; ++i) {
            const std::string stem = "/record/sd01/kelvane/data/extra/p" + std::to_string(i);
            for (const auto &[path, bytes] :
                 {std::pair{stem + "_face.jpg", face}, std::pair{stem + "_scene.jpg", scene}}) {
                const auto file = *devsim::store_path(*device_, path);
                std::filesystem::create_directories(file.parent_path());
                std::ofstream(file, std::ios::binary)
                    .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
            }
            out.push_back(face_entry(stem + "_face.jpg", stem + "_scene.jpg"));
        }
        return out;
    }

    // Waits until the window's job (search, view, download) has ended.
    void wait_idle(int ms = 60000) {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->busy(); }, ms));
    }

    void search(int type) {
        widget<QComboBox>("comboBox_type")->setCurrentIndex(type);
        QTest::mouseClick(widget<QPushButton>("button_select"), Qt::LeftButton);
        wait_idle();
    }

    QString day_dir(const QString &type) const {
        return storage_.path() + "/" + type + "/" + widget<QDateEdit>("dateEdit")->text().replace('.', '-');
    }

    QTemporaryDir storage_;
    std::unique_ptr<devsim::Device> device_;
    std::unique_ptr<devsim::HttpPictureServer> http_;
    std::unique_ptr<MainWindow> window_;
    std::vector<QString> warnings_;
};

}  // namespace tool_test
