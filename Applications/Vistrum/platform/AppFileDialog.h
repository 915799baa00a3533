#ifndef APPFILEDIALOG_H
#define APPFILEDIALOG_H

#include <QString>

#include <functional>

class QWidget;

// Every file dialog of the shell goes through here, so that tests can choose
// the file instead of a user. Without a handler the real dialog is shown.
class AppFileDialog
{
public:
    enum Mode { Open, Save };
    struct Request {
        QWidget* parent;
        Mode mode;
        QString caption;
        QString dir;
        QString filter;
    };
    // Returns the chosen file path, empty for a cancelled dialog.
    using Handler = std::function<QString(const Request&)>;

    // An empty handler restores the real dialogs.
    static void setHandler(Handler handler);

    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);

private:
    static QString show(const Request& request);
};

#endif // APPFILEDIALOG_H
