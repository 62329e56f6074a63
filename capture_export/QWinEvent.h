// QWinEvent: the event by which the SDK thread reports link changes to the
// main window.  Posted, never sent: the GUI thread handles it in
// MainWindow::event, and Qt's event queue deletes it after delivery.
#pragma once

#include <QEvent>
#include <QImage>

class QWinEvent : public QEvent {
public:
    enum Type {
        EVENT_CONNECTED = QEvent::User + 300,     // the link is up and logged in
        EVENT_DISCONNECTED = QEvent::User + 301,  // the link was lost
    };
    explicit QWinEvent(Type type);
    ~QWinEvent() override;

    // Carried along for compatibility of the event's layout; the tool leaves them empty.
    QImage m_image1;
    QImage m_image2;
};

// Posts event to the main window at normal priority and hands it to Qt's
// queue; without a main window the event is deleted and nothing is posted.
// Any thread.
void post_win_event(QWinEvent *event);
