#ifndef APPSETUPINPUTSTATE_H
#define APPSETUPINPUTSTATE_H

#include <QWidget>

class QLineEdit;
class QToolButton;

// Editor of input-state setup items: shows the chosen input and opens the
// capture dialog.
class AppSetupInputState : public QWidget
{
    Q_OBJECT

public:
    explicit AppSetupInputState(QWidget* parent = nullptr);

    QLineEdit* lineEdit;   // display only, disabled for good
    QToolButton* pickButton;

signals:
    void inputChosen(QString text, QString control, int data);

public slots:
    // Only the pick button follows.
    void setEnabled(bool b);
    void setText(QString s);
    void selectState();
};

#endif // APPSETUPINPUTSTATE_H
