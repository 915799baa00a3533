#include "AppPageFlow.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

AppPageFlow::AppPageFlow(QScrollArea* area, Arrangement arrangement)
    : QObject(area)
    , area_(area)
    , arrangement_(std::move(arrangement))
{
    area_->installEventFilter(this);
    content_ = area_->widget();
    if (content_)
        content_->installEventFilter(this);
    update();
}

bool AppPageFlow::eventFilter(QObject* watched, QEvent* event)
{
    // A new size of the area, or new least sizes of what it holds. The
    // type first: the events of the area's own end come while it is no
    // longer a scroll area.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Resize && watched == area_) || (type == QEvent::LayoutRequest && watched == content_))
        update();
    return QObject::eventFilter(watched, event);
}

void AppPageFlow::update()
{
    if (updating_)
        return;
    updating_ = true;
    QStyle* look = area_->style();
    const int spacing = look->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, area_)
                            ? look->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, area_)
                            : 0;
    // Room for the bar up and down is kept wherever it may show, so that
    // its coming and going never changes the arrangement.
    const int frame = 2 * area_->frameWidth();
    const int bar = area_->verticalScrollBar()->sizeHint().width() + spacing;
    const bool wideFits = arrangement_.wideHeight && arrangement_.wideHeight() <= area_->height() - frame;
    const int choice = arrangement_.choose(area_->width() - frame - (wideFits ? 0 : bar));
    if (arrangement_.arranged)
        current_ = arrangement_.arranged();
    if (choice != current_) {
        current_ = choice;
        arrangement_.arrange(choice);
    }
    area_->setMinimumWidth(arrangement_.narrowWidth() + frame + bar);
    updating_ = false;
}
