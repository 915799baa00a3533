#include "AppStyle.h"

#include <QGroupBox>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleOption>

#include <cmath>
#include <initializer_list>

namespace {

// Boxes of this many sizes and looks at most are kept; then they start afresh.
const int MaxFrames = 64;

} // namespace

bool AppStyle::FrameKey::operator==(const FrameKey& o) const
{
    return size == o.size && state == o.state && direction == o.direction && palette == o.palette
        && fontHeight == o.fontHeight && features == o.features && lineWidth == o.lineWidth
        && midLineWidth == o.midLineWidth && shape == o.shape && box == o.box && hints == o.hints;
}

uint qHash(const AppStyle::FrameKey& key, uint seed)
{
    uint h = seed;
    for (qint64 v : {qint64(key.size.width()), qint64(key.size.height()), qint64(key.state), qint64(key.direction),
                     key.palette, qint64(key.fontHeight), qint64(key.features), qint64(key.lineWidth),
                     qint64(key.midLineWidth), qint64(key.shape), qint64(key.box), qint64(key.hints)})
        h ^= ::qHash(v) + 0x9e3779b9u + (h << 6) + (h >> 2);
    return h;
}

AppStyle::AppStyle(QStyle* base)
    : QProxyStyle(base)
{
}

bool AppStyle::copiesFrames() const
{
    // Only Fusion's frame is known to depend on nothing but what the key
    // holds; a style derived from it may draw its own.
    const QStyle* base = baseStyle();
    if (base != checkedBase_) {
        checkedBase_ = base;
        baseIsFusion_ = base && qstrcmp(base->metaObject()->className(), "QFusionStyle") == 0;
        frames_.clear();
    }
    return baseIsFusion_;
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    const auto* frame = element == PE_FrameGroupBox ? qstyleoption_cast<const QStyleOptionFrame*>(option) : nullptr;
    const QPaintDevice* device = painter ? painter->device() : nullptr;
    // The copy is the same pixels only where it lands on whole pixels, unscaled
    // and blended the ordinary way.
    if (!frame || !device || frame->rect.isEmpty() || !copiesFrames() || device->devicePixelRatioF() != 1.0
        || painter->opacity() != 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || painter->worldTransform().type() > QTransform::TxTranslate
        || painter->worldTransform().dx() != std::floor(painter->worldTransform().dx())
        || painter->worldTransform().dy() != std::floor(painter->worldTransform().dy())) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }

    // Fusion's frame looks at the box's title and check box for its top margin.
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const FrameKey key{frame->rect.size(),
                       uint(frame->state),
                       int(frame->direction),
                       frame->palette.cacheKey(),
                       frame->fontMetrics.height(),
                       int(frame->features),
                       frame->lineWidth,
                       frame->midLineWidth,
                       int(frame->frameShape),
                       box ? (box->isCheckable() ? 1 : 0) | (box->title().isEmpty() ? 0 : 2) | (box->isFlat() ? 4 : 0)
                           : -1,
                       int(painter->renderHints())};
    auto it = frames_.constFind(key);
    if (it == frames_.constEnd()) {
        QPixmap copy(frame->rect.size());
        copy.fill(Qt::transparent);
        QStyleOptionFrame moved(*frame);
        moved.rect.moveTopLeft(QPoint(0, 0));
        QPainter p(&copy);
        p.setRenderHints(painter->renderHints());
        QProxyStyle::drawPrimitive(element, &moved, &p, widget);
        p.end();
        if (frames_.size() >= MaxFrames)
            frames_.clear();
        it = frames_.insert(key, copy);
        ++framesCopied_;
    }
    painter->drawPixmap(frame->rect.topLeft(), it.value());
}
