#ifndef APPSETUPINPUTPICKER_H
#define APPSETUPINPUTPICKER_H

#include <QWidget>

class QLineEdit;
class QToolButton;

// What both input editors share: the chosen input shown, and the capture
// dialog behind the pick button.
class AppSetupInputPicker : public QWidget
{
    Q_OBJECT

public:
    explicit AppSetupInputPicker(QWidget* parent = nullptr);

    QLineEdit* lineEdit;   // display only, disabled for good
    QToolButton* pickButton;

signals:
    void inputChosen(QString text, QString control, int data);

public slots:
    // Only the pick button follows.
    void setEnabled(bool b);
    void setText(QString s);

protected:
    // Runs the capture dialog and emits what was chosen.
    void pick();
};

#endif // APPSETUPINPUTPICKER_H
