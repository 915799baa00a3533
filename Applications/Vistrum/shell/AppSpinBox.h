#ifndef APPSPINBOX_H
#define APPSPINBOX_H

#include <QSpinBox>

// A spin box whose arrow steps are only reported: the receiver decides what a
// step means (move, raise, lower) and writes the value itself if it wants to.
class AppSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit AppSpinBox(QWidget* parent = nullptr);

    void stepBy(int steps) override;

signals:
    void stepping(int steps);
};

#endif // APPSPINBOX_H
