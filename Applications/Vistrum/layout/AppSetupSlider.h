#ifndef APPSETUPSLIDER_H
#define APPSETUPSLIDER_H

#include <QSlider>

// Editor of slider setup items (horizontal).
class AppSetupSlider : public QSlider
{
    Q_OBJECT

public:
    explicit AppSetupSlider(QWidget* parent = nullptr);

public slots:
    // Range changes are silent; the clamped value signals as usual.
    void setMinMaxVal(int min, int max, int val);
};

#endif // APPSETUPSLIDER_H
