// Output devices end to end: the real device test plug-in on its own
// library thread announces devices (also from a thread of its own), the
// host builds both halves, and selection, frames and withdrawal go through
// the plug-in's device entries.
#include <QLibrary>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "AppDevice.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "Events.h"
#include "LibLibrary.h"
#include "MessageLog.h"
#include "PluginInfo.h"
#include "RunningImage.h"
#include "vx_devicetest_probe.h"

namespace {

const QString pluginPath = QStringLiteral(VX_TEST_PLUGIN_DIR "/devices/VX_DeviceTest.so");

} // namespace

class tst_devices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void placeholder();
    void arrival();
    void selection();
    void frames();
    void failedOpenCanBeRetried();
    void withdrawalFromForeignThread();
    void withdrawalInsideOpen();
    void floodAndAbsurdSizesAreContained();
    void crashInsideOpenIsContained();

private:
    void restartWith(const QByteArray& knob, const QByteArray& value);
    AppDevice* device(const QString& name) const;
    QList<AppDevice*> devices() const;
    vxdev_slot_t& slot(int i) const { return probe->dev[i]; }

    QLibrary hold{pluginPath};
    vxdev_probe_t* probe = nullptr;
    AppLibrary* library = nullptr;
};

void tst_devices::initTestCase()
{
    // The test's own hold on the file: the same image as the library
    // thread's, so the probe survives the plug-in's unloading.
    QVERIFY2(hold.load(), qPrintable(hold.errorString()));
    auto fn = reinterpret_cast<vxdev_probe_fn>(hold.resolve("vxdev_probe"));
    QVERIFY(fn);
    probe = fn();
}

void tst_devices::init()
{
    for (vxdev_slot_t& s : probe->dev) {
        s.init_calls = s.open_calls = s.close_calls = s.render_calls = s.term_calls = 0;
        s.open_failures = 0;
        s.render_error = 0;
    }
    PluginInfo info;
    info.read(QFileInfo(pluginPath));
    if (info.signatureState() == PluginInfo::Signed)
        info.verify();
    library = new AppLibrary(info, nullptr);
    library->init();
    library->start();
    // Six devices: "a-b" and the repeated "a/b" are the same device.
    QTRY_COMPARE_WITH_TIMEOUT(devices().size(), 6, 10000);
    QTRY_VERIFY(probe->foreign_done.load());
    for (AppDevice* d : devices())
        QTRY_VERIFY(d->id.hasLibObject());
}

void tst_devices::cleanup()
{
    AppDevice::setCurrent(nullptr);
    if (library) {
        library->abort();
        delete library;
        library = nullptr;
    }
    QCoreApplication::sendPostedEvents();
}

QList<AppDevice*> tst_devices::devices() const
{
    return library ? library->findChildren<AppDevice*>(QString(), Qt::FindDirectChildrenOnly) : QList<AppDevice*>();
}

AppDevice* tst_devices::device(const QString& name) const
{
    for (AppDevice* d : devices()) {
        if (d->objectName() == name)
            return d;
    }
    return nullptr;
}

void tst_devices::placeholder()
{
    AppDevice::setCurrent(nullptr);
    AppDevice* none = AppDevice::current();
    QVERIFY(none);
    QCOMPARE(none->name, QStringLiteral("(no device)"));
    QCOMPARE(none->width, 320);
    QCOMPARE(none->height, 240);
    QCOMPARE(none->depth, 32);
    QVERIFY(none->autoSelect);
    QVERIFY(!none->parent());
    QVERIFY(none->devid.isEmpty());
    QVERIFY(!none->id.hasAppObject());
    QVERIFY(!none->isUsable());
    QVERIFY(!AppDevice::setCurrent(none));
    QCOMPARE(AppDevice::current(), none);
}

void tst_devices::arrival()
{
    AppDevice* g19 = device(QStringLiteral("G19"));
    QVERIFY(g19);
    QCOMPARE(g19->devid, QByteArray("G19"));
    QCOMPARE(g19->name, QStringLiteral("Test G19"));
    QCOMPARE(g19->width, 320);
    QCOMPARE(g19->height, 240);
    QCOMPARE(g19->depth, 32);
    QVERIFY(g19->autoSelect);
    QVERIFY(g19->logo.isNull());
    QCOMPARE(g19->parent(), library);
    QVERIFY(library->hasDevices);

    // "/" becomes "-" in the name; "a-b" was the same device and was ignored.
    AppDevice* ab = device(QStringLiteral("a-b"));
    QVERIFY(ab);
    QCOMPARE(ab->devid, QByteArray("a/b"));
    QCOMPARE(ab->depth, 1);
    QVERIFY(!ab->autoSelect);
    QCOMPARE(slot(VXDEV_AB).init_calls.load(), 1);
    QCOMPARE(slot(VXDEV_AB2).init_calls.load(), 0);

    // Announced from the plug-in's own thread, not the library thread.
    AppDevice* far = device(QStringLiteral("Far"));
    QVERIFY(far);
    QCOMPARE(far->width, 640);
    QVERIFY(slot(VXDEV_FAR).announce_thread.load() != probe->library_thread.load());
    QVERIFY(slot(VXDEV_FAR).announce_thread.load() != QThread::currentThread());
    QCOMPARE(slot(VXDEV_G19).announce_thread.load(), probe->library_thread.load());

    // Each plug-in-side device initialised its plug-in object once, on the library thread.
    for (int i : {VXDEV_G19, VXDEV_AB, VXDEV_FLAT, VXDEV_FLAKY, VXDEV_SELFISH, VXDEV_FAR})
        QCOMPARE(slot(i).init_calls.load(), 1);
    LibLibrary* lib = library->libThread()->libLibrary();
    QVERIFY(lib);
    QCOMPARE(lib->findChildren<LibObject*>().size(), 6);
}

void tst_devices::selection()
{
    AppDevice* g19 = device(QStringLiteral("G19"));
    AppDevice* far = device(QStringLiteral("Far"));
    AppDevice* flat = device(QStringLiteral("Flat"));

    QVERIFY(AppDevice::setCurrent(g19));
    QCOMPARE(AppDevice::current(), g19);
    QTRY_COMPARE(slot(VXDEV_G19).open_calls.load(), 1);
    QCOMPARE(slot(VXDEV_G19).open_thread.load(), probe->library_thread.load());

    // Depth 0 is refused and changes nothing.
    QVERIFY(!AppDevice::setCurrent(flat));
    QCOMPARE(AppDevice::current(), g19);

    // The old one is closed, the new one opened.
    QVERIFY(AppDevice::setCurrent(far));
    QCOMPARE(AppDevice::current(), far);
    QTRY_COMPARE(slot(VXDEV_FAR).open_calls.load(), 1);
    QCOMPARE(slot(VXDEV_G19).close_calls.load(), 1);
    QCOMPARE(slot(VXDEV_FLAT).open_calls.load(), 0);

    // Again: closed and reopened.
    QVERIFY(AppDevice::setCurrent(far));
    QTRY_COMPARE(slot(VXDEV_FAR).open_calls.load(), 2);
    QCOMPARE(slot(VXDEV_FAR).close_calls.load(), 1);

    QVERIFY(AppDevice::setCurrent(nullptr));
    QCOMPARE(AppDevice::current()->name, QStringLiteral("(no device)"));
    QTRY_COMPARE(slot(VXDEV_FAR).close_calls.load(), 2);

    // A current device that goes away leaves none current, without a close.
    QVERIFY(AppDevice::setCurrent(g19));
    QTRY_COMPARE(slot(VXDEV_G19).open_calls.load(), 2);
    delete g19;
    QCOMPARE(AppDevice::current()->name, QStringLiteral("(no device)"));
}

void tst_devices::frames()
{
    MessageLog log;
    AppDevice* g19 = device(QStringLiteral("G19"));
    QImage frame(320, 240, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::white);

    g19->id.postLibEvent(new EventRender(g19->id, frame));
    QTRY_COMPARE(slot(VXDEV_G19).render_calls.load(), 1);
    QCOMPARE(slot(VXDEV_G19).frame_width.load(), 320);
    QCOMPARE(slot(VXDEV_G19).frame_height.load(), 240);

    // An empty answer logs nothing; a text is logged after the devid.
    slot(VXDEV_G19).render_error = 1;
    g19->id.postLibEvent(new EventRender(g19->id, frame));
    QTRY_COMPARE(slot(VXDEV_G19).render_calls.load(), 2);
    slot(VXDEV_G19).render_error = 2;
    g19->id.postLibEvent(new EventRender(g19->id, frame));
    QTRY_COMPARE(log.count(QStringLiteral("G19: panel unplugged")), 1);
    QCOMPARE(log.count(QStringLiteral("G19:")), 1);

    // The library object hands frames on to its device child as well.
    slot(VXDEV_G19).render_error = 0;
    library->id.postLibEvent(new EventRender(g19->id, frame.scaled(160, 120)));
    QTRY_COMPARE(slot(VXDEV_G19).render_calls.load(), 4);
    QCOMPARE(slot(VXDEV_G19).frame_width.load(), 160);
}

void tst_devices::failedOpenCanBeRetried()
{
    MessageLog log;
    AppDevice* flaky = device(QStringLiteral("Flaky"));
    slot(VXDEV_FLAKY).open_failures = 1;

    QVERIFY(AppDevice::setCurrent(flaky));
    QTRY_COMPARE(slot(VXDEV_FLAKY).open_calls.load(), 1);
    QTRY_COMPARE(log.count(QStringLiteral("Failed to open device \"Flaky\": \"no panel\"")), 1);
    // Not shown as current any more, and no close for a device that never opened.
    QTRY_COMPARE(AppDevice::current()->name, QStringLiteral("(no device)"));
    QCOMPARE(slot(VXDEV_FLAKY).close_calls.load(), 0);
    QVERIFY(flaky->id.hasLibObject());

    QVERIFY(AppDevice::setCurrent(flaky));
    QTRY_COMPARE(slot(VXDEV_FLAKY).open_calls.load(), 2);
    QTest::qWait(50);
    QCOMPARE(AppDevice::current(), flaky);
    QCOMPARE(log.count(QStringLiteral("Failed to open device")), 1);
}

void tst_devices::withdrawalFromForeignThread()
{
    AppDevice* g19 = device(QStringLiteral("G19"));
    const AppId oldId = g19->id;
    QVERIFY(AppDevice::setCurrent(g19));
    QTRY_COMPARE(slot(VXDEV_G19).open_calls.load(), 1);
    const int closes = slot(VXDEV_G19).close_calls.load();

    // The test's thread is foreign to the plug-in's library thread.
    probe->leave(VXDEV_G19);
    QTRY_VERIFY(!device(QStringLiteral("G19")));
    QTRY_VERIFY(!oldId.hasLibObject());
    QCOMPARE(AppDevice::current()->name, QStringLiteral("(no device)"));
    // The departed device is neither closed nor terminated.
    QTest::qWait(50);
    QCOMPARE(slot(VXDEV_G19).close_calls.load(), closes);
    QCOMPARE(slot(VXDEV_G19).term_calls.load(), 0);
    QCOMPARE(devices().size(), 5);

    // Both halves are gone, so it may arrive again.
    probe->arrive(VXDEV_G19);
    QTRY_VERIFY(device(QStringLiteral("G19")));
    QTRY_VERIFY(device(QStringLiteral("G19"))->id.hasLibObject());
    // Registered first, then initialised: the count may lag the registration.
    QTRY_COMPARE(slot(VXDEV_G19).init_calls.load(), 2);
}

void tst_devices::withdrawalInsideOpen()
{
    AppDevice* selfish = device(QStringLiteral("Selfish"));
    QVERIFY(AppDevice::setCurrent(selfish));
    // The plug-in withdraws it from inside obj_open on the library thread.
    QTRY_COMPARE(slot(VXDEV_SELFISH).open_calls.load(), 1);
    QTRY_VERIFY(!device(QStringLiteral("Selfish")));
    QCOMPARE(AppDevice::current()->name, QStringLiteral("(no device)"));
    QTest::qWait(50);
    QCOMPARE(slot(VXDEV_SELFISH).close_calls.load(), 0);
    QCOMPARE(slot(VXDEV_SELFISH).term_calls.load(), 0);

    // The library thread still answers.
    AppDevice* g19 = device(QStringLiteral("G19"));
    QVERIFY(AppDevice::setCurrent(g19));
    QTRY_COMPARE(slot(VXDEV_G19).open_calls.load(), 1);
}

// The plug-in reads its misbehaviour from the environment at each start.
void tst_devices::restartWith(const QByteArray& knob, const QByteArray& value)
{
    qputenv(knob.constData(), value);
    cleanup();
    init();
    qunsetenv(knob.constData());
}

void tst_devices::floodAndAbsurdSizesAreContained()
{
    MessageLog log;
    qputenv("VXD_HUGE_DEVICES", "1");
    restartWith("VXD_LOG_FLOOD", "2500");
    qunsetenv("VXD_HUGE_DEVICES");

    QVERIFY2(log.count(QStringLiteral("is out of control, rate limiting it")) >= 2, qPrintable(log.lines().join('\n')));
    QVERIFY(log.count(QStringLiteral("flood line")) < 2500 + 1);
    for (const char* refused : {"Huge", "Wide", "Negative", "Deep"})
        QCOMPARE(log.count(QStringLiteral("LibDevice::arrive(%1): refused").arg(QLatin1String(refused))), 1);
    QCOMPARE(devices().size(), 6);

    // Still working: a device opens.
    AppDevice* g19 = device(QStringLiteral("G19"));
    QVERIFY(AppDevice::setCurrent(g19));
    QTRY_COMPARE(slot(VXDEV_G19).open_calls.load(), 1);
}

void tst_devices::crashInsideOpenIsContained()
{
    MessageLog log;
    restartWith("VXD_OPEN", "crash");
    qputenv("VXD_OPEN", "crash"); // read by the open itself
    AppDevice* g19 = device(QStringLiteral("G19"));
    QVERIFY(AppDevice::setCurrent(g19));
    // Marked crashed, then stopped once its thread has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!library->libThread(), 10000);
    QCOMPARE(library->crashCount.load(), 1u);
    QCOMPARE(library->state(), AppLibrary::Stopped);
    qunsetenv("VXD_OPEN");
    QVERIFY(log.count(QStringLiteral("caused a segmentation violation")) >= 1);
    QTRY_COMPARE(AppDevice::current()->name, QStringLiteral("(no device)"));

    // The same library starts again, in a fresh image with data of its
    // own, and its devices work.
    library->start();
    QTRY_COMPARE_WITH_TIMEOUT(devices().size(), 6, 10000);
    for (AppDevice* d : devices())
        QTRY_VERIFY(d->id.hasLibObject());
    auto fn = reinterpret_cast<vxdev_probe_fn>(resolveRunning(library, "vxdev_probe"));
    QVERIFY(fn);
    vxdev_probe_t* fresh = fn();
    QVERIFY(fresh != probe);
    QVERIFY(AppDevice::setCurrent(device(QStringLiteral("G19"))));
    QTRY_COMPARE(fresh->dev[VXDEV_G19].open_calls.load(), 1);
    QCOMPARE(slot(VXDEV_G19).open_calls.load(), 1);
}

QTEST_MAIN(tst_devices)
#include "tst_devices.moc"
