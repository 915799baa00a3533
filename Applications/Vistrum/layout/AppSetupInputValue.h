#ifndef APPSETUPINPUTVALUE_H
#define APPSETUPINPUTVALUE_H

#include <QWidget>

class QLineEdit;
class QToolButton;

// Editor of input-value setup items: shows the chosen input and opens the
// capture dialog.
class AppSetupInputValue : public QWidget
{
    Q_OBJECT

public:
    explicit AppSetupInputValue(QWidget* parent = nullptr);

    QLineEdit* lineEdit;   // display only, disabled for good
    QToolButton* pickButton;

signals:
    void inputChosen(QString text, QString control, int data);

public slots:
    // Only the pick button follows.
    void setEnabled(bool b);
    void setText(QString s);
    void selectValue();
};

#endif // APPSETUPINPUTVALUE_H
