#ifndef APPSETUPPROGRESSBAR_H
#define APPSETUPPROGRESSBAR_H

#include <QProgressBar>

// Editor of progress setup items.
class AppSetupProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit AppSetupProgressBar(QWidget* parent = nullptr);

public slots:
    // Range changes are silent; the clamped value signals as usual.
    void setMinMaxVal(int min, int max, int val);
};

#endif // APPSETUPPROGRESSBAR_H
