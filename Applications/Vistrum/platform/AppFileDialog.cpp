/*
 * Both getters pack their arguments into a Request and hand it to show(), which asks the installed
 * handler first and falls back to Qt's static dialogs.
 */
#include "AppFileDialog.h"

#include <QFileDialog>

namespace {
AppFileDialog::Handler g_handler;
}

void AppFileDialog::setHandler(Handler handler)
{
    g_handler = std::move(handler);
}

QString AppFileDialog::show(const Request& r)
{
    if (g_handler)
        return g_handler(r);
    // A handler reads the mode from the request itself; on the real path anything but Open ends in
    // the save dialog.
    if (r.mode == Open)
        return QFileDialog::getOpenFileName(r.parent, r.caption, r.dir, r.filter);
    return QFileDialog::getSaveFileName(r.parent, r.caption, r.dir, r.filter);
}

QString AppFileDialog::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter)
{
    return show({parent, Open, caption, dir, filter});
}

QString AppFileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter)
{
    return show({parent, Save, caption, dir, filter});
}
