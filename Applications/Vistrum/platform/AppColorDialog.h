#ifndef APPCOLORDIALOG_H
#define APPCOLORDIALOG_H

#include <QColor>
#include <QColorDialog>
#include <QString>

#include <functional>

class QWidget;

// Every colour picker goes through here, so that tests can choose the colour
// instead of a user. Without a handler the real dialog is shown.
class AppColorDialog
{
public:
    struct Request {
        QWidget* parent;
        QColor initial;
        QString title;
        QColorDialog::ColorDialogOptions options;
    };
    // Returns the chosen colour; an invalid one for a cancelled dialog.
    using Handler = std::function<QColor(const Request&)>;

    // An empty handler restores the real dialog.
    static void setHandler(Handler handler);

    static QColor getColor(const QColor& initial, QWidget* parent, const QString& title,
                           QColorDialog::ColorDialogOptions options);
};

#endif // APPCOLORDIALOG_H
