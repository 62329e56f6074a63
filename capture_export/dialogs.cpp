/*
 * Each dialog call tries its hook first and opens Qt's own modal dialog only when that hook is
 * empty.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace dialogs {

namespace {
// Plain globals without a lock; a hook stays in force until it is set again.
WarningHook g_warning_hook;
DirectoryHook g_directory_hook;
}  // namespace

void warning(const QString &title, const QString &text) {
    if (g_warning_hook) {
        g_warning_hook(title, text);
        return;
    }
    QMessageBox::warning(nullptr, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
}

QString existing_directory(QWidget *parent, const QString &title, const QString &start) {
    // The hook gets no parent, only the title and the start directory.
    if (g_directory_hook) return g_directory_hook(title, start);
    return QFileDialog::getExistingDirectory(parent, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void set_warning_hook(WarningHook hook) { g_warning_hook = std::move(hook); }
void set_directory_hook(DirectoryHook hook) { g_directory_hook = std::move(hook); }

}  // namespace dialogs
