#include "AppGraphicsView.h"

AppGraphicsView::AppGraphicsView(QWidget* parent)
    : QGraphicsView(parent)
{
}
