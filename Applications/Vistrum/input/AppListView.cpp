/*
 * Adds two things to QListView: a text painted where rows are missing, and a signal when the
 * current index changes. Both overrides let the base class work first.
 */
#include "AppListView.h"

#include <QPainter>

AppListView::AppListView(QWidget* parent)
    : QListView(parent)
{
}

void AppListView::setEmptyText(const QString& text)
{
    if (text == emptyText_)
        return;
    emptyText_ = text;
    // The text is painted on the viewport, so that is the widget to repaint.
    viewport()->update();
}

bool AppListView::showsEmptyText() const
{
    // A view without a model counts as empty.
    return !emptyText_.isEmpty() && (!model() || model()->rowCount(rootIndex()) == 0);
}

void AppListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (!showsEmptyText())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const int margin = fontMetrics().height() / 2;
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
}

void AppListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    emit currentIndexChanged(current);
}
