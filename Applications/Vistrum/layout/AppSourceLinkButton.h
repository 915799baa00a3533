#ifndef APPSOURCELINKBUTTON_H
#define APPSOURCELINKBUTTON_H

#include <QString>
#include <QToolButton>

// The link button at the start of a setup item's row: opens the data source
// dialog and shows the item's link state as its icon.
class AppSourceLinkButton : public QToolButton
{
    Q_OBJECT

public:
    explicit AppSourceLinkButton(QWidget* parent = nullptr);

public slots:
    void setIconResource(QString resource);
};

#endif // APPSOURCELINKBUTTON_H
