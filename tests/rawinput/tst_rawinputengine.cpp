/*
 * Exercises the Linux raw input engine against a scripted backend and, where the machine allows
 * it, against the real udev one. Most tests follow one path: a backend lists device records,
 * scan() turns them into devices, setMonitored() opens a node, and bytes sent to that node come
 * out as inputs at the shared model, where a recorder collects them. The engine reads on a thread
 * of its own, so results that depend on it are awaited with the QTRY macros and not compared at
 * once. One model and one recorder live through the whole run, while each engine test builds its
 * own engine and backend.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

#include "AppRawInput.h"
#include "Events.h"
#include "InputRecorder.h"
#include "MessageCapture.h"
#include "RawInputBackend.h"
#include "RawInputDeviceLinux.h"
#include "RawInputEngineLinux.h"
#include "RawInputTestBackend.h"
#include "RawInputUdevBackend.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using B = RawInputTestBackend;
using Inputs = QList<Input>;

// The blanks only group the digits for the reader: "02 00 ff" gives the three bytes 0x02, 0x00 and
// 0xFF.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// Vendor and product come back in lower-case hex at the front of the device id: 0x046D and 0xC31C
// give "046d:c31c:...", which startReceiveRefreshStop() compares in full.
RawInputDeviceInfo keyboardInfo()
{
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Evdev;
    info.path = "/dev/input/event4";
    info.type = 0;
    info.vendorId = 0x046D;
    info.productId = 0xC31C;
    info.name = QStringLiteral("Keyboard");
    info.keys = 104;
    return info;
}

RawInputDeviceInfo vendorInfo()
{
    RawInputDeviceInfo info;
    info.node = RawInputDeviceInfo::Hidraw;
    info.path = "/dev/hidraw2";
    info.vendorId = 0x1234;
    info.productId = 0x5678;
    info.name = QStringLiteral("Vendor device");
    // Two collections (reports 1 and 2), and a keyboard collection that evdev serves.
    info.descriptor = bytes("06 00 ff 09 01 a1 01 85 01 19 01 29 08 15 00 25 01 75 01 95 08 81 02 c0"
                            " 06 00 ff 09 02 a1 01 85 02 09 10 15 00 26 ff 00 75 08 95 02 81 02 c0"
                            " 05 01 09 06 a1 01 85 03 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 c0");
    return info;
}

// Counts the device-change notices that reach an object.
class NoticeCounter : public QObject
{
public:
    int notices = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Returning false below lets the event go on to the object, so counting doesn't change
        // what the model does with the notice.
        if (e->type() == EventRawInputRefresh::type())
            ++notices;
        return false;
    }
};

} // namespace

class tst_RawInputEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void startReceiveRefreshStop();
    void hidrawNodeShared();
    void openFailure();
    void nodeGone();
    void destroyWhileIdle();
    void noDevicesOnThisMachine();
    void realNodeOpenedOnlyWhileTicked();
    void sysfsTexts();

private:
    InputRecorder* recorder = nullptr;
};

void tst_RawInputEngine::initTestCase()
{
    // The factory is in place before the model exists, so a backend made through it is a test one
    // and the run doesn't depend on the machine's devices.
    RawInputBackend::setFactory([] { return new RawInputTestBackend; });
    AppRawInput::createInstance();
    recorder = new InputRecorder(AppRawInput::instance());
}

void tst_RawInputEngine::cleanupTestCase()
{
    // The recorder was built on the model, so it goes first.
    delete recorder;
    AppRawInput::destroyInstance();
    RawInputBackend::setFactory({});
}

void tst_RawInputEngine::init()
{
    // The tests compare the recorder's complete lists, so inputs left by an earlier test would
    // make the next one fail.
    recorder->take();
}

void tst_RawInputEngine::startReceiveRefreshStop()
{
    AppRawInput* model = AppRawInput::instance();
    NoticeCounter counter;
    model->installEventFilter(&counter);

    auto* backend = new RawInputTestBackend;
    backend->addDevice(keyboardInfo());
    auto* engine = new RawInputEngineLinux(model, backend);
    // The thread starts on its own time, so its running state is polled while events are
    // processed.
    QTRY_VERIFY(engine->threadRunning());
    engine->scan();
    QCOMPARE(engine->devices.size(), 1);
    // This pointer comes from the engine's list and is used only before clear() below empties that
    // list.
    auto* keyboard = static_cast<RawInputDeviceLinux*>(engine->devices.first());
    QCOMPARE(keyboard->devid, QByteArray("046d:c31c:0000:0001:0006"));
    // Nothing is opened until the device is ticked.
    QCOMPARE(backend->openCount(), 0);
    QVERIFY(keyboard->setMonitored(true));
    QCOMPARE(engine->openNodes(), QList<QByteArray>{"/dev/input/event4"});

    // A key change is followed by SYN_REPORT, which ends a packet of evdev events.
    QVERIFY(backend->sendEvents("/dev/input/event4", {B::event(EV_KEY, KEY_A, 1), B::event(EV_SYN, SYN_REPORT, 0)}));
    // The item joins two numbers: 0x1E is KEY_A's code 30 in the upper half, and 0x41 is the
    // letter A in the lower.
    QTRY_COMPARE(recorder->inputs, (Inputs{{0x1E0041, 0xFFFF, 0x1005}}));
    // A control id is the device id, a dot and the item in lower-case hex without padding.
    QCOMPARE(recorder->controls, QStringList{"046d:c31c:0000:0001:0006.1e0041"});

    // A hot-plug notice reaches the model; a rescan keeps nothing open
    // until the model ticks the devices again.
    backend->announce();
    QTRY_COMPARE(counter.notices, 1);
    engine->clear();
    QVERIFY(engine->openNodes().isEmpty());
    engine->scan();
    // Scanning after clear() lists the keyboard once again, not twice.
    QCOMPARE(engine->devices.size(), 1);

    // The engine's thread waits without a time-out: that the delete
    // returns at all shows the stop woke it.
    delete engine;
    model->removeEventFilter(&counter);
}

// One hidraw node can carry several devices. Ticking both collections must open it once, and each
// report must reach the collection its first byte names.
void tst_RawInputEngine::hidrawNodeShared()
{
    auto* backend = new RawInputTestBackend;
    backend->addDevice(vendorInfo());
    RawInputEngineLinux engine(AppRawInput::instance(), backend);
    engine.scan();
    // The keyboard collection is left to evdev.
    QCOMPARE(engine.devices.size(), 2);
    RawInputDevice* buttons = engine.devices.at(0);
    RawInputDevice* values = engine.devices.at(1);
    QVERIFY(buttons->setMonitored(true));
    QVERIFY(values->setMonitored(true));
    QCOMPARE(backend->openCount(), 1);

    // Report 1 carries 05, which is binary 101: buttons 1 and 3 are down, so it gives two inputs,
    // items 0xFF000001 and 0xFF000003.
    QVERIFY(backend->send("/dev/hidraw2", bytes("01 05")));
    // Report 2 carries two byte values under one item. They are stretched to 16 bits: 0 stays 0,
    // and 255 becomes 255 * 257 = 65535.
    QVERIFY(backend->send("/dev/hidraw2", bytes("02 00 ff")));
    QVERIFY(backend->send("/dev/hidraw2", bytes("03 01"))); // the evdev collection's report
    QTRY_COMPARE(recorder->inputs.size(), 4);
    // The casts are needed because 0xFF000001 is larger than an int can hold, and braces refuse
    // such a narrowing.
    QCOMPARE(recorder->inputs, (Inputs{{int(0xFF000001), 0xFFFF, 0x0005},
                                       {int(0xFF000003), 0xFFFF, 0x0005},
                                       {int(0xFF000010), 0, 0x0002},
                                       {int(0xFF000010), 65535, 0x0002}}));
    // Both collections share vendor and product; the last group of the id, 0001 or 0002, tells
    // them apart.
    QCOMPARE(recorder->devids.first(), QByteArray("1234:5678:0000:ff00:0001"));
    QCOMPARE(recorder->devids.last(), QByteArray("1234:5678:0000:ff00:0002"));

    // The node stays open while one of its collections is ticked.
    QVERIFY(buttons->setMonitored(false));
    QVERIFY(backend->isOpen("/dev/hidraw2"));
    QVERIFY(values->setMonitored(false));
    QVERIFY(engine.openNodes().isEmpty());
    // openNodes() is empty as soon as the last tick goes, but the backend's close may come later,
    // so it is awaited.
    QTRY_VERIFY(!backend->isOpen("/dev/hidraw2"));
}

void tst_RawInputEngine::openFailure()
{
    auto* backend = new RawInputTestBackend;
    backend->addDevice(keyboardInfo());
    backend->failOpen("/dev/input/event4", QStringLiteral("Permission denied"));
    RawInputEngineLinux engine(AppRawInput::instance(), backend);
    engine.scan();
    MessageLog log;
    // A failed open doesn't make setMonitored() fail: the call still returns true, and the reason
    // is found in the device's error text and in the log.
    QVERIFY(engine.devices.first()->setMonitored(true));
    QCOMPARE(engine.devices.first()->error, QStringLiteral("Can't open /dev/input/event4: Permission denied"));
    // The message may be logged more than once, so only its presence is checked. The inner quotes
    // are those Qt's debug stream puts around strings.
    QVERIFY(0 < log.count(QStringLiteral("Can't open device \"/dev/input/event4\" : \"Permission denied\"")));
    QVERIFY(engine.openNodes().isEmpty());
}

void tst_RawInputEngine::nodeGone()
{
    auto* backend = new RawInputTestBackend;
    backend->addDevice(keyboardInfo());
    RawInputEngineLinux engine(AppRawInput::instance(), backend);
    engine.scan();
    QVERIFY(engine.devices.first()->setMonitored(true));
    QCOMPARE(engine.openNodes().size(), 1);
    // An empty read, as from a node whose device went away.
    QVERIFY(backend->send("/dev/input/event4", QByteArray()));
    QTRY_VERIFY(engine.openNodes().isEmpty());
    // The tick outlives the node: monitored holds what was asked for, and openNodes() what is open
    // at the moment.
    QVERIFY(engine.devices.first()->monitored);
}

void tst_RawInputEngine::destroyWhileIdle()
{
    auto* engine = new RawInputEngineLinux(AppRawInput::instance(), new RawInputTestBackend);
    QTRY_VERIFY(engine->threadRunning());
    // Gives the thread time to settle into its wait; without the pause the delete might reach it
    // while it is still starting.
    QTest::qWait(50);
    // Returning at all shows the stop woke the thread's untimed wait.
    delete engine;
}

void tst_RawInputEngine::noDevicesOnThisMachine()
{
    // The probe only decides whether the test applies. The engine below gets a backend of its own.
    RawInputUdevBackend probe;
    if (!probe.enumerate().isEmpty())
        QSKIP("this machine has input devices");
    // The log has to exist before scan(), which is when the message is written.
    MessageLog log;
    RawInputEngineLinux engine(AppRawInput::instance(), new RawInputUdevBackend);
    QTRY_VERIFY(engine.threadRunning());
    engine.scan();
    QVERIFY(engine.devices.isEmpty());
    QVERIFY(engine.openNodes().isEmpty());
    QVERIFY(0 < log.count(QStringLiteral("RawInput: no input devices found")));
}

void tst_RawInputEngine::realNodeOpenedOnlyWhileTicked()
{
    RawInputUdevBackend probe;
    QByteArray path;
    for (const RawInputDeviceInfo& info : probe.enumerate()) {
        // Takes the first node this user may read. Input nodes are often closed to ordinary users,
        // and then the test is skipped.
        if (::access(info.path.constData(), R_OK) == 0) {
            path = info.path;
            break;
        }
    }
    if (path.isEmpty())
        QSKIP("no readable input device node on this machine");

    // Each open descriptor of this process is a link in /proc/self/fd, so a link that leads to the
    // path proves the node is open. QDir::System is needed because links to device nodes count as
    // system entries and would otherwise be left out.
    auto openHere = [&path] {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
            if (fd.symLinkTarget() == QString::fromLocal8Bit(path))
                return true;
        }
        return false;
    };
    RawInputEngineLinux engine(AppRawInput::instance(), new RawInputUdevBackend);
    engine.scan();
    RawInputDevice* dev = nullptr;
    for (RawInputDevice* d : qAsConst(engine.devices)) {
        // There is no break, so when several devices share the node, the last of them is used.
        if (static_cast<RawInputDeviceLinux*>(d)->path() == path)
            dev = d;
    }
    QVERIFY(dev);
    // Scanning alone must leave the node closed.
    QVERIFY(!openHere());
    QVERIFY(dev->setMonitored(true));
    QVERIFY(openHere());
    QVERIFY(dev->setMonitored(false));
    QVERIFY(!openHere());
}

void tst_RawInputEngine::sysfsTexts()
{
    using U = RawInputUdevBackend;
    // A keyboard's key bitmap: words of 64 bits, the highest first.
    const QVector<quint64> keys = U::parseBitmap("10000 0 0 0 fffffffffffffffe\n");
    // The last word printed is word 0. It ends in e, so bit 0 is clear and bits 1 to 63 are set;
    // the first word printed is word 4, whose 0x10000 is bit 4 * 64 + 16 = 272.
    QCOMPARE(keys.size(), 5);
    QVERIFY(!U::testBit(keys, 0));
    QVERIFY(U::testBit(keys, 1) && U::testBit(keys, 31) && U::testBit(keys, 63));
    QVERIFY(U::testBit(keys, 4 * 64 + 16));
    // Bit 320 lies just past the five words and -1 before them; both read as not set.
    QVERIFY(!U::testBit(keys, 5 * 64) && !U::testBit(keys, -1));
    // 0x903 is binary 1001 0000 0011, so bits 0, 1, 8 and 11 are set.
    const QVector<quint64> rel = U::parseBitmap("903");
    QVERIFY(U::testBit(rel, 0) && U::testBit(rel, 1) && U::testBit(rel, 8) && U::testBit(rel, 11));
    QVERIFY(U::parseBitmap("").isEmpty());
    // A word that can't be read counts as 0 but keeps its place, so the words before and after it
    // don't shift. The result lists the lowest word first.
    QCOMPARE(U::parseBitmap("zz 1"), (QVector<quint64>{1, 0}));

    int bus = 0, vendor = 0, product = 0;
    QVERIFY(U::parseHidId("0003:0000046D:0000C227\n", &bus, &vendor, &product));
    QCOMPARE(bus, 3);
    QCOMPARE(vendor, 0x046D);
    QCOMPARE(product, 0xC227);
    // Vendor ids wider than 16 bits are masked.
    QVERIFY(U::parseHidId("0005:0001046D:00000001", &bus, &vendor, &product));
    QCOMPARE(vendor, 0x046D);
    // All three fields must be there and be hexadecimal, or the parse reports failure.
    QVERIFY(!U::parseHidId("0003:046D", &bus, &vendor, &product));
    QVERIFY(!U::parseHidId("0003:zz:1", &bus, &vendor, &product));
}

QTEST_MAIN(tst_RawInputEngine)
#include "tst_rawinputengine.moc"
