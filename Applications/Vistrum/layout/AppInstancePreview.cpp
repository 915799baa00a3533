#include "AppInstancePreview.h"

AppInstancePreview::AppInstancePreview(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
}

void AppInstancePreview::term()
{
}

void AppInstancePreview::previewClass(QString)
{
}

void AppInstancePreview::recalcPixmap()
{
}
