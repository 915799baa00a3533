#ifndef APPSETUPSPINBOX_H
#define APPSETUPSPINBOX_H

#include <QSpinBox>

// Editor of integer setup items.
class AppSetupSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit AppSetupSpinBox(QWidget* parent = nullptr);

public slots:
    // Range changes are silent; the clamped value signals as usual.
    void setMinMaxVal(int min, int max, int val);
};

#endif // APPSETUPSPINBOX_H
