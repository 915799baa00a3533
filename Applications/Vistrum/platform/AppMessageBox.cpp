/*
 * Puts message boxes to the installed handler or to a real QMessageBox. The four named helpers
 * differ only in the icon they put into the Request and block in show() until there is an answer.
 * ask() returns at once on the real path and delivers the answer through a callback.
 */
#include "AppMessageBox.h"

namespace {
AppMessageBox::Handler g_handler;
}

void AppMessageBox::setHandler(Handler handler)
{
    g_handler = std::move(handler);
}

QMessageBox::StandardButton AppMessageBox::show(const Request& r)
{
    if (g_handler)
        return g_handler(r);
    // The box lives on the stack, as exec() runs a nested event loop and returns only after the
    // choice; other events of the program are still handled meanwhile.
    QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
    box.setDefaultButton(r.defaultButton);
    if (!r.informativeText.isEmpty())
        box.setInformativeText(r.informativeText);
    return QMessageBox::StandardButton(box.exec());
}

void AppMessageBox::ask(const Request& r, std::function<void(QMessageBox::StandardButton)> answered)
{
    // With a handler the callback runs before ask() returns, so callers must not count on it
    // coming later.
    if (g_handler) {
        answered(g_handler(r));
        return;
    }
    // On the heap, because the box has to outlive this call.
    auto* box = new QMessageBox(r.icon, r.title, r.text, r.buttons, r.parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setDefaultButton(r.defaultButton);
    if (!r.informativeText.isEmpty())
        box->setInformativeText(r.informativeText);
    // The deletion on close is deferred to the event loop, so the box is still valid here to look
    // up its button. A click on something other than a standard button gives NoButton.
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
        answered(box->standardButton(box->clickedButton()));
    });
    box->open();
}

QMessageBox::StandardButton AppMessageBox::information(QWidget* parent, const QString& title, const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton)
{
    return show({parent, QMessageBox::Information, title, text, buttons, defaultButton});
}

QMessageBox::StandardButton AppMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return show({parent, QMessageBox::Question, title, text, buttons, defaultButton});
}

QMessageBox::StandardButton AppMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    return show({parent, QMessageBox::Warning, title, text, buttons, defaultButton});
}

QMessageBox::StandardButton AppMessageBox::critical(QWidget* parent, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return show({parent, QMessageBox::Critical, title, text, buttons, defaultButton});
}
