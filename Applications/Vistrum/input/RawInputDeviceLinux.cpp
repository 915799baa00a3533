/*
 * Turns raw input records into changes of named controls. The constructor fixes a device's type,
 * name and id from its node and, for hidraw, from one collection of the report descriptor.
 * processHidRead brings a hidraw read into record form and hands it to process, which picks a
 * fixed Logitech layout, the descriptor-driven button and value code, or the keyboard and mouse
 * code. HID reports tell states, not events, so their decoders remember the last state and post
 * only differences; that state may be replaced only after the comparison.
 */
#include "RawInputDeviceLinux.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <array>
#include <limits>

#include "RawInputEngineLinux.h"
#include "RawInputKeyTable.h"
#include "vx_api5plugin.h"

namespace {

constexpr int Logitech = 0x046D;
// Start value of each lastValues entry, far below any 32-bit field value, so that the first
// reading counts as a change even when it is 0.
constexpr qint64 NoValue = std::numeric_limits<qint64>::min();

// Report layouts: the item of each bit, bit 0 first; 0 gives nothing.
const int layoutG15v2[][8] = {
    {1, 2, 3, 4, 5, 6, 30, 31},
    {24, 26, 27, 28, 29, 32, 33, 25},
};
// One row for each of the report's bytes 1 to 8. The numbered keys run diagonally: item 1 is bit 0
// of the first row, item 2 bit 1 of the second.
const int layoutG15v1[][8] = {
    {1, 0, 13, 0, 0, 0, 0, 24},
    {7, 2, 0, 14, 0, 0, 0, 26},
    {0, 8, 3, 0, 15, 0, 0, 27},
    {0, 0, 9, 4, 0, 16, 0, 28},
    {0, 0, 0, 10, 5, 0, 17, 29},
    {30, 0, 0, 0, 11, 6, 0, 0},
    {0, 31, 0, 0, 0, 12, 33, 0},
    {0, 0, 32, 0, 0, 0, 18, 25},
};
// Rows for bytes 1 to 3; of the last byte only bit 3 counts.
const int layoutG19[][8] = {
    {1, 2, 3, 4, 5, 6, 7, 8},
    {9, 10, 11, 12, 30, 31, 32, 33},
    {0, 0, 0, 24, 0, 0, 0, 0},
};
// Rows for bytes 3 to 7, since bytes 1 and 2 carry the stick's axes. Item 24 is bit 7 of byte 5,
// the bit process_G13 treats apart on the first report.
const int layoutG13[][8] = {
    {1, 2, 3, 4, 5, 6, 7, 8},
    {9, 10, 11, 12, 13, 14, 15, 16},
    {17, 18, 19, 20, 21, 22, 0, 24},
    {25, 26, 27, 28, 29, 30, 31, 32},
    {33, 34, 35, 36, 0, 0, 0, 0},
};

// One name rule of identify, which takes the first row that fits. The usage is compared only when
// usagePage is not -1.
struct NameRow
{
    int product;
    int usagePage; // -1: any collection
    int usage;
    const char* name;
    int buttons; // -1: as set
    int values;
};

// A Logitech product without a fitting row, such as 0xC225, gets "Logitech" and its type as name.
const NameRow logitechDeviceNames[] = {
    {0xC21C, -1, -1, "Logitech G13", 35, 2},
    {0xC221, 0xFF00, 1, "Logitech G15v1 windows key switch", -1, 1},
    {0xC221, 0x000C, 1, "Logitech G15v1 media keys", -1, -1},
    {0xC221, 0x0001, 6, "Logitech G15v1 keyboard", -1, -1},
    {0xC222, 0xFF00, 0, "Logitech G15v1 special keys", 28, 0},
    {0xC226, 0xFF00, 1, "Logitech G15v2 windows key switch", -1, 1},
    {0xC226, 0x000C, 1, "Logitech G15v2 media keys", -1, -1},
    {0xC226, 0x0001, 6, "Logitech G15v2 keyboard", -1, -1},
    {0xC227, 0xFF00, 0, "Logitech G15v2 special keys", 16, 0},
    {0xC228, 0xFF00, 1, "Logitech G19 windows key switch", -1, 1},
    {0xC228, 0x000C, 1, "Logitech G19 media keys", -1, -1},
    {0xC228, 0x0001, 6, "Logitech G19 keyboard", -1, -1},
    {0xC229, 0xFF00, 0, "Logitech G19 special keys", 17, 0},
};

QString hex(qint64 value, int digits)
{
    // The cast shows a negative value as its 32-bit pattern, -1 as "ffffffff"; digits is only the
    // minimum width.
    return QStringLiteral("%1").arg(quint32(value), digits, 16, QLatin1Char('0'));
}

int baseFlags(int type)
{
    switch (type) {
    case RawInputDevice::Joystick:
        return VX_RAWINPUT_JOYSTICK;
    case RawInputDevice::Mouse:
        return VX_RAWINPUT_MOUSE;
    case RawInputDevice::Keyboard:
        return VX_RAWINPUT_KEYBOARD;
    // A device of no special kind adds no kind flag, so controlName ends at its last, numeric form
    // for it.
    default:
        return 0;
    }
}

// The consumer control collection's keys.
QString mediaKeyName(int item)
{
    // process_Buttons posts the full usage with the page in the upper half; the mask makes
    // 0x000C00E9 into 0xE9.
    switch (item & 0xFFFF) {
    case 0xB5:
        return QCoreApplication::translate("QObject", "Next Track");
    case 0xB6:
        return QCoreApplication::translate("QObject", "Previous Track");
    case 0xB7:
        return QCoreApplication::translate("QObject", "Stop");
    case 0xCD:
        return QCoreApplication::translate("QObject", "Pause/Play");
    case 0xE2:
        return QCoreApplication::translate("QObject", "Mute");
    case 0xE9:
        return QCoreApplication::translate("QObject", "Volume Up");
    case 0xEA:
        return QCoreApplication::translate("QObject", "Volume Down");
    default:
        return QStringLiteral("MEDIA:%1").arg(hex(item, 4));
    }
}

// The vendor buttons of Logitech's gaming keyboards.
QString logitechButtonName(int item)
{
    // The items are those of the layout tables, not HID usages; 23 occurs in none of them.
    if (item >= 1 && item <= 22)
        return QStringLiteral("G%1").arg(item);
    switch (item) {
    case 24:
        return QStringLiteral("Backlight");
    case 25:
        return QStringLiteral("LCD Select");
    case 26: case 27: case 28: case 29:
        return QStringLiteral("Softbutton %1").arg(item - 25);
    case 30:
        return QStringLiteral("M1");
    case 31:
        return QStringLiteral("M2");
    case 32:
        return QStringLiteral("M3");
    case 33:
        return QStringLiteral("MR");
    case 34: case 35: case 36:
        return QStringLiteral("Stick %1").arg(item - 33);
    default:
        return QStringLiteral("LogitechButton:%1").arg(item);
    }
}

QString mouseControlName(int item, int flags)
{
    if (flags & VX_RAWINPUT_BUTTON)
        return QString::number(item);
    // processMouse sets the UP flag for negative movement, so the direction in the name comes from
    // the flag, not from the value.
    const bool negative = flags & VX_RAWINPUT_UP;
    switch (item) {
    case 0:
        return negative ? QStringLiteral("X-") : QStringLiteral("X+");
    case 1:
        return negative ? QStringLiteral("Y-") : QStringLiteral("Y+");
    case 2:
        return negative ? QStringLiteral("W-") : QStringLiteral("W+");
    default:
        return QStringLiteral("MouseValue:%1").arg(hex(item, 4));
    }
}

QString joystickControlName(int item, int flags)
{
    if (flags & VX_RAWINPUT_BUTTON)
        return QString::number(item & 0xFFFF);
    // The item is a full usage: 0x10030 splits into page 1 and usage 0x30, which gives "X". The
    // G13's stick is posted in this form too.
    const int page = (quint32(item) >> 16) & 0xFFFF;
    const int u = item & 0xFFFF;
    static const char* const desktop[] = {"X", "Y", "Z", "RX", "RY", "RZ", "Slider", "Dial", "Wheel", "Hatswitch"};
    if (page == 1 && u >= 0x30 && u <= 0x39)
        return QString::fromLatin1(desktop[u - 0x30]);
    if (page == 2 && u == 0xBA)
        return QStringLiteral("Rudder");
    if (page == 2 && u == 0xBB)
        return QStringLiteral("Throttle");
    if (page == 5 && u == 0x24)
        return QStringLiteral("Right/Left");
    if (page == 5 && u == 0x26)
        return QStringLiteral("Up/Down");
    return QStringLiteral("JoystickValue:%1").arg(hex(item, 8));
}


} // namespace

// For a hidraw node, collection is an index into the descriptor's collections. An index out of
// range leaves hasCaps as it is, and without caps processHidRead drops what is read.
RawInputDeviceLinux::RawInputDeviceLinux(RawInputEngine* engine_, const RawInputDeviceInfo& info_,
                                         const HidDescriptor& descriptor, int collection)
    : info(info_)
{
    engine = engine_;
    devid = info.path;
    // Cut to 16 bits, so that each id fills exactly four hex digits in devid.
    vendorId = info.vendorId & 0xFFFF;
    productId = info.productId & 0xFFFF;

    int version = 0;
    if (info.node == RawInputDeviceInfo::Evdev) {
        // Keyboards and mice report no collection of their own.
        type = info.type == Mouse ? Mouse : Keyboard;
        // The HID usages of a keyboard (6) and a mouse (2) on page 1 stand in, so that evdev
        // devices get a devid of the same form as hidraw ones.
        usagePage = 1;
        usage = type == Keyboard ? 6 : 2;
        buttons = info.keys;
        values = type == Mouse ? 2 : 0;
    } else {
        version = info.version & 0xFFFF;
        if (collection >= 0 && collection < descriptor.collections.size()) {
            caps = descriptor.collections.at(collection);
            hasCaps = true;
            numbered = descriptor.numbered;
            usagePage = caps.usagePage;
            usage = caps.usage;
            buttons = caps.buttonCount;
            values = caps.valueCount;
            // One slot for each element of each value field: fields with report counts 2 and 3
            // give five slots. process_Values walks the fields in the same order to find a slot
            // again.
            int count = 0;
            for (const HidDescriptor::Field& f : qAsConst(caps.inputs)) {
                if (!f.isButton())
                    count += f.reportCount;
            }
            lastValues.fill(NoValue, count);
        }
        type = Device;
        // Page 1 is the generic desktop page: 4 and 5 are joystick and gamepad, 6 and 7 keyboard
        // and keypad. The consumer control collection (page 0x0C, usage 1) counts as a keyboard as
        // well.
        if (usagePage == 1 && (usage == 4 || usage == 5))
            type = Joystick;
        else if (usagePage == 1 && usage == 2)
            type = Mouse;
        else if (usagePage == 1 && (usage == 6 || usage == 7))
            type = Keyboard;
        else if (usagePage == 0x0C && usage == 1)
            type = Keyboard;
    }

    // Needs type, usages and counts in place: it selects rows by usage, may build the name from
    // the type and may replace the counts.
    identify();
    // Replaces the node path set at the start. The id holds only ids and usages, so it does not
    // depend on the node the device was given, and two equal devices share it.
    devid = makeDevid(quint32(vendorId), quint32(productId), quint32(version), quint32(usagePage), quint32(usage));
}

RawInputDeviceLinux::~RawInputDeviceLinux() = default;

bool RawInputDeviceLinux::setMonitored(bool on)
{
    // The engine's thread reads the flag for every record, under the lock.
    if (auto* host = dynamic_cast<RawInputEngineLinux*>(engine)) {
        host->setMonitored(this, on);
    } else if (engine) {
        // Any other engine's mutex is taken here; a RawInputEngineLinux is handed the change
        // instead, and a device without an engine sets its flag without a lock.
        QMutexLocker locker(&engine->mutex);
        monitored = on;
    } else {
        monitored = on;
    }
    return true;
}

void RawInputDeviceLinux::identify()
{
    isVirtual = vendorId == 0 && productId == 0;
    if (vendorId == Logitech) {
        for (const NameRow& row : logitechDeviceNames) {
            if (row.product != productId)
                continue;
            // One product shows several collections, so most rows must also fit the usage page and
            // usage; the G13 row fits any collection.
            if (row.usagePage >= 0 && (row.usagePage != usagePage || row.usage != usage))
                continue;
            name = QString::fromLatin1(row.name);
            // -1 in the row keeps the count from the descriptor or the node.
            if (row.buttons >= 0)
                buttons = row.buttons;
            if (row.values >= 0)
                values = row.values;
            return;
        }
        name = QStringLiteral("Logitech %1").arg(typeName());
        return;
    }
    if (!info.name.isEmpty())
        name = info.name;
}

QString RawInputDeviceLinux::controlName(int item, int, int flags) const
{
    // Must come before the flag tests: this collection's type is Keyboard, so its events bear the
    // keyboard flag and would be looked up in the key table.
    if (usagePage == 0x000C && usage == 0x0001)
        return mediaKeyName(item);
    // postBits sets the OEM flag, which marks an item as a layout number rather than a usage.
    if (vendorId == Logitech && (flags & VX_RAWINPUT_OEM) && (flags & VX_RAWINPUT_BUTTON))
        return logitechButtonName(item);
    if (vendorId == Logitech && usagePage == 0xFF00 && usage == 1
        && (productId == 0xC221 || productId == 0xC226 || productId == 0xC228))
        return QStringLiteral("GamingMode");
    if (flags & VX_RAWINPUT_MOUSE)
        return mouseControlName(item, flags);
    if (flags & VX_RAWINPUT_KEYBOARD) {
        if (flags & VX_RAWINPUT_BUTTON) {
            // The key table may have no name for an item; the item in hex then serves as one.
            const QString key = RawInputKeyTable::keyName(item);
            return key.isEmpty() ? QString::number(quint32(item), 16) : key;
        }
        return QStringLiteral("KeyboardValue:%1").arg(hex(item, 4));
    }
    if (flags & VX_RAWINPUT_JOYSTICK)
        return joystickControlName(item, flags);
    return QStringLiteral("%1:%2:%3").arg(hex(usagePage, 4), hex(usage, 4), hex(item, 4));
}

void RawInputDeviceLinux::process(const RawInputRecord& input)
{
    // Dropped before decoding, so an unmonitored device's input changes none of the stored state
    // here.
    if (!monitored)
        return;
    if (input.type == RawInputRecord::Hid) {
        // Every report of the record, each on its own.
        const int size = input.reportSize;
        if (size <= 0)
            return;
        // Limited by the bytes present: 20 bytes at size 8 give two reports, and the last four
        // bytes are ignored.
        const int count = qMin(input.reportCount, input.reports.size() / size);
        for (int i = 0; i < count; ++i) {
            RawInputRecord one = input;
            one.reportCount = 1;
            one.reports = input.reports.mid(i * size, size);
            // For these products the continue goes on to the next report, so that a report decoded
            // by its fixed layout is not posted a second time by the general code below.
            if (vendorId == Logitech) {
                switch (productId) {
                case 0xC21C:
                    process_G13(one);
                    continue;
                case 0xC222:
                    process_G15v1(one);
                    continue;
                case 0xC225:
                    process_G11(one);
                    continue;
                case 0xC227:
                    process_G15v2(one);
                    continue;
                case 0xC229:
                    process_G19(one);
                    continue;
                default:
                    break;
                }
            }
            process_Buttons(one.reports);
            process_Values(one.reports);
        }
        return;
    }
    if (vendorId == Logitech
        && (productId == 0xC21C || productId == 0xC222 || productId == 0xC225 || productId == 0xC227
            || productId == 0xC229)) {
        return; // their keyboards' and mice's input comes through other collections
    }
    if (input.type == RawInputRecord::Keyboard)
        processKeyboard(input);
    else if (input.type == RawInputRecord::Mouse)
        processMouse(input);
}

void RawInputDeviceLinux::processKeyboard(const RawInputRecord& input)
{
    if (input.virtualKey == 0xFF)
        return;
    // The scan code lies above the virtual key: 0x1E and 0x41 give 0x1E0041. A key with an E0 or
    // E1 prefix also gets bit 24, which keeps apart keys that share both codes, such as Enter and
    // the keypad's Enter.
    int item = (input.makeCode & 0xFF) << 16 | input.virtualKey;
    if (input.keyFlags & (RawInputRecord::KeyE0 | RawInputRecord::KeyE1))
        item |= 0x01000000;
    if (input.keyFlags & RawInputRecord::KeyBreak)
        postInput(item, 0, VX_RAWINPUT_KEYBOARD | VX_RAWINPUT_UP | VX_RAWINPUT_BUTTON);
    else
        postInput(item, 0xFFFF, VX_RAWINPUT_KEYBOARD | VX_RAWINPUT_DOWN | VX_RAWINPUT_BUTTON);
}

void RawInputDeviceLinux::processMouse(const RawInputRecord& input)
{
    int dx = input.lastX;
    int dy = input.lastY;
    // Absolute positions are turned into movements: 500 after 480 gives 20. The difference is
    // taken in 64 bits and then bounded, because two ints far apart can differ by more than an int
    // holds.
    if (input.mouseFlags & RawInputRecord::MoveAbsolute) {
        auto delta = [](qint64 to, qint64 from) {
            return int(qBound<qint64>(std::numeric_limits<int>::min(), to - from, std::numeric_limits<int>::max()));
        };
        dx = delta(input.lastX, lastPosition.x());
        dy = delta(input.lastY, lastPosition.y());
        // Stored only after both differences are taken, also when the pointer has not moved.
        lastPosition = QPoint(input.lastX, input.lastY);
    }
    const int value = VX_RAWINPUT_MOUSE | VX_RAWINPUT_VALUE;
    if (dx != 0)
        postInput(0, dx, value | (dx < 0 ? VX_RAWINPUT_UP : VX_RAWINPUT_DOWN));
    if (dy != 0)
        postInput(1, dy, value | (dy < 0 ? VX_RAWINPUT_UP : VX_RAWINPUT_DOWN));
    if (input.buttonFlags & RawInputRecord::Wheel) {
        // The wheel data is a signed 16-bit number in a wider or unsigned field: 0xFF88 becomes
        // -120.
        const int w = qint16(input.buttonData);
        postInput(2, w, value | (w < 0 ? VX_RAWINPUT_UP : VX_RAWINPUT_DOWN));
    }
    static const quint16 down[] = {RawInputRecord::LeftDown, RawInputRecord::RightDown, RawInputRecord::MiddleDown,
                                   RawInputRecord::Button4Down, RawInputRecord::Button5Down};
    static const quint16 up[] = {RawInputRecord::LeftUp, RawInputRecord::RightUp, RawInputRecord::MiddleUp,
                                 RawInputRecord::Button4Up, RawInputRecord::Button5Up};
    const int button = VX_RAWINPUT_MOUSE | VX_RAWINPUT_BUTTON;
    // Buttons are numbered from 1 in the order of the tables. Presses go out before releases, so a
    // record holding both for one button leaves it released.
    for (int n = 0; n < 5; ++n) {
        if (input.buttonFlags & down[n])
            postInput(n + 1, 0xFFFF, button | VX_RAWINPUT_DOWN);
    }
    for (int n = 0; n < 5; ++n) {
        if (input.buttonFlags & up[n])
            postInput(n + 1, 0, button | VX_RAWINPUT_UP);
    }
}

// Gives a hidraw read the form the decoders expect: the report id in byte 0 and at least the
// collection's input length.
void RawInputDeviceLinux::processHidRead(const char* data, int size)
{
    if (!hasCaps || size <= 0)
        return;
    QByteArray report;
    if (numbered) {
        // Numbered reports carry their id already.
        if (!caps.ownsReport(uchar(data[0])))
            return;
        report = QByteArray(data, size);
    } else {
        // An unnumbered report gets the id 0 in front, so that data begins at byte 1 in both
        // cases; eight bytes read become nine.
        report.reserve(size + 1);
        report.append('\0');
        report.append(data, size);
    }
    // Short reports are filled with zeros, so the missing fields read as 0. Longer ones are passed
    // on uncut.
    if (report.size() < caps.inputReportLength)
        report.append(QByteArray(caps.inputReportLength - report.size(), '\0'));
    process(RawInputRecord::hid(report));
}

// Collects the usages pressed in this report, page by page, and compares them with the set kept
// from the last report of the same id.
void RawInputDeviceLinux::process_Buttons(const QByteArray& report)
{
    if (!hasCaps || caps.buttonPages.isEmpty() || report.isEmpty())
        return;
    const int base = baseFlags(type) | VX_RAWINPUT_BUTTON;
    const int reportId = uchar(report.at(0));
    for (quint16 page : qAsConst(caps.buttonPages)) {
        // Only fields of this report tell about their buttons: state is kept
        // per report and page, so neither another report nor another page
        // releases what this one holds.
        QVector<quint32> current;
        // Stays false when this report has no field of the page; the empty set would otherwise
        // look like a release of everything held there.
        bool present = false;
        for (const HidDescriptor::Field& f : qAsConst(caps.inputs)) {
            if (!f.isButton() || f.reportId != reportId)
                continue;
            for (int i = 0; i < f.reportCount; ++i) {
                quint32 usageValue = 0;
                // A variable field has one bit per button, and the position gives the usage. An
                // array field lists the pressed buttons, each element holding an index that must
                // first be turned into a usage.
                if (f.isVariable) {
                    const quint32 u = f.usageAt(i);
                    if ((u >> 16) != page)
                        continue;
                    present = true;
                    quint32 bit = 0;
                    if (!HidDescriptor::readBits(report, f.bitOffset + i, 1, &bit) || !bit)
                        continue;
                    usageValue = u;
                } else {
                    qint64 v = 0;
                    // An array field's page is judged by its lowest usage or, without a range, its
                    // first listed one; with neither it is 0.
                    if ((f.hasRange ? f.usageMin >> 16 : (f.usages.isEmpty() ? 0 : f.usages.first() >> 16)) != page)
                        continue;
                    present = true;
                    if (!HidDescriptor::readValue(f, report, i, &v))
                        continue;
                    usageValue = f.usageForIndex(v);
                    // 0 means that the index stands for no usage, as in an unused element of the
                    // array.
                    if (!usageValue || (usageValue >> 16) != page)
                        continue;
                }
                // Two elements may name the same usage; it must be posted once only.
                if (!current.contains(usageValue))
                    current.append(usageValue);
            }
        }
        if (!present)
            continue;
        // Report 2 and page 9 give the key 0x20009, so equal pages in different reports keep
        // separate sets.
        const quint32 key = quint32(reportId) << 16 | page;
        QVector<quint32>& previous = previousUsages[key];
        // Releases before presses: when one report replaces A by B, A goes up before B goes down.
        for (quint32 u : qAsConst(previous)) {
            if (!current.contains(u))
                postInput(int(u), 0, base | VX_RAWINPUT_UP);
        }
        for (quint32 u : qAsConst(current)) {
            if (!previous.contains(u))
                postInput(int(u), 0xFFFF, base | VX_RAWINPUT_DOWN);
        }
        previous = current;
    }
}

// Posts each value that differs from its last reading, scaled to 0 to 65535 where the field
// declares a usable range.
void RawInputDeviceLinux::process_Values(const QByteArray& report)
{
    if (!hasCaps || lastValues.isEmpty() || report.isEmpty())
        return;
    const int base = baseFlags(type) | VX_RAWINPUT_VALUE;
    const int reportId = uchar(report.at(0));
    int index = 0;
    for (const HidDescriptor::Field& f : qAsConst(caps.inputs)) {
        if (f.isButton())
            continue;
        if (f.reportId != reportId) {
            // Slots are counted over the fields of all reports, so skipped fields must advance the
            // index too. With two values in report 1 and one in report 2, the latter is slot 2.
            index += f.reportCount;
            continue;
        }
        for (int i = 0; i < f.reportCount; ++i, ++index) {
            const quint32 u = f.usageAt(i);
            qint64 v = 0;
            if (!HidDescriptor::readValue(f, report, i, &v)) {
                qDebug() << name << "HidP_GetUsageValue() failed for" << (u & 0xFFFF);
                // The slot keeps its old reading; the loop still advances the index, so the
                // following values stay in step.
                continue;
            }
            if (index >= lastValues.size() || v == lastValues.at(index))
                continue;
            qint64 scaled = v;
            // With a range of 0 to 255, 128 becomes 128 * 65535 / 255 = 32896. Readings outside
            // the range are bounded; without a usable range the raw value is posted.
            if (f.logicalMax != 0 && f.logicalMin < f.logicalMax) {
                scaled = (v - f.logicalMin) * 65535 / (f.logicalMax - f.logicalMin);
                scaled = qBound<qint64>(0, scaled, 65535);
            }
            postInput(int(u), int(scaled), base);
            // The raw reading is kept, as the comparison above is made before scaling.
            lastValues[index] = v;
        }
    }
}

// Admits a report to a fixed layout. The length is tested before the id, so byte 0 exists when it
// is read; a refused report sets error and leaves lastReport alone.
bool RawInputDeviceLinux::checkReport(const RawInputRecord& input, int length, int reportId,
                                      const QString& sizeError, const QString& idError, QByteArray* report)
{
    if (input.reportSize != length || input.reports.size() < length) {
        error = sizeError;
        return false;
    }
    *report = input.reports.left(length);
    if (uchar(report->at(0)) != reportId) {
        error = idError;
        return false;
    }
    // The first report is compared with zeros, so a key already held is posted as pressed. The
    // equal length also lets postBits use the same offsets in both reports.
    if (lastReport.size() != length)
        lastReport = QByteArray(length, '\0');
    return true;
}

// Compares byteCount bytes from firstByte on with lastReport and posts the changed keys in item
// order, whatever their place in the report.
void RawInputDeviceLinux::postBits(const QByteArray& report, const int (*layout)[8], int firstByte, int byteCount,
                                   bool backlightLast)
{
    struct Change
    {
        int item;
        bool down;
    };
    // Room for eight bytes of eight bits, which is what the largest layout, G15v1, passes.
    std::array<Change, 64> changes;
    int n = 0;
    for (int b = 0; b < byteCount; ++b) {
        const uchar now = uchar(report.at(firstByte + b));
        const uchar was = uchar(lastReport.at(firstByte + b));
        for (int bit = 0; bit < 8; ++bit) {
            const int item = layout[b][bit];
            const bool on = now & (1 << bit);
            if (item == 0 || on == bool(was & (1 << bit)) || n >= int(changes.size()))
                continue;
            changes[n++] = Change{item, on};
        }
    }
    // Rank 1000 puts item 24, the backlight key, behind all other changes of the report when
    // backlightLast is set; otherwise it sorts by its number.
    auto rank = [backlightLast](int item) { return backlightLast && item == 24 ? 1000 : item; };
    std::sort(changes.begin(), changes.begin() + n,
              [&](const Change& a, const Change& b) { return rank(a.item) < rank(b.item); });
    for (int i = 0; i < n; ++i) {
        if (changes[i].down)
            postInput(changes[i].item, 0xFFFF, VX_RAWINPUT_OEM | VX_RAWINPUT_DOWN | VX_RAWINPUT_BUTTON);
        else
            postInput(changes[i].item, 0, VX_RAWINPUT_OEM | VX_RAWINPUT_UP | VX_RAWINPUT_BUTTON);
    }
}

void RawInputDeviceLinux::process_G11(const RawInputRecord& input)
{
    QByteArray report;
    if (!checkReport(input, 5, 2, QStringLiteral("G11: Report size %1 (expected %2)").arg(input.reportSize).arg(5),
                     QStringLiteral("G11: Report ID != 2"), &report))
        return;
    // The G11 shares the G15v2's table: bytes 1 and 2 hold the keys, and the other two bytes after
    // the id are not looked at.
    postBits(report, layoutG15v2, 1, 2, true);
    // Only now, since postBits needs the previous report to find the changes.
    lastReport = report;
}

void RawInputDeviceLinux::process_G15v2(const RawInputRecord& input)
{
    QByteArray report;
    if (!checkReport(input, 5, 2,
                     QStringLiteral("G15v2: Report size %1 (expected %2)").arg(input.reportSize).arg(5),
                     QStringLiteral("G15v2: Report ID != 2"), &report))
        return;
    postBits(report, layoutG15v2, 1, 2, true);
    lastReport = report;
}

void RawInputDeviceLinux::process_G15v1(const RawInputRecord& input)
{
    QByteArray report;
    if (!checkReport(input, 9, 2, QStringLiteral("G15v1: Wrong report size"), QStringLiteral("G15v1: Report ID != 2"),
                     &report))
        return;
    // All eight bytes after the id hold keys.
    postBits(report, layoutG15v1, 1, 8, true);
    lastReport = report;
}

void RawInputDeviceLinux::process_G19(const RawInputRecord& input)
{
    QByteArray report;
    if (!checkReport(input, 4, 2, QStringLiteral("G19: Wrong report size"), QStringLiteral("G19: Report ID != 2"),
                     &report))
        return;
    postBits(report, layoutG19, 1, 3, true);
    lastReport = report;
}

void RawInputDeviceLinux::process_G13(const RawInputRecord& input)
{
    // Must be asked before checkReport, which brings lastReport to eight bytes and so hides that
    // this is the first report.
    const bool first = lastReport.size() != 8;
    QByteArray report;
    if (!checkReport(input, 8, 1, QStringLiteral("G13: Wrong report size"), QStringLiteral("G13: Report ID != 1"),
                     &report))
        return;
    if (first) // the backlight key's state is not reported by the first report
        lastReport[5] = char((uchar(lastReport.at(5)) & 0x7F) | (uchar(report.at(5)) & 0x80));
    for (int axis = 0; axis < 2; ++axis) {
        const uchar now = uchar(report.at(1 + axis));
        const uchar was = uchar(lastReport.at(1 + axis));
        // An axis is posted only when it moved; a stick resting at 128 is therefore posted once,
        // by the first report.
        if (now == was)
            continue;
        // 257 spreads a byte over the full range, 255 * 257 being 65535. The two items are the
        // usages of X and Y, and the flag tells whether the value rose or fell.
        postInput(0x10030 + axis, now * 257,
                  VX_RAWINPUT_JOYSTICK | VX_RAWINPUT_VALUE | (now > was ? VX_RAWINPUT_DOWN : VX_RAWINPUT_UP));
    }
    // The keys start at byte 3, behind the axes; the backlight key is posted in its numeric place
    // here.
    postBits(report, layoutG13, 3, 5, false);
    lastReport = report;
}
