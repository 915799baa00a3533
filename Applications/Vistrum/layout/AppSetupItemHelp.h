#ifndef APPSETUPITEMHELP_H
#define APPSETUPITEMHELP_H

#include <QIcon>
#include <QLabel>
#include <QString>

// The help icon beside a setup item: the help text is its tool tip, and a
// left click shows it at once.
class AppSetupItemHelp : public QLabel
{
    Q_OBJECT

public:
    AppSetupItemHelp(QString help, QWidget* parent = nullptr);

    QIcon icon;
    QString helpText;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showIcon(QIcon::Mode mode);
};

#endif // APPSETUPITEMHELP_H
