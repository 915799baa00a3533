/*
 * Sends each colour request to the installed handler, or to QColorDialog when none is set; one
 * handler serves the whole process, held without a lock.
 */
#include "AppColorDialog.h"

namespace {
AppColorDialog::Handler g_handler;
}

void AppColorDialog::setHandler(Handler handler)
{
    g_handler = std::move(handler);
}

QColor AppColorDialog::getColor(const QColor& initial, QWidget* parent, const QString& title,
                                QColorDialog::ColorDialogOptions options)
{
    if (g_handler)
        return g_handler({parent, initial, title, options});
    return QColorDialog::getColor(initial, parent, title, options);
}
