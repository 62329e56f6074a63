// The tool's modal dialogs behind one seam: the warning boxes and the
// directory chooser.  Tests replace them with hooks so that no dialog blocks;
// the program uses Qt's own.  GUI thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace dialogs {

// QMessageBox::warning without parent, buttons Yes and No, Yes the default;
// the answer is not used.
void warning(const QString &title, const QString &text);
// QFileDialog::getExistingDirectory (ShowDirsOnly, DontResolveSymlinks);
// the empty string when cancelled.
QString existing_directory(QWidget *parent, const QString &title, const QString &start);

using WarningHook = std::function<void(const QString &title, const QString &text)>;
using DirectoryHook = std::function<QString(const QString &title, const QString &start)>;
// Null hooks restore Qt's dialogs.
void set_warning_hook(WarningHook hook);
void set_directory_hook(DirectoryHook hook);

}  // namespace dialogs
