/*
 * Shows a picture in the label of the generated form; Esc and a click only hide the widget, so the
 * same object can be shown again.
 */
#include "imageshow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>

#include "ui_imageshow.h"

imageshow::imageshow(QWidget *parent) : QWidget(parent), ui(new Ui::imageshow) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
}

imageshow::~imageshow() { delete ui; }

void imageshow::set_image(const QImage &image) { ui->imgshow->setPixmap(QPixmap::fromImage(image)); }

QPixmap imageshow::shown_pixmap() const { return ui->imgshow->pixmap(Qt::ReturnByValue); }

void imageshow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    // Other keys keep QWidget's default handling, which passes them on to a parent.
    QWidget::keyPressEvent(event);
}

void imageshow::mousePressEvent(QMouseEvent *) { hide(); }
