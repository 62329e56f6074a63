/*
 * Hands link events to Qt's queue; the target is loaded once, so the null check and the post see
 * the same window.
 */
#include "QWinEvent.h"

#include <QCoreApplication>

#include "MainWindow.h"

QWinEvent::QWinEvent(Type type) : QEvent(QEvent::Type(type)) {}

QWinEvent::~QWinEvent() = default;

void post_win_event(QWinEvent *event) {
    MainWindow *target = g_main_window.load();
    if (!event) return;
    if (!target) {
        delete event;
        return;
    }
    QCoreApplication::postEvent(target, event, Qt::NormalEventPriority);
}
