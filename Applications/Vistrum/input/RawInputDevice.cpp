/*
 * Supplies what devices have in common: the text of their kind and id, and the delivery of their
 * input. A derived class decodes its input and calls postInput, which builds the control's id from
 * devid, item and flags and hands an event to the AppRawInput model.
 */
#include "RawInputDevice.h"

#include <QCoreApplication>
#include <QThread>

#include "AppRawInput.h"
#include "EventRawInput.h"
#include "vx_api5plugin.h"

RawInputDevice::~RawInputDevice() = default;

QString RawInputDevice::controlName(int item, int, int) const
{
    return QString::number(item);
}

bool RawInputDevice::setMonitored(bool)
{
    return false;
}

QString RawInputDevice::typeName() const
{
    QString text;
    if (isVirtual)
        text = QCoreApplication::translate("QObject", "Virtual ");
    switch (type) {
    case Keyboard:
        text += QCoreApplication::translate("QObject", "Keyboard");
        break;
    case Mouse:
        text += QCoreApplication::translate("QObject", "Mouse");
        break;
    case Joystick:
        text += QCoreApplication::translate("QObject", "Joystick");
        break;
    case Device:
        text += QCoreApplication::translate("QObject", "Device");
        break;
    default:
        break;
    }
    return text;
}

QString RawInputDevice::devidText(const QByteArray& devid)
{
    const int zero = devid.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? devid : devid.left(zero));
}

QString RawInputDevice::controlId(const QByteArray& devid, int item, int flags)
{
    // Negative items are written as sign and magnitude, -16 as "-10". The widening to qint64 comes
    // before the negation because the smallest int has no positive counterpart.
    const QString number = item < 0 ? QLatin1Char('-') + QString::number(-qint64(item), 16)
                                    : QString::number(item, 16);
    return devidText(devid) + ((flags & VX_RAWINPUT_BUTTON) ? QLatin1Char('.') : QLatin1Char('/')) + number;
}

QByteArray RawInputDevice::makeDevid(quint32 vendor, quint32 product, quint32 version, quint32 usagePage,
                                     quint32 usage)
{
    // Four digits are a minimum, not a cut: 0x46D gives "046d", 0x12345 stays "12345".
    auto hex = [](quint32 v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')); };
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(hex(vendor), hex(product), hex(version), hex(usagePage), hex(usage))
        .toUtf8();
}

void RawInputDevice::postInput(int item, int val, int flags) const
{
    AppRawInput* model = AppRawInput::instance();
    if (!model)
        return;
    const QString control = controlId(devid, item, flags);
    if (QThread::currentThread() == model->thread()) {
        // On the model's own thread the event can live on the stack, as it is handled before the
        // call returns.
        EventRawInput event(0, devid, control, item, val, flags);
        model->dispatchRawInput(&event);
        return;
    }
    // postEvent takes ownership and deletes the event after delivery, so this one must come from
    // the heap.
    QCoreApplication::postEvent(model, new EventRawInput(0, devid, control, item, val, flags),
                                EventRawInput::priority());
}
