#include "VX_Ticker.h"

#include <climits>

#include "VX_Qt_int.h"

vx_class VX_Ticker::vx_class_record = VX_CLASS_RECORD("Miscellaneous/Logic", "Ticker", "Ticker", -1, -1);

VX_Ticker::VX_Ticker()
    : VX_QtCFInstance(nullptr)
{
    // Not initialised yet, so the SDK drops this; userInit sends it again.
    int hidden = 1;
    callback(vx_cb_sethidden, &hidden);
}

VX_Ticker::~VX_Ticker() = default;

const char* VX_Ticker::userInit()
{
    if (const char* error = VX_QtCFInstance::userInit())
        return error;

    ticks = new VX_Qt_int(this, QStringLiteral("Ticks"), 0, INT_MIN, INT_MAX, VX_FLAG_NOSAVE_DATA);
    rate = new VX_Qt_int(this, QStringLiteral("Rate (ms)"), 1000, minimumRate, maximumRate, 0);
    increment = new VX_Qt_int(this, QStringLiteral("Increment"), 1, INT_MIN, INT_MAX, 0);

    connect(rate, &VX_QtSetupItem::changed, this, &VX_Ticker::changePolling);
    connect(rate, &VX_QtSetupItem::set, this, &VX_Ticker::changePolling);

    add_cf_source(ticks);
    add_cf_target(ticks);
    add_cf_source(increment);
    add_cf_target(increment);
    add_cf_source(rate);
    add_cf_target(rate);

    int hidden = 1;
    callback(vx_cb_sethidden, &hidden);
    return nullptr;
}

int VX_Ticker::polling()
{
    if (!ticks)
        return 0;
    const int inc = increment->value();
    int t = ticks->value();
    if (inc > 0)
        t = t > INT_MAX - inc ? INT_MAX : t + inc;
    else if (inc < 0)
        t = t < INT_MIN - inc ? INT_MIN : t + inc;
    ticks->setValue(t);
    return qBound(minimumRate, rate->value(), maximumRate);
}

void VX_Ticker::changePolling()
{
    // A link or a stored layout may bring any number: keep the rate in its
    // range, so the host never polls faster than 50 ms.
    const int bounded = qBound(minimumRate, rate->value(), maximumRate);
    if (bounded != rate->value()) {
        rate->setValue(bounded); // comes back here through set()
        return;
    }
    callback(vx_cb_polling);
}

QImage* VX_Ticker::render_qimage(int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    QImage* image = initImage(1, 1);
    if (image)
        image->fill(Qt::transparent);
    return image;
}
