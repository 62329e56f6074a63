// MQlineEdit: the line edit holding the storage directory; a left click asks
// for a directory chooser instead of moving the cursor.
#pragma once

#include <QLineEdit>

class MQlineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit MQlineEdit(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
