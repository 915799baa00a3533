/*
 * Turns a wanted size into a plug-in's image and posts it to the GUI twin. A render event reaches
 * handleEvent(), which hands its sizes to eventRender() once setup is done; render() settles the
 * width, then the height, asks the plug-in for an image and fits it to them. The plug-in is
 * reached through the tables of cls, so term() clears cls last and a render after that returns an
 * empty result.
 */
#include "LibInstance.h"

#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "InstanceSize.h"
#include "LibClass.h"
#include "LibLibrary.h"

#include <QDebug>

namespace {

// The wanted size from the GUI side, or an absolute one from a file: never
// more than the size rule allows. Below 1 stays "not fixed".
int boundWanted(int v)
{
    // Only the upper end is bounded: 0 and negative values pass through, since render() tests for
    // W < 1 and H < 1.
    return qMin(v, int(InstanceSize::maxSize));
}

int sizeFor(int units, int mod, int fallback)
{
    return int(InstanceSize::fromRef(units, mod, 0, fallback, 0, fallback));
}

// A side not fixed takes the plug-in's own size, or (below 0: it has none)
// the class default for now; true when the rendered image is to set it.
bool takeNatural(int& size, int& reported, int units, int mod, int natural, int fallback)
{
    // A natural size of 0 still counts as the plug-in's own. With no obj_width, natural is -1: a
    // class default of 24 is reported for now and true returned, and an image 40 wide later turns
    // the reported width into 40.
    const bool fromImage = natural < 0;
    reported = fromImage ? fallback : natural;
    size = sizeFor(units, mod, reported);
    return fromImage;
}

// The plug-in's image copied at once (it may draw into it again). Straight
// alpha becomes premultiplied here, once per image, instead of in every
// frame that draws it.
QImage arrivalCopy(const QImage& drawn)
{
    // Both branches give the result pixels of its own; a plain QImage assignment would go on
    // sharing the plug-in's buffer.
    if (drawn.format() == QImage::Format_ARGB32)
        return drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return drawn.copy();
}

} // namespace

LibInstance::LibInstance(AppId id_, const LibClass& cls_, const QString& name, void* obj_, QObject* parent)
    : LibObject(id_, name, obj_, parent)
    , cls(cls_.record)
    , defaultWidth(cls_.width > 0 ? cls_.width : 24)
    , defaultHeight(cls_.height > 0 ? cls_.height : 24)
{
}

LibInstance::~LibInstance() = default;

vx_object_calltable* LibInstance::lock()
{
    // Null once term() has cleared cls.
    return cls ? const_cast<vx_object_calltable*>(&cls->object_table) : nullptr;
}

void LibInstance::unlock()
{
}

void LibInstance::term()
{
    if (!id.isValid()) {
        qDebug() << "LibInstance::term()" << metaObject()->className() << objectName() << "has no id";
        return;
    }
    // The base class ends first, while obj and cls are still set and lock() still returns the
    // table; only then is the plug-in's object deleted.
    LibObject::term();
    if (cls && cls->instance_table.obj_delete && obj)
        cls->instance_table.obj_delete(obj);
    obj = nullptr;
    cls = nullptr;
}

void LibInstance::deviceChanged(int width, int height, int depth)
{
    LibObject::deviceChanged(width, height, depth);
    requestRender();
}

void LibInstance::requestRender()
{
    // Nothing is drawn here: the sizes to draw at arrive with the EventInstanceRender that
    // handleEvent() takes.
    postToTwin(new EventRequestRender(id), EventRequestRender::priority());
}

LibInstance::Rendered LibInstance::render(int w, int wUnits, int wMod, int h, int hUnits, int hMod)
{
    Rendered out;
    if (AppState* state = AppState::instance())
        state->countRender();
    if (!cls)
        return out;
    const vx_instance_calltable& table = cls->instance_table;

    if (table.obj_prerender)
        table.obj_prerender(obj);

    // With units 4 the modifier replaces the size: wUnits 4 and wMod 300 give 300 whatever w is.
    int W = boundWanted(wUnits == 4 ? wMod : w);
    int H = boundWanted(hUnits == 4 ? hMod : h);
    bool widthFromImage = false;
    bool heightFromImage = false;

    // The width goes first: the plug-in's height may depend on it.
    if (W < 1)
        widthFromImage = takeNatural(W, out.pluginWidth, wUnits, wMod,
                                     table.obj_width ? table.obj_width(obj, H) : -1, defaultWidth);
    // obj_width was given H as wanted, perhaps still below 1; obj_height gets the settled W.
    if (H < 1)
        heightFromImage = takeNatural(H, out.pluginHeight, hUnits, hMod,
                                      table.obj_height ? table.obj_height(obj, W) : -1, defaultHeight);

    QImage image;
    if (table.obj_render_qimage) {
        if (const QImage* drawn = table.obj_render_qimage(obj, W, H)) {
            if (!drawn->isNull())
                image = arrivalCopy(*drawn);
        }
    }
    // The blob is asked for only when the QImage call is absent or gave nothing, and its sign is
    // tested before its length and data are used.
    if (image.isNull() && table.obj_render_blob) {
        const vx_blob* blob = table.obj_render_blob(obj, W, H);
        if (blob && blob->sign == VX_BLOB_SIGN) {
            if (blob->len <= 0 || !image.loadFromData(blob->data, blob->len)) {
                image = QImage();
                const QString library = parent() ? parent()->objectName() : QString();
                qDebug() << library << "image loader failed for" << blob->len << "bytes.";
            }
        }
    }

    // A side taken from the image follows it, a fixed one does not: for a 40 x 20 image with only
    // the height fixed, at 10, pluginWidth becomes 40 and H stays 10, so the image is stretched
    // without keeping its ratio.
    if (!image.isNull()) {
        if (widthFromImage) {
            out.pluginWidth = image.width();
            W = sizeFor(wUnits, wMod, image.width());
        }
        if (heightFromImage) {
            out.pluginHeight = image.height();
            H = sizeFor(hUnits, hMod, image.height());
        }
        if (W != image.width() || H != image.height())
            image = image.scaled(W, H, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // An image decoded from a blob did not pass through arrivalCopy(), so it may still have
        // straight alpha.
        if (image.format() == QImage::Format_ARGB32)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    out.image = image;
    return out;
}

void LibInstance::eventRender(int w, int wUnits, int wMod, int h, int hUnits, int hMod)
{
    const Rendered r = render(w, wUnits, wMod, h, hUnits, hMod);
    // Posted even when the image is null, so the twin gets an answer to each render made.
    postToTwin(new EventInstanceRendered(id, r.image, r.pluginWidth, r.pluginHeight), EventInstanceRendered::priority());
}

bool LibInstance::handleEvent(QEvent* event)
{
    if (LibObject::handleEvent(event))
        return true;
    if (int(event->type()) < int(QEvent::User))
        return false;
    if (event->type() == EventInstanceRender::type()) {
        // A render that comes before setup is done is consumed without drawing or posting.
        if (setupDone) {
            const EventInstanceRender* e = static_cast<EventInstanceRender*>(event);
            eventRender(e->width, e->widthUnits, e->widthMod, e->height, e->heightUnits, e->heightMod);
        }
        return true;
    }
    qWarning() << "LibInstance::event() unhandled user event" << EventBase::typeName(event->type()) << "for"
               << objectName();
    return false;
}
