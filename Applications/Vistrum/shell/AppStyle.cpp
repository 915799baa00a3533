#include "AppStyle.h"

#include <QGroupBox>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOption>

#include <cmath>

AppStyle::AppStyle(QStyle* base)
    : QProxyStyle(base)
{
}

bool AppStyle::copiesFrames() const
{
    // Only Fusion's frame is known to depend on nothing but what the key
    // below holds; a style derived from it may draw its own.
    const QStyle* base = baseStyle();
    return base && qstrcmp(base->metaObject()->className(), "QFusionStyle") == 0;
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    const QPaintDevice* device = painter ? painter->device() : nullptr;
    const QTransform& transform = painter ? painter->worldTransform() : QTransform();
    // The copy is the same pixels only where it lands on whole pixels, unscaled
    // and blended the ordinary way.
    if (element != PE_FrameGroupBox || !frame || !device || !copiesFrames() || frame->rect.isEmpty()
        || device->devicePixelRatioF() != 1.0 || transform.type() > QTransform::TxTranslate
        || transform.dx() != std::floor(transform.dx()) || transform.dy() != std::floor(transform.dy())
        || painter->opacity() != 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }

    // Fusion's frame looks at the box's title and check box for its top margin.
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const QString key = QStringLiteral("vx-groupbox-%1x%2-%3-%4-%5-%6-%7-%8-%9")
                            .arg(frame->rect.width())
                            .arg(frame->rect.height())
                            .arg(uint(frame->state), 0, 16)
                            .arg(int(frame->direction))
                            .arg(frame->palette.cacheKey())
                            .arg(frame->fontMetrics.height())
                            .arg(QStringLiteral("%1.%2.%3.%4")
                                     .arg(int(frame->features))
                                     .arg(frame->lineWidth)
                                     .arg(frame->midLineWidth)
                                     .arg(int(frame->frameShape)))
                            .arg(box ? QStringLiteral("%1%2%3")
                                           .arg(box->isCheckable() ? 'c' : '-')
                                           .arg(box->title().isEmpty() ? 'e' : 't')
                                           .arg(box->isFlat() ? 'f' : '-')
                                     : QStringLiteral("none"))
                            .arg(int(painter->renderHints()));
    QPixmap copy;
    if (!QPixmapCache::find(key, &copy)) {
        copy = QPixmap(frame->rect.size());
        copy.fill(Qt::transparent);
        QStyleOptionFrame moved(*frame);
        moved.rect.moveTopLeft(QPoint(0, 0));
        QPainter p(&copy);
        p.setRenderHints(painter->renderHints());
        QProxyStyle::drawPrimitive(element, &moved, &p, widget);
        p.end();
        QPixmapCache::insert(key, copy);
        ++framesCopied_;
    }
    painter->drawPixmap(frame->rect.topLeft(), copy);
}
