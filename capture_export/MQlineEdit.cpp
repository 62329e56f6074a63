#include "MQlineEdit.h"

#include <QMouseEvent>

MQlineEdit::MQlineEdit(QWidget *parent) : QLineEdit(parent) {}

void MQlineEdit::mousePressEvent(QMouseEvent *event) {
    // The press is not passed on: a click opens the chooser and leaves the cursor alone.
    if (event->button() == Qt::LeftButton) emit clicked();
}
