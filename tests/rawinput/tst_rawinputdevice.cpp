/*
 * Feeds hand-written key, mouse and HID reports through the raw input classes and checks the
 * inputs that come out. Devices are built directly from a RawInputDeviceInfo with a null first
 * argument, so no hardware is opened. Records go in through process() or processHidRead(), either
 * straight from a test or after EvdevTranslator has turned kernel events into them. What a device
 * delivers reaches the shared recorder, which is attached to the AppRawInput instance, and is
 * compared there as item, value and flags. The recorder is emptied before each test row, and a
 * device must be marked monitored before it delivers.
 */
#include <QtTest>

#include "AppRawInput.h"
#include "EvdevTranslator.h"
#include "HidDescriptor.h"
#include "InputRecorder.h"
#include "RawInputBackend.h"
#include "RawInputDeviceLinux.h"
#include "RawInputKeyTable.h"
#include "RawInputRecord.h"
#include "RawInputTestBackend.h"
#include "vx_api5plugin.h"

#include <memory>

namespace {

// Turns spaced hex text into raw bytes, so "05 01" becomes the two bytes 0x05 and 0x01.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// Descriptors written out the way devices send them.
const char* bootKeyboard =
    "05 01 09 06 a1 01 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01"
    " 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01"
    " 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 c0";
// Six data bytes without a report ID: X and Y (0 to 255), four button bits with four bits of
// padding, then usages 0x32 (1 to 255), 0x33 (logical range 0 to 0) and 0x35 (-127 to 127). The
// three odd ranges are there to exercise scaling in hidJoystick().
const char* joystick =
    "05 01 09 04 a1 01 09 01 a1 00 09 30 09 31 15 00 26 ff 00 75 08 95 02 81 02 c0"
    " 05 09 19 01 29 04 15 00 25 01 75 01 95 04 81 02 95 04 81 01"
    " 05 01 09 32 15 01 26 ff 00 75 08 95 01 81 02"
    " 09 33 15 00 25 00 75 08 95 01 81 02"
    " 09 35 15 81 25 7f 75 08 95 01 81 02 c0";
// One 16-bit array field on page 0x0C whose usages run from 0 to 0x3FF, which is why a device
// built from it counts 1024 buttons.
const char* consumer = "05 0c 09 01 a1 01 15 00 26 ff 03 19 00 2a ff 03 75 10 95 01 81 00 c0";
// Two top-level collections on page 0xFF00, told apart by report ID: report 1 carries eight button
// bits, report 2 carries two 8-bit values that share the single usage 0x10.
const char* twoCollections =
    "06 00 ff 09 01 a1 01 85 01 19 01 29 08 15 00 25 01 75 01 95 08 81 02 c0"
    " 06 00 ff 09 02 a1 01 85 02 09 10 15 00 26 ff 00 75 08 95 02 81 02 c0";
// Buttons on page 9 and a consumer array in one report.
const char* mixedPages =
    "05 01 09 08 a1 01 05 09 19 01 29 02 15 00 25 01 75 01 95 02 81 02 95 06 81 01"
    " 05 0c 15 00 26 ff 00 19 00 29 ff 75 08 95 01 81 00 c0";

// Describes a hidraw node. Vendor and product are parameters because the device chooses its name,
// and for some Logitech products its report decoder, from them.
RawInputDeviceInfo hidInfo(const char* descriptor, int vendor = 0x1234, int product = 0x5678)
{
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Hidraw;
    info.path = "/dev/hidraw7";
    info.vendorId = vendor;
    info.productId = product;
    info.version = 0x0110;
    info.name = QStringLiteral("Test HID");
    info.descriptor = bytes(descriptor);
    return info;
}

// Builds the device for one top-level collection, given by its index in the parsed descriptor. A
// node with two collections therefore needs two calls, as in hidTwoCollections(). Monitoring is
// switched on here because an unmonitored device delivers nothing.
std::unique_ptr<RawInputDeviceLinux> hidDevice(const RawInputDeviceInfo& info, int collection = 0)
{
    HidDescriptor d;
    d.parse(info.descriptor);
    auto dev = std::make_unique<RawInputDeviceLinux>(nullptr, info, d, collection);
    dev->monitored = true;
    return dev;
}

// Builds a device for an event node, where type 0 gives a keyboard and 1 a mouse. There is no
// report descriptor, so an empty one is passed with collection -1. The version is left unset and
// shows up as the 0000 group in the expected devids.
std::unique_ptr<RawInputDeviceLinux> evdevDevice(int type, int vendor = 0x046D, int product = 0xC31C)
{
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Evdev;
    info.path = "/dev/input/event3";
    info.type = type;
    info.vendorId = vendor;
    info.productId = product;
    info.name = QStringLiteral("Test keyboard");
    info.keys = 104;
    auto dev = std::make_unique<RawInputDeviceLinux>(nullptr, info, HidDescriptor(), -1);
    dev->monitored = true;
    return dev;
}

using Inputs = QList<Input>;

} // namespace

// QtTest runs the private slots in declaration order and calls a slot once for each row its _data
// partner adds. A new test has to be declared here as a private slot, or it will compile but not
// run.
class tst_RawInputDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void identities_data();
    void identities();
    void controlIds_data();
    void controlIds();
    void keyboard_data();
    void keyboard();
    void mouse_data();
    void mouse();
    void keyTable_data();
    void keyTable();
    void evdevKeys();
    void evdevMouse();
    void evdevDropped();
    void logitechReports_data();
    void logitechReports();
    void logitechNames_data();
    void logitechNames();
    void controlNames_data();
    void controlNames();
    void hidBootKeyboard();
    void hidJoystick();
    void hidConsumer();
    void hidTwoCollections();
    void hidPagesAlternate();
    void hidEveryReport();
    void descriptorFaults_data();
    void descriptorFaults();
    void notMonitored();

private:
    // Shared by the tests. It is created once the AppRawInput instance exists and deleted before
    // that instance is destroyed. It has no parent, so cleanupTestCase() must delete it.
    InputRecorder* recorder = nullptr;
};

// The factory is set before the instance is created, so that the backend is the test one and not
// one that reads real devices. The recorder comes last because it needs the instance.
void tst_RawInputDevice::initTestCase()
{
    RawInputBackend::setFactory([] { return new RawInputTestBackend; });
    AppRawInput::createInstance();
    recorder = new InputRecorder(AppRawInput::instance());
}

// Undoes initTestCase() in reverse: the recorder goes while the instance it is attached to still
// exists, and the factory is cleared last.
void tst_RawInputDevice::cleanupTestCase()
{
    delete recorder;
    AppRawInput::destroyInstance();
    RawInputBackend::setFactory({});
}

// QtTest calls this before every test function and every data row. Taking the recorded inputs
// empties the list, so a row does not see what an earlier row left behind; comparisons with the
// whole list and uses of controls.first() depend on it.
void tst_RawInputDevice::init()
{
    recorder->take();
}

// A devid is vendor, product, version, usage page and usage in hex. Event nodes get page 1 with
// usage 6 for a keyboard or 2 for a mouse, while hidraw nodes take both from their collection. The
// type column matters only to event rows, since hidInfo() takes no type.
void tst_RawInputDevice::identities_data()
{
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("descriptor");
    QTest::addColumn<QByteArray>("devid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("isVirtual");

    QTest::newRow("usb keyboard") << int(RawInputDeviceInfo::Evdev) << 0 << 0x046D << 0xC31C << QString()
                                  << QByteArray("046d:c31c:0000:0001:0006") << 0 << false;
    // With vendor and product both zero the device counts as virtual.
    QTest::newRow("ps/2 mouse") << int(RawInputDeviceInfo::Evdev) << 1 << 0 << 0 << QString()
                                << QByteArray("0000:0000:0000:0001:0002") << 1 << true;
    // HIDIOCGRAWINFO's vendor is a signed short: masked to 16 bits.
    QTest::newRow("signed vendor") << int(RawInputDeviceInfo::Hidraw) << 3 << int(qint16(0xC227)) << 0x1234
                                   << QString::fromLatin1(consumer) << QByteArray("c227:1234:0110:000c:0001") << 0
                                   << false;
    // Kinds follow the collection's usage: the consumer page in the row above counts as keyboard
    // (0), page 1 usage 4 as joystick (2), and the vendor page below as other (3).
    QTest::newRow("joystick") << int(RawInputDeviceInfo::Hidraw) << 3 << 0x1234 << 0x5678
                              << QString::fromLatin1(joystick) << QByteArray("1234:5678:0110:0001:0004") << 2
                              << false;
    QTest::newRow("vendor page") << int(RawInputDeviceInfo::Hidraw) << 3 << 0x1234 << 0x5678
                                 << QString::fromLatin1(twoCollections) << QByteArray("1234:5678:0110:ff00:0001") << 3
                                 << false;
}

void tst_RawInputDevice::identities()
{
    QFETCH(int, node);
    QFETCH(int, type);
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(QString, descriptor);
    QFETCH(QByteArray, devid);
    QFETCH(int, kind);
    QFETCH(bool, isVirtual);

    std::unique_ptr<RawInputDeviceLinux> dev;
    if (node == RawInputDeviceInfo::Evdev)
        dev = evdevDevice(type, vendor, product);
    else
        dev = hidDevice(hidInfo(descriptor.toLatin1().constData(), vendor, product));
    QCOMPARE(dev->devid, devid);
    QCOMPARE(dev->type, kind);
    QCOMPARE(dev->isVirtual, isVirtual);
    // makeDevid() pads to four digits but does not cut: 0x12345 stays five digits long. The
    // masking to 16 bits that turns -15833 into c227 therefore has to happen before it is called.
    QCOMPARE(RawInputDevice::makeDevid(0x12345, 1, 0, 1, 6), QByteArray("12345:0001:0000:0001:0006"));
}

// A control id is the devid, a separator and the item in hex. The separator is a slash when the
// flags have the value bit 0x2 and a dot when they have the button bit 0x1, so a button and a
// value with the same item number stay distinct.
void tst_RawInputDevice::controlIds_data()
{
    QTest::addColumn<QByteArray>("devid");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("control");

    QTest::newRow("key A") << QByteArray("046d:c31c:0000:0001:0006") << 0x1E0041 << 0x1005
                           << "046d:c31c:0000:0001:0006.1e0041";
    QTest::newRow("as a value") << QByteArray("046d:c31c:0000:0001:0006") << 0x1E0041 << 0x1002
                                << "046d:c31c:0000:0001:0006/1e0041";
    QTest::newRow("mouse x") << QByteArray("0000:0000:0000:0001:0002") << 0 << 0x2006
                             << "0000:0000:0000:0001:0002/0";
    // The item is a signed int, so a negative one is written as a minus sign and its magnitude.
    // hidTwoCollections() shows this with a real vendor page item.
    QTest::newRow("negative item") << QByteArray("dev") << -5 << 0x0001 << "dev.-5";
    // The explicit length 5 keeps the zero byte inside the QByteArray; without it the literal
    // would already end at "ab" and the row would test nothing.
    QTest::newRow("text ends at zero") << QByteArray("ab\0cd", 5) << 2 << 0x0001 << "ab.2";
}

void tst_RawInputDevice::controlIds()
{
    QFETCH(QByteArray, devid);
    QFETCH(int, item);
    QFETCH(int, flags);
    QFETCH(QString, control);
    QCOMPARE(RawInputDevice::controlId(devid, item, flags), control);
}

// Inputs are written as item, value, flags. In the flags, 0x1 marks a button and 0x2 a value; 0x4
// goes with a press or a rise, 0x8 with a release or a fall. The top digit tells the source:
// 0x1000 keyboard, 0x2000 mouse, 0x4000 joystick, 0x8000 Logitech keys, and none for other
// devices.
void tst_RawInputDevice::keyboard_data()
{
    QTest::addColumn<int>("make");
    QTest::addColumn<int>("keyFlags");
    QTest::addColumn<int>("vkey");
    QTest::addColumn<Inputs>("expected");

    // The item packs the make code above the virtual key: 0x1E << 16 | 0x41 is 0x1E0041. A press
    // has the value 0xFFFF and a release 0.
    QTest::newRow("A pressed") << 0x1E << 0 << 0x41 << Inputs{{0x1E0041, 0xFFFF, 0x1005}};
    QTest::newRow("A released") << 0x1E << int(RawInputRecord::KeyBreak) << 0x41 << Inputs{{0x1E0041, 0, 0x1009}};
    // Either prefix, E0 or E1, sets bit 24 of the item, so right Ctrl becomes 0x011D0011 and
    // cannot be mistaken for left Ctrl at 0x001D0011.
    QTest::newRow("right ctrl") << 0x1D << int(RawInputRecord::KeyE0) << 0x11 << Inputs{{0x011D0011, 0xFFFF, 0x1005}};
    QTest::newRow("pause") << 0x1D << int(RawInputRecord::KeyE1) << 0x13 << Inputs{{0x011D0013, 0xFFFF, 0x1005}};
    // Virtual key 0xFF marks a record that stands for no key of its own, and it is dropped without
    // an input.
    QTest::newRow("vkey ff") << 0x2A << 0 << 0xFF << Inputs{};
}

void tst_RawInputDevice::keyboard()
{
    QFETCH(int, make);
    QFETCH(int, keyFlags);
    QFETCH(int, vkey);
    QFETCH(Inputs, expected);
    auto dev = evdevDevice(0);
    dev->process(RawInputRecord::key(quint16(make), quint16(keyFlags), quint16(vkey)));
    QCOMPARE(recorder->inputs, expected);
    // Rows that expect nothing leave the control list empty, and first() on an empty list is not
    // allowed.
    if (!expected.isEmpty())
        QCOMPARE(recorder->controls.first(),
                 RawInputDevice::controlId("046d:c31c:0000:0001:0006", expected.first().item, expected.first().flags));
}

void tst_RawInputDevice::mouse_data()
{
    QTest::addColumn<int>("buttonFlags");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<Inputs>("expected");

    // The wheel data is a signed 16-bit number carried in an unsigned field: 0xFF88 is 65416, and
    // less 65536 that gives -120. Movement is delivered first, then the wheel, then buttons. Item
    // 2 means the wheel as a value but the right button as a button, so only the flags separate
    // them.
    QTest::newRow("move, wheel, left") << int(RawInputRecord::LeftDown | RawInputRecord::Wheel) << 0xFF88 << 3 << 0
                                       << Inputs{{0, 3, 0x2006}, {2, -120, 0x200A}, {1, 0xFFFF, 0x2005}};
    // The wheel flag alone decides that a wheel input is sent. A turn of 0 is still delivered and
    // counts as upwards, whereas x and y of 0 give nothing.
    QTest::newRow("wheel 0") << int(RawInputRecord::Wheel) << 0 << 0 << 0 << Inputs{{2, 0, 0x2006}};
    QTest::newRow("no movement") << 0 << 0 << 0 << 0 << Inputs{};
    // The press of button 5 comes before the release of button 2, so the order is not simply by
    // button number.
    QTest::newRow("y up, buttons") << int(RawInputRecord::Button5Down | RawInputRecord::RightUp) << 0 << 0 << -4
                                   << Inputs{{1, -4, 0x200A}, {5, 0xFFFF, 0x2005}, {2, 0, 0x2009}};
}

void tst_RawInputDevice::mouse()
{
    QFETCH(int, buttonFlags);
    QFETCH(int, data);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(Inputs, expected);
    auto dev = evdevDevice(1, 0, 0);
    dev->process(RawInputRecord::mouse(0, quint16(buttonFlags), quint16(data), x, y));
    QCOMPARE(recorder->inputs, expected);
}

// Maps Linux key codes to make code, prefix and virtual key. The rows after F12 are keys whose
// Linux code differs from the make code and which need a prefix.
void tst_RawInputDevice::keyTable_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("make");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<int>("vkey");
    QTest::addColumn<QString>("name");

    QTest::newRow("esc") << 1 << 0x01 << 0 << 0x1B << "Esc";
    QTest::newRow("a") << 30 << 0x1E << 0 << 0x41 << "A";
    QTest::newRow("f12") << 88 << 0x58 << 0 << 0x7B << "F12";
    QTest::newRow("keypad enter") << 96 << 0x1C << int(RawInputRecord::KeyE0) << 0x0D << "Num Enter";
    QTest::newRow("right ctrl") << 97 << 0x1D << int(RawInputRecord::KeyE0) << 0x11 << "Right Ctrl";
    QTest::newRow("keypad /") << 98 << 0x35 << int(RawInputRecord::KeyE0) << 0x6F << "Num /";
    QTest::newRow("sysrq") << 99 << 0x37 << int(RawInputRecord::KeyE0) << 0x2C << "Prnt Scrn";
    QTest::newRow("right alt") << 100 << 0x38 << int(RawInputRecord::KeyE0) << 0x12 << "Right Alt";
    QTest::newRow("home") << 102 << 0x47 << int(RawInputRecord::KeyE0) << 0x24 << "Home";
    QTest::newRow("delete") << 111 << 0x53 << int(RawInputRecord::KeyE0) << 0x2E << "Delete";
    QTest::newRow("pause") << 119 << 0x1D << int(RawInputRecord::KeyE1) << 0x13 << "Pause";
    QTest::newRow("left meta") << 125 << 0x5B << int(RawInputRecord::KeyE0) << 0x5B << "Left Windows";
    QTest::newRow("right meta") << 126 << 0x5C << int(RawInputRecord::KeyE0) << 0x5C << "Right Windows";
}

void tst_RawInputDevice::keyTable()
{
    QFETCH(int, code);
    QFETCH(int, make);
    QFETCH(int, prefix);
    QFETCH(int, vkey);
    QFETCH(QString, name);
    const RawInputKeyTable::Key* key = RawInputKeyTable::fromLinux(code);
    QVERIFY(key);
    QCOMPARE(int(key->makeCode), make);
    QCOMPARE(int(key->prefix), prefix);
    QCOMPARE(int(key->virtualKey), vkey);
    // Builds the item the same way the device does for a key record. Keypad Enter gives 0x1C << 16
    // | 0x0D | 0x01000000, which is 0x011C000D. keyName() needs the prefix bit to tell that key
    // from the main Enter.
    const int item = make << 16 | vkey | (prefix ? 0x01000000 : 0);
    QCOMPARE(RawInputKeyTable::keyName(item), name);
    // Codes 1..88 are their own make codes.
    for (int c = 1; c <= 88; ++c) {
        // Gaps in the table return null and are skipped; only codes that have an entry are held to
        // the rule.
        if (const RawInputKeyTable::Key* k = RawInputKeyTable::fromLinux(c))
            QCOMPARE(int(k->makeCode), c);
    }
    // Mouse button codes lie above the keyboard range and must give null, not a neighbouring
    // entry.
    QVERIFY(!RawInputKeyTable::fromLinux(BTN_LEFT));
}

// Runs key events through the translator and then the device. The scan code event yields no
// record, and two keys in one frame yield two records in the order they arrived, here right Ctrl
// down before A up.
void tst_RawInputDevice::evdevKeys()
{
    using B = RawInputTestBackend;
    auto dev = evdevDevice(0);
    EvdevTranslator t(false, false);
    QVector<RawInputRecord> records;
    const QVector<input_event> events = {B::event(EV_MSC, MSC_SCAN, 0x70004), B::event(EV_KEY, KEY_A, 1),
                                         B::event(EV_SYN, SYN_REPORT, 0),   B::event(EV_KEY, KEY_A, 2),
                                         B::event(EV_SYN, SYN_REPORT, 0),   B::event(EV_KEY, KEY_RIGHTCTRL, 1),
                                         B::event(EV_KEY, KEY_A, 0),        B::event(EV_SYN, SYN_REPORT, 0)};
    t.feed(events.constData(), events.size(), &records);
    for (const RawInputRecord& r : qAsConst(records))
        dev->process(r);
    // Autorepeat counts as a make.
    QCOMPARE(recorder->inputs, (Inputs{{0x1E0041, 0xFFFF, 0x1005},
                                       {0x1E0041, 0xFFFF, 0x1005},
                                       {0x011D0011, 0xFFFF, 0x1005},
                                       {0x1E0041, 0, 0x1009}}));
}

// Runs the translator in mouse mode, first with the plain wheel and then, in a new translator,
// with the high-resolution one. feed() appends to the record list, so both parts end up in the one
// comparison at the end.
void tst_RawInputDevice::evdevMouse()
{
    using B = RawInputTestBackend;
    auto dev = evdevDevice(1, 0, 0);
    QVector<RawInputRecord> records;
    {
        EvdevTranslator t(true, false);
        // Movement, wheel and button before the first report event merge into one record. One
        // plain wheel step is worth 120, so -1 arrives as -120.
        const QVector<input_event> events = {B::event(EV_REL, REL_X, 3),     B::event(EV_REL, REL_WHEEL, -1),
                                             B::event(EV_KEY, BTN_LEFT, 1),  B::event(EV_SYN, SYN_REPORT, 0),
                                             B::event(EV_SYN, SYN_REPORT, 0), B::event(EV_KEY, BTN_LEFT, 0),
                                             B::event(EV_SYN, SYN_REPORT, 0)};
        t.feed(events.constData(), events.size(), &records);
        // One record per frame; an empty frame gives none.
        QCOMPARE(records.size(), 2);
    }
    {
        // A high-resolution wheel counts 120 a notch; the plain wheel is ignored.
        EvdevTranslator t(true, true);
        // The first frame holds the same notch twice, as 1 step and as 120 units. Counting both
        // would give 240; the expected value is 120. The second frame is a quarter notch and
        // passes through as -30.
        const QVector<input_event> events = {B::event(EV_REL, REL_WHEEL, 1), B::event(EV_REL, 0x0b, 120),
                                             B::event(EV_SYN, SYN_REPORT, 0), B::event(EV_REL, 0x0b, -30),
                                             B::event(EV_SYN, SYN_REPORT, 0)};
        t.feed(events.constData(), events.size(), &records);
    }
    for (const RawInputRecord& r : qAsConst(records))
        dev->process(r);
    QCOMPARE(recorder->inputs, (Inputs{{0, 3, 0x2006},
                                       {2, -120, 0x200A},
                                       {1, 0xFFFF, 0x2005},
                                       {1, 0, 0x2009},
                                       {2, 120, 0x2006},
                                       {2, -30, 0x200A}}));
}

// SYN_DROPPED means the kernel lost events, so the translator can no longer trust what it has. It
// discards up to the next report event, asks keyState for the keys that are really down and sends
// only the differences from what it had delivered.
void tst_RawInputDevice::evdevDropped()
{
    using B = RawInputTestBackend;
    auto dev = evdevDevice(0);
    EvdevTranslator t(false, false);
    // After the drop only KEY_B is down.
    t.keyState = [](QByteArray* bits) {
        // The bitmap has one bit per key code, lowest bit first. KEY_B is 48, so it is bit 0 of
        // byte 6. The added 1 makes room for KEY_MAX itself.
        bits->fill('\0', KEY_MAX / 8 + 1);
        (*bits)[KEY_B / 8] = char(1 << (KEY_B % 8));
        return true;
    };
    QVector<RawInputRecord> records;
    const QVector<input_event> events = {B::event(EV_KEY, KEY_A, 1),       B::event(EV_SYN, SYN_REPORT, 0),
                                         B::event(EV_KEY, KEY_C, 1),       B::event(EV_SYN, SYN_DROPPED, 0),
                                         B::event(EV_KEY, KEY_D, 1),       B::event(EV_SYN, SYN_REPORT, 0)};
    t.feed(events.constData(), events.size(), &records);
    for (const RawInputRecord& r : qAsConst(records))
        dev->process(r);
    // C's frame and what followed the drop are lost; A is released, B pressed.
    QCOMPARE(recorder->inputs, (Inputs{{0x1E0041, 0xFFFF, 0x1005}, {0x1E0041, 0, 0x1009}, {0x300042, 0xFFFF, 0x1005}}));
}

// The product id picks the decoder, and each decoder has its own report size, report ID and bit
// layout. Items are plain key numbers without a usage page. A report of the wrong size or ID
// delivers nothing and leaves a text in the device's error.
void tst_RawInputDevice::logitechReports_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QList<QByteArray>>("reports");
    QTest::addColumn<Inputs>("expected");
    QTest::addColumn<QString>("error");

    const int down = 0x8005, up = 0x8009;
    // The first byte is the report ID. 0x41 has bits 0 and 6 set, which stand for items 1 and 30.
    QTest::newRow("G15v2 G1 and M1") << 0xC227 << QList<QByteArray>{bytes("02 41 00 00 00")}
                                     << Inputs{{1, 0xFFFF, down}, {30, 0xFFFF, down}} << QString();
    // A decoder compares each report with the previous one, so the repeated report adds nothing
    // and the empty one releases both keys.
    QTest::newRow("G15v2 repeated, released")
        << 0xC227 << QList<QByteArray>{bytes("02 41 00 00 00"), bytes("02 41 00 00 00"), bytes("02 00 00 00 00")}
        << Inputs{{1, 0xFFFF, down}, {30, 0xFFFF, down}, {1, 0, up}, {30, 0, up}} << QString();
    // Item 24, the backlight, is delivered after the other keys although its number is lower than
    // 25.
    QTest::newRow("G15v2 backlight last") << 0xC227 << QList<QByteArray>{bytes("02 00 81 00 00")}
                                          << Inputs{{25, 0xFFFF, down}, {24, 0xFFFF, down}} << QString();
    // Here 0x80 in the first data byte is item 31 and 0x40 in the second is item 33. The last two
    // bytes are all ones yet produce no input, so they are ignored.
    QTest::newRow("G11 layout") << 0xC225 << QList<QByteArray>{bytes("02 80 40 ff ff")}
                                << Inputs{{31, 0xFFFF, down}, {33, 0xFFFF, down}} << QString();
    QTest::newRow("G11 size") << 0xC225 << QList<QByteArray>{bytes("02 00 00 00 00 00")} << Inputs{}
                              << "G11: Report size 6 (expected 5)";
    QTest::newRow("G11 id") << 0xC225 << QList<QByteArray>{bytes("03 01 00 00 00")} << Inputs{}
                            << "G11: Report ID != 2";
    QTest::newRow("G15v2 size") << 0xC227 << QList<QByteArray>{bytes("02 00 00 00")} << Inputs{}
                                << "G15v2: Report size 4 (expected 5)";
    QTest::newRow("G15v2 id") << 0xC227 << QList<QByteArray>{bytes("01 01 00 00 00")} << Inputs{}
                              << "G15v2: Report ID != 2";
    // Stick bytes are scaled from 0..255 to 0..65535 by multiplying by 257: 0x80 gives 32896 and
    // 0x40 gives 16448. The fall sets 0x8 in the flags. The second report sends only X because Y
    // has not changed.
    QTest::newRow("G13 stick") << 0xC21C
                               << QList<QByteArray>{bytes("01 80 80 00 00 00 00 00"), bytes("01 40 80 00 00 00 00 00")}
                               << Inputs{{0x10030, 32896, 0x4006}, {0x10031, 32896, 0x4006}, {0x10030, 16448, 0x400A}}
                               << QString();
    // The backlight bit in the first report yields no press; only its change in the second report
    // is delivered. The stick at 0 is not delivered either, since 0 is also its starting value.
    QTest::newRow("G13 backlight first") << 0xC21C
                                         << QList<QByteArray>{bytes("01 00 00 00 00 80 00 00"),
                                                              bytes("01 00 00 00 00 00 00 00")}
                                         << Inputs{{24, 0, up}} << QString();
    QTest::newRow("G13 keys") << 0xC21C << QList<QByteArray>{bytes("01 00 01 01 00 00 01 0f")}
                              << Inputs{{0x10031, 257, 0x4006}, {1, 0xFFFF, down}, {25, 0xFFFF, down},
                                        {33, 0xFFFF, down}, {34, 0xFFFF, down}, {35, 0xFFFF, down},
                                        {36, 0xFFFF, down}}
                              << QString();
    QTest::newRow("G13 size") << 0xC21C << QList<QByteArray>{bytes("01 00 00")} << Inputs{} << "G13: Wrong report size";
    QTest::newRow("G13 id") << 0xC21C << QList<QByteArray>{bytes("02 00 00 00 00 00 00 00")} << Inputs{}
                            << "G13: Report ID != 1";
    QTest::newRow("G15v1 keys") << 0xC222 << QList<QByteArray>{bytes("02 81 02 00 00 00 01 00 80")}
                                << Inputs{{1, 0xFFFF, down}, {2, 0xFFFF, down}, {25, 0xFFFF, down},
                                          {30, 0xFFFF, down}, {24, 0xFFFF, down}}
                                << QString();
    QTest::newRow("G15v1 size") << 0xC222 << QList<QByteArray>{bytes("02 00 00 00 00 00 00 00")} << Inputs{}
                                << "G15v1: Wrong report size";
    QTest::newRow("G15v1 id") << 0xC222 << QList<QByteArray>{bytes("01 00 00 00 00 00 00 00 00")} << Inputs{}
                              << "G15v1: Report ID != 2";
    // Only bit 3 of the last byte is the backlight. 0xF7 has the other seven bits set and bit 3
    // clear, so it gives the release and nothing else.
    QTest::newRow("G19 backlight") << 0xC229 << QList<QByteArray>{bytes("02 00 00 08"), bytes("02 00 00 f7")}
                                   << Inputs{{24, 0xFFFF, down}, {24, 0, up}} << QString();
    // The upper half of the second data byte holds items 30 to 33, so 0xF0 presses four keys at
    // once.
    QTest::newRow("G19 keys") << 0xC229 << QList<QByteArray>{bytes("02 01 f0 00")}
                              << Inputs{{1, 0xFFFF, down}, {30, 0xFFFF, down}, {31, 0xFFFF, down},
                                        {32, 0xFFFF, down}, {33, 0xFFFF, down}}
                              << QString();
    QTest::newRow("G19 size") << 0xC229 << QList<QByteArray>{bytes("02 00 00 00 00")} << Inputs{}
                              << "G19: Wrong report size";
    QTest::newRow("G19 id") << 0xC229 << QList<QByteArray>{bytes("03 00 00 00")} << Inputs{} << "G19: Report ID != 2";
}

void tst_RawInputDevice::logitechReports()
{
    QFETCH(int, product);
    QFETCH(QList<QByteArray>, reports);
    QFETCH(Inputs, expected);
    QFETCH(QString, error);

    // The descriptor is an empty collection on the vendor page. The decoding depends on vendor and
    // product, not on fields found in the descriptor.
    RawInputDeviceInfo info = hidInfo("06 00 ff 09 00 a1 01 c0", 0x046D, product);
    auto dev = hidDevice(info);
    for (const QByteArray& r : qAsConst(reports))
        dev->process(RawInputRecord::hid(r));
    QCOMPARE(recorder->inputs, expected);
    QCOMPARE(dev->error, error);
}

// Names and counts for known Logitech products depend on the product and on the usage of the
// collection. The vendor collections here declare no fields at all, so counts such as 35 buttons
// and 2 values come from the product.
void tst_RawInputDevice::logitechNames_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("descriptor");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("values");

    const QString vendor0 = QStringLiteral("06 00 ff 09 00 a1 01 c0");
    const QString vendor1 = QStringLiteral("06 00 ff 09 01 a1 01 c0");
    QTest::newRow("G13") << 0xC21C << vendor1 << "Logitech G13" << 35 << 2;
    QTest::newRow("G15v1 special") << 0xC222 << vendor0 << "Logitech G15v1 special keys" << 28 << 0;
    QTest::newRow("G15v2 special") << 0xC227 << vendor0 << "Logitech G15v2 special keys" << 16 << 0;
    QTest::newRow("G19 special") << 0xC229 << vendor0 << "Logitech G19 special keys" << 17 << 0;
    QTest::newRow("G19 key switch") << 0xC228 << vendor1 << "Logitech G19 windows key switch" << 0 << 1;
    // The 1024 buttons are the usages 0 to 0x3FF of the consumer descriptor, here with a product
    // name.
    QTest::newRow("G15v2 media") << 0xC226 << QString::fromLatin1(consumer) << "Logitech G15v2 media keys" << 1024
                                 << 0;
    // A known product with a collection that has no name of its own falls back to the general name
    // for the vendor.
    QTest::newRow("G15v1 page 12 usage 2") << 0xC221 << QStringLiteral("05 0c 09 02 a1 01 c0") << "Logitech Device"
                                           << 0 << 0;
    // For an unlisted Logitech product the name is made from the device type, and the counts come
    // from the descriptor.
    QTest::newRow("other product") << 0xC52B << QString::fromLatin1(joystick) << "Logitech Joystick" << 4 << 5;
}

void tst_RawInputDevice::logitechNames()
{
    QFETCH(int, product);
    QFETCH(QString, descriptor);
    QFETCH(QString, name);
    QFETCH(int, buttons);
    QFETCH(int, values);
    auto dev = hidDevice(hidInfo(descriptor.toLatin1().constData(), 0x046D, product));
    QCOMPARE(dev->name, name);
    QCOMPARE(dev->buttons, buttons);
    QCOMPARE(dev->values, values);
    QVERIFY(!dev->isVirtual);
    // Other vendors keep the system's name.
    QCOMPARE(hidDevice(hidInfo(joystick))->name, QStringLiteral("Test HID"));
}

// The same item number can mean different things, so the name depends on the device and the flags
// as well. Items a device has no name for get a fallback text containing the number.
void tst_RawInputDevice::controlNames_data()
{
    QTest::addColumn<QString>("descriptor");
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("name");

    const QString vendor0 = QStringLiteral("06 00 ff 09 00 a1 01 c0");
    QTest::newRow("softbutton") << vendor0 << 0x046D << 0xC227 << 26 << 0x8001 << "Softbutton 1";
    QTest::newRow("G22") << vendor0 << 0x046D << 0xC227 << 22 << 0x8009 << "G22";
    QTest::newRow("logitech 23") << vendor0 << 0x046D << 0xC227 << 23 << 0x8001 << "LogitechButton:23";
    QTest::newRow("MR") << vendor0 << 0x046D << 0xC227 << 33 << 0x8005 << "MR";
    QTest::newRow("gaming mode") << QStringLiteral("06 00 ff 09 01 a1 01 c0") << 0x046D << 0xC226 << 5 << 0x0002
                                 << "GamingMode";
    // HID items put the usage page above the usage: 0xC00E9 is page 0x0C, usage 0xE9.
    QTest::newRow("volume up") << QString::fromLatin1(consumer) << 0x1234 << 1 << 0xC00E9 << 0x1005 << "Volume Up";
    QTest::newRow("media other") << QString::fromLatin1(consumer) << 0x1234 << 1 << 0xC0030 << 0x1005
                                 << "MEDIA:c0030";
    QTest::newRow("joystick button") << QString::fromLatin1(joystick) << 0x1234 << 1 << 0x90003 << 0x4005 << "3";
    QTest::newRow("joystick x") << QString::fromLatin1(joystick) << 0x1234 << 1 << 0x10030 << 0x4002 << "X";
    QTest::newRow("joystick throttle") << QString::fromLatin1(joystick) << 0x1234 << 1 << 0x200BB << 0x4002
                                       << "Throttle";
    // The flags ask for a value while the item lies on the button page, so no axis name fits. The
    // fallback pads the item to eight digits, unlike the media fallback above.
    QTest::newRow("joystick other") << QString::fromLatin1(joystick) << 0x1234 << 1 << 0x90040 << 0x4002
                                    << "JoystickValue:00090040";
    // For other devices the name is made of the collection's usage page, its usage and the item,
    // each with four digits.
    QTest::newRow("device") << QString::fromLatin1(twoCollections) << 0x1234 << 1 << 0x3 << 0x0005
                            << "ff00:0001:0003";
}

void tst_RawInputDevice::controlNames()
{
    QFETCH(QString, descriptor);
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(int, item);
    QFETCH(int, flags);
    QFETCH(QString, name);
    auto dev = hidDevice(hidInfo(descriptor.toLatin1().constData(), vendor, product));
    QCOMPARE(dev->controlName(item, 0, flags), name);
}

void tst_RawInputDevice::hidBootKeyboard()
{
    // The buttons are eight modifier bits plus the 0x66 usages, 0 to 0x65, that the six array
    // bytes can hold; the LED bits are output and do not count. The report length is 9 because it
    // includes a byte for the report ID, even though this device sends only 8 data bytes.
    auto dev = hidDevice(hidInfo(bootKeyboard));
    QCOMPARE(dev->type, int(RawInputDevice::Keyboard));
    QCOMPARE(dev->buttons, 8 + 0x66);
    QCOMPARE(dev->values, 0);
    QCOMPARE(dev->caps.inputReportLength, 9);
    // Left Shift and "a", then "b" with Shift held, then nothing.
    dev->processHidRead(bytes("02 00 04 00 00 00 00 00").constData(), 8);
    dev->processHidRead(bytes("02 00 05 00 00 00 00 00").constData(), 8);
    dev->processHidRead(bytes("00 00 00 00 00 00 00 00").constData(), 8);
    // Modifier byte 0x02 has bit 1 set, which is usage 0xE0 + 1, Left Shift. Zeros in the array
    // stand for no key. When "a" gives way to "b", the release is sent before the press, and
    // Shift, still held, is not repeated.
    QCOMPARE(recorder->inputs, (Inputs{{0x700E1, 0xFFFF, 0x1005},
                                       {0x70004, 0xFFFF, 0x1005},
                                       {0x70004, 0, 0x1009},
                                       {0x70005, 0xFFFF, 0x1005},
                                       {0x700E1, 0, 0x1009},
                                       {0x70005, 0, 0x1009}}));
}

void tst_RawInputDevice::hidJoystick()
{
    auto dev = hidDevice(hidInfo(joystick));
    QCOMPARE(dev->type, int(RawInputDevice::Joystick));
    QCOMPARE(dev->buttons, 4);
    QCOMPARE(dev->values, 5);
    // The first report delivers every value; a short read is padded.
    dev->processHidRead(bytes("ff 00 01 01 05 00").constData(), 6);
    // Buttons come before values. The logical range is stretched to 0..65535: usage 0x32 at its
    // minimum 1 gives 0, and usage 0x35 at 0 gives 127 * 65535 / 254, rounded down to 32767. Usage
    // 0x33 has an empty range that cannot be scaled, so its raw 5 is passed on.
    QCOMPARE(recorder->take(), (Inputs{{0x90001, 0xFFFF, 0x4005},
                                       {0x10030, 65535, 0x4002},
                                       {0x10031, 0, 0x4002},
                                       {0x10032, 0, 0x4002},
                                       {0x10033, 5, 0x4002},
                                       {0x10035, 32767, 0x4002}}));
    // The same report again changes nothing and must deliver nothing.
    dev->processHidRead(bytes("ff 00 01 01 05 00").constData(), 6);
    QCOMPARE(recorder->take(), Inputs{});
    // Usage 3 pressed while 1 stays: only 3; signed extremes; Z at 255.
    dev->processHidRead(bytes("ff 00 05 ff 05 81").constData(), 6);
    QCOMPARE(recorder->take(), (Inputs{{0x90003, 0xFFFF, 0x4005}, {0x10032, 65535, 0x4002}, {0x10035, 0, 0x4002}}));
    dev->processHidRead(bytes("ff 00 00 ff 05 7f").constData(), 6);
    QCOMPARE(recorder->take(), (Inputs{{0x90001, 0, 0x4009}, {0x90003, 0, 0x4009}, {0x10035, 65535, 0x4002}}));
    // Short reads are padded with zeros.
    dev->processHidRead(bytes("80").constData(), 1);
    // X is 0x80, so 128 * 257 = 32896. Y and the buttons were already 0 and stay silent. Usage
    // 0x32 is padded to 0, below its minimum of 1, and is delivered as 0 rather than as a negative
    // or wrapped number.
    QCOMPARE(recorder->take(), (Inputs{{0x10030, 32896, 0x4002}, {0x10032, 0, 0x4002}, {0x10033, 0, 0x4002},
                                       {0x10035, 32767, 0x4002}}));
}

void tst_RawInputDevice::hidConsumer()
{
    auto dev = hidDevice(hidInfo(consumer));
    QCOMPARE(dev->type, int(RawInputDevice::Keyboard));
    // The 16-bit field is little-endian, so "e9 00" is usage 0xE9. Usage 0 then means that nothing
    // is pressed and releases it.
    dev->processHidRead(bytes("e9 00").constData(), 2);
    dev->processHidRead(bytes("00 00").constData(), 2);
    QCOMPARE(recorder->inputs, (Inputs{{0xC00E9, 0xFFFF, 0x1005}, {0xC00E9, 0, 0x1009}}));
    QCOMPARE(AppRawInput::instance()->describeInput("x", recorder->controls.first(), 0xC00E9, 0xFFFF, 0x1005),
             QStringLiteral("%1 pressed @ x").arg(recorder->controls.first()));
}

// One node with two collections becomes two devices with their own devids, differing in the last
// group. The report lengths are 2 and 3 because they include the report ID.
void tst_RawInputDevice::hidTwoCollections()
{
    const RawInputDeviceInfo info = hidInfo(twoCollections);
    HidDescriptor d;
    QVERIFY(d.parse(info.descriptor));
    QCOMPARE(d.collections.size(), 2);
    QVERIFY(d.numbered);
    auto buttons = hidDevice(info, 0);
    auto values = hidDevice(info, 1);
    QCOMPARE(buttons->devid, QByteArray("1234:5678:0110:ff00:0001"));
    QCOMPARE(values->devid, QByteArray("1234:5678:0110:ff00:0002"));
    QCOMPARE(buttons->buttons, 8);
    QCOMPARE(values->values, 2);
    QCOMPARE(buttons->caps.inputReportLength, 2);
    QCOMPARE(values->caps.inputReportLength, 3);
    // Both devices get both reports, as readers of the same node would. Each must take only the
    // report whose ID belongs to its collection; the expected list would otherwise hold inputs
    // twice or decoded with the wrong layout.
    for (RawInputDeviceLinux* dev : {buttons.get(), values.get()}) {
        dev->processHidRead(bytes("01 05").constData(), 2);
        dev->processHidRead(bytes("02 10 ff").constData(), 3);
    }
    // 0x05 presses usages 1 and 3. The two values share usage 0x10, so the same item appears
    // twice, with 0x10 * 257 = 4112 and 0xFF * 257 = 65535. The casts are needed because items
    // above 0x7FFFFFFF do not fit an int without narrowing.
    QCOMPARE(recorder->inputs, (Inputs{{int(0xFF000001), 0xFFFF, 0x0005},
                                       {int(0xFF000003), 0xFFFF, 0x0005},
                                       {int(0xFF000010), 4112, 0x0002},
                                       {int(0xFF000010), 65535, 0x0002}}));
    // Items are ints: a vendor page's item is written as a negative number.
    QCOMPARE(recorder->controls.first(), QStringLiteral("1234:5678:0110:ff00:0001.-ffffff"));
}

// Pressed buttons have to be remembered per usage page. With one common list, handling page 9
// could release or repeat a key held on page 0x0C, and the other way round.
void tst_RawInputDevice::hidPagesAlternate()
{
    auto dev = hidDevice(hidInfo(mixedPages));
    QCOMPARE(dev->caps.buttonPages, (QVector<quint16>{9, 0x0C}));
    // Button 1 with Mute; button 1 released, Mute held; Mute released; then
    // button 2 alone and released.
    for (const char* r : {"01 e2", "00 e2", "00 00", "02 00", "00 00"})
        dev->processHidRead(bytes(r).constData(), 2);
    // Usage 0xE2 appears in two reports in a row but is pressed only once, and releasing button 1
    // does not disturb it.
    QCOMPARE(recorder->inputs, (Inputs{{0x90001, 0xFFFF, 0x0005},
                                       {0xC00E2, 0xFFFF, 0x0005},
                                       {0x90001, 0, 0x0009},
                                       {0xC00E2, 0, 0x0009},
                                       {0x90002, 0xFFFF, 0x0005},
                                       {0x90002, 0, 0x0009}}));
}

// One record can carry several reports back to back. These ten bytes are two G15v2 reports of
// five, the first pressing item 1 and the second releasing it. Reading only the first would lose
// the release, and taking the ten bytes as one report would fail the size check.
void tst_RawInputDevice::hidEveryReport()
{
    auto dev = hidDevice(hidInfo("06 00 ff 09 00 a1 01 c0", 0x046D, 0xC227));
    RawInputRecord r = RawInputRecord::hid(bytes("02 01 00 00 00 02 00 00 00 00"));
    r.reportSize = 5;
    r.reportCount = 2;
    dev->process(r);
    QCOMPARE(recorder->inputs, (Inputs{{1, 0xFFFF, 0x8005}, {1, 0, 0x8009}}));
}

void tst_RawInputDevice::descriptorFaults_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<QString>("error");

    // Bytes 0 and 1 form a complete item. The 0x09 at byte 2 announces one data byte that is not
    // there.
    QTest::newRow("truncated item") << bytes("05 01 09") << "item at byte 2 runs past the end";
    QTest::newRow("pop without push") << bytes("05 01 b4") << "pop without push";
    QTest::newRow("end without collection") << bytes("c0") << "end collection without collection";
    QTest::newRow("size over 32") << bytes("75 21") << "report size 33 is over 32 bits";
    // The count 0xFFFF times 32 bits is 262140 bytes, far over the limit, so parsing fails instead
    // of accepting such a size.
    QTest::newRow("too long") << bytes("05 01 09 04 a1 01 75 20 96 ff ff 81 02 c0")
                              << "input report 0 is longer than 4096 bytes";
    QTest::newRow("report id 0") << bytes("85 00") << "report id 0 out of range";
}

void tst_RawInputDevice::descriptorFaults()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(QString, error);
    HidDescriptor d;
    QString text;
    QVERIFY(!d.parse(descriptor, &text));
    QCOMPARE(text, error);
    // Push and pop restore the globals.
    QVERIFY(d.parse(bytes("05 01 09 04 a1 01 05 09 a4 05 01 b4 19 01 29 02 75 01 95 02 81 02 c0")));
    QCOMPARE(d.collections.first().buttonPages, QVector<quint16>{9});
}

// Both ways in, process() for a key record and processHidRead() for a HID read, must check the
// flag. The joystick report is the one that gives six inputs in hidJoystick().
void tst_RawInputDevice::notMonitored()
{
    auto dev = evdevDevice(0);
    dev->monitored = false;
    dev->process(RawInputRecord::key(0x1E, 0, 0x41));
    auto hid = hidDevice(hidInfo(joystick));
    hid->monitored = false;
    hid->processHidRead(bytes("ff 00 01 01 05 00").constData(), 6);
    QCOMPARE(recorder->inputs, Inputs{});
}

// Supplies main() and runs the test class. The moc include below is needed because a class with
// Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(tst_RawInputDevice)
#include "tst_rawinputdevice.moc"
