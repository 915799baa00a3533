#ifndef APPSETUPBUTTON_H
#define APPSETUPBUTTON_H

#include <QPushButton>

// Editor of button setup items: the item hears its presses and releases.
class AppSetupButton : public QPushButton
{
    Q_OBJECT

public:
    explicit AppSetupButton(QWidget* parent = nullptr);

public slots:
    void setButtonText(QString text);
};

#endif // APPSETUPBUTTON_H
