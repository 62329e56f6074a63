// imageshow: the frameless, always-on-top window in which the main window
// shows one fetched picture at its own size for a few seconds.  Esc or a
// click closes it earlier.
#pragma once

#include <QImage>
#include <QWidget>

namespace Ui {
class imageshow;
}

class imageshow : public QWidget {
    Q_OBJECT
public:
    explicit imageshow(QWidget *parent = nullptr);
    ~imageshow() override;

    // Shows image unscaled in the label.
    void set_image(const QImage &image);
    // The label (for the tests' checks of what is shown).
    QPixmap shown_pixmap() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    Ui::imageshow *ui;
};
