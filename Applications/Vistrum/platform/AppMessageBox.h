#ifndef APPMESSAGEBOX_H
#define APPMESSAGEBOX_H

#include <QMessageBox>
#include <QString>

#include <functional>

// Every message box of the shell goes through here, so that tests can answer
// them instead of a user. Without a handler the real modal box is shown.
class AppMessageBox
{
public:
    struct Request {
        QWidget* parent;
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QString informativeText = QString();
    };
    using Handler = std::function<QMessageBox::StandardButton(const Request&)>;

    // An empty handler restores the real boxes.
    static void setHandler(Handler handler);

    static QMessageBox::StandardButton show(const Request& request);
    // The box without a loop of its own: answered is called with the button
    // once the user has chosen (at once when a handler answers). The box is
    // window-modal to its parent and deletes itself.
    static void ask(const Request& request, std::function<void(QMessageBox::StandardButton)> answered);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
};

#endif // APPMESSAGEBOX_H
