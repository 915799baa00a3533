// The guarded device pointer and the host's arrival and withdrawal handlers,
// with plain objects on the test's thread and a second thread of its own.
#include <QtTest>

#include <atomic>
#include <thread>

#include "AppObject.h"
#include "Events.h"
#include "LibDevice.h"
#include "LibDevicePointer.h"
#include "LibObject.h"
#include "MessageLog.h"

namespace {

class AppTwin : public AppObject
{
public:
    QList<QByteArray> created;
    QList<QByteArray> destroyed;
    QStringList names;
    QList<int> sizes;
    bool autoSelect = false;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == EventCreateAppDevice::type()) {
            auto* c = static_cast<EventCreateAppDevice*>(e);
            created << c->devid;
            names << c->name;
            sizes << c->width << c->height << c->depth;
            autoSelect = c->autoSelect;
            return true;
        }
        if (e->type() == EventDestroyAppDevice::type()) {
            destroyed << static_cast<EventDestroyAppDevice*>(e)->devid;
            return true;
        }
        return AppObject::event(e);
    }
};

class LibTwin : public LibObject
{
public:
    LibTwin(AppId id_, QObject* parent = nullptr)
        : LibObject(id_, QStringLiteral("announcer"), nullptr, parent)
    {
        id.setLibObject(this);
    }
    ~LibTwin() override
    {
        id.clearLibObject(this);
        id = AppId();
    }
};

vx_device makeRecord(const char* devid)
{
    vx_device d{};
    d.size = sizeof(d);
    d.obj = &d;
    d.devid = devid;
    d.name = "Panel \xc3\xa9";
    d.width = 160;
    d.height = 43;
    d.depth = 1;
    return d;
}

} // namespace

class tst_devicepointer : public QObject
{
    Q_OBJECT

private slots:
    void arrivalAndWithdrawal();
    void announcerWithoutObject();
    void pointerGuard();
    void withdrawalWaitsForCallInProgress();
    void withdrawalInsideCallDoesNotWait();
    void deviceFindsPointerBelowItsLibrary();
};

void tst_devicepointer::arrivalAndWithdrawal()
{
    AppTwin app;
    app.init();
    LibTwin lib(app.id);
    vx_device rec = makeRecord("x/y");
    vx_device same = makeRecord("x-y");

    LibDevice::arrive(app.id, &lib, &rec);
    LibDevice::arrive(app.id, &lib, &rec);  // again: ignored
    LibDevice::arrive(app.id, &lib, &same); // "/" and "-" are one device
    QCoreApplication::sendPostedEvents();
    QCOMPARE(app.created, QList<QByteArray>{QByteArray("x/y")});
    QCOMPARE(app.names, QStringList{QStringLiteral("Panel \u00e9")});
    QCOMPARE(app.sizes, (QList<int>{160, 43, 1}));
    QVERIFY(app.autoSelect);
    QCOMPARE(LibDevice::pointersOf(&lib).count(), 1);
    LibDevicePointer::Ref pointer = LibDevice::pointersOf(&lib).find(QStringLiteral("x-y"));
    QVERIFY(pointer && pointer->hasRecord());

    LibDevice::leave(app.id, &lib, &rec);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(app.destroyed, QList<QByteArray>{QByteArray("x/y")});
    QVERIFY(!pointer->hasRecord());
    QVERIFY(!pointer->lock());

    // Withdrawn, but the host objects are not gone yet: still ignored.
    LibDevice::arrive(app.id, &lib, &rec);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(app.created.size(), 1);
    // Once they are (the device object drops its pointer), it may come again.
    LibDevice::pointersOf(&lib).take(QStringLiteral("x-y"));
    LibDevice::arrive(app.id, &lib, &rec);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(app.created.size(), 2);

    // A withdrawal of a device that has no pointer does nothing.
    vx_device unknown = makeRecord("nobody");
    LibDevice::leave(app.id, &lib, &unknown);
    LibDevice::arrive(app.id, &lib, nullptr);
    vx_device noId = makeRecord(nullptr);
    LibDevice::arrive(app.id, &lib, &noId);
    LibDevice::leave(app.id, &lib, &noId);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(app.destroyed.size(), 1);
    QCOMPARE(app.created.size(), 2);
    app.term();
}

void tst_devicepointer::announcerWithoutObject()
{
    MessageLog log;
    AppTwin app;
    app.init();
    vx_device rec = makeRecord("lost");
    LibDevice::arrive(app.id, nullptr, &rec);
    LibDevice::leave(app.id, nullptr, &rec);
    QCoreApplication::sendPostedEvents();
    QVERIFY(app.created.isEmpty());
    QVERIFY(app.destroyed.isEmpty());
    QCOMPARE(log.count(QStringLiteral("LibDevice::arrive(lost): parent_id.lock() failed (%1) (no LibObject)")
                           .arg(int(app.id))),
             1);
    QCOMPARE(log.count(QStringLiteral("LibDevice::leave(lost): parent_id.lock() failed (%1) (no LibObject)")
                           .arg(int(app.id))),
             1);
    app.term();
}

void tst_devicepointer::pointerGuard()
{
    vx_device rec = makeRecord("g");
    LibDevicePointer pointer(&rec, QStringLiteral("g"));
    QCOMPARE(pointer.lock(), &rec);
    // Not recursive: a nested use on the holding thread is refused, not a deadlock.
    QVERIFY(!pointer.lock());
    pointer.unlock();
    pointer.clear();
    QVERIFY(!pointer.lock());
    QVERIFY(!pointer.hasRecord());
}

void tst_devicepointer::withdrawalWaitsForCallInProgress()
{
    vx_device rec = makeRecord("w");
    LibDevicePointer pointer(&rec, QStringLiteral("w"));
    QVERIFY(pointer.lock()); // a device call in progress on this thread

    std::atomic<bool> cleared{false};
    std::thread other([&] {
        pointer.clear();
        cleared = true;
    });
    QTest::qWait(100);
    QVERIFY(!cleared.load());
    QVERIFY(pointer.hasRecord()); // still in use by the call
    pointer.unlock();
    other.join();
    QVERIFY(cleared.load());
    QVERIFY(!pointer.lock());
}

void tst_devicepointer::withdrawalInsideCallDoesNotWait()
{
    vx_device rec = makeRecord("s");
    LibDevicePointer pointer(&rec, QStringLiteral("s"));
    QVERIFY(pointer.lock());
    pointer.clear(); // from inside the call, on the same thread
    QVERIFY(!pointer.hasRecord());
    pointer.unlock();
    QVERIFY(!pointer.lock());

    // Another thread can take the lock afterwards.
    std::atomic<bool> gotNull{false};
    std::thread other([&] { gotNull = pointer.lock() == nullptr; });
    other.join();
    QVERIFY(gotNull.load());
}

void tst_devicepointer::deviceFindsPointerBelowItsLibrary()
{
    AppTwin app;
    app.init();
    LibTwin library(app.id);
    AppTwin appChild;
    appChild.init();
    LibTwin child(appChild.id, &library);

    // Announced by a child object of the library: still found by the device.
    vx_device rec = makeRecord("deep/one");
    LibDevice::arrive(appChild.id, &child, &rec);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(appChild.created.size(), 1);

    LibDevice device(AppId::allocate(), QByteArray("deep/one"), &library);
    QCOMPARE(device.objectName(), QStringLiteral("deep-one"));
    QCOMPARE(device.lockDevice(), &rec);
    device.unlock();
    QCOMPARE(device.lockDeviceTable(), &rec.device_table);
    device.unlock();

    // No entries: open and close count as done, without a call.
    QVERIFY(device.open().isNull());
    QVERIFY(device.close());

    LibDevice missing(AppId::allocate(), QByteArray("none"), &library);
    QVERIFY(!missing.lockDevice());
    QCOMPARE(missing.init(), QStringLiteral("can't find device none"));
    missing.id = AppId();
    device.id = AppId();
    app.term();
    appChild.term();
}

QTEST_MAIN(tst_devicepointer)
#include "tst_devicepointer.moc"
