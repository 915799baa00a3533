/*
 * Tests the HID device registry from injected devices up to the notices that subscribers get. Most
 * tests add or remove devices in a VX_HidTestBackend, find the resulting VX_HidDevice by its path
 * and check its state, its writes and what a Receiver was told. Notices arrive through the
 * receiver's event loop, so they are waited for, while the device's own state is checked at once
 * unless a polling thread has to find the change. init() gives each test a fresh backend, and
 * tests of the real hidraw backend drop it first.
 */
#include "VX_HidDevice.h"
#include "VX_HidHub.h"
#include "VX_HidTestBackend.h"
#include "VX_HidThread.h"
#include "VX_HidrawBackend.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include "MessageCapture.h"

#include <memory>

// Collects the registry's online/offline notices, as the panel driver gets them.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // The thread is recorded with each notice so that a test can prove where the slot ran.
    struct Notice { VX_HidDevice* device; bool online; QThread* thread; };

    // Returns a copy taken under the lock, because the slot may be appending from another thread
    // meanwhile.
    QList<Notice> notices() const { QMutexLocker l(&mutex); return list; }
    int count() const { QMutexLocker l(&mutex); return list.size(); }

public slots:
    void onlineChanged(VX_HidDevice* device, bool online)
    {
        QMutexLocker l(&mutex);
        list.append({device, online, QThread::currentThread()});
    }

private:
    mutable QMutex mutex;
    QList<Notice> list;
};

// Devices stay in the registry after they go offline, so the path alone is not enough: an entry
// that left would match its old path. Null means that no online device has this path, which the
// thread tests use to wait for arrival and to check departure.
static VX_HidDevice* deviceAt(const QString& path)
{
    for (VX_HidDevice* d : VX_HidDevice::devices()) {
        if (d->online() && d->path() == path)
            return d;
    }
    return nullptr;
}

class TestVxHid : public QObject
{
    Q_OBJECT

private slots:
    void init() { backend.reset(new VX_HidTestBackend); }
    void cleanup() { backend.reset(); }

    void injectedDeviceIsAnnounced();
    void subscribeReplaysDevicesOnline();
    void offlineAndOnlineAgain();
    void identicalDevicesGetDistinctIds();
    void writesAreCaptured();
    void failedOpenWarnsOnce();
    void noticesRunOnTheReceiversThread();
    void threadPollsAndStops();
    void realBackendIsQuiet();
    void listingFollowsTheNodes();
    void pollOnRequestWalksOnTheThread();
    void listingTellsOfChanges();

private:
    std::unique_ptr<VX_HidTestBackend> backend;
};

void TestVxHid::injectedDeviceIsAnnounced()
{
    Receiver receiver;
    QVERIFY(VX_HidDevice::subscribe(&receiver, SLOT(onlineChanged(VX_HidDevice*, bool))));
    const QString path = backend->addDevice(0x046D, 0xC22E, "G15 Keyboard", "A1");

    // Checked before any event loop has run, so a notice delivered directly would already be
    // counted here.
    QCOMPARE(receiver.count(), 0);  // always queued, never inside addDevice
    QTRY_COMPARE(receiver.count(), 1);
    VX_HidDevice* hd = receiver.notices().at(0).device;
    QVERIFY(receiver.notices().at(0).online);
    QCOMPARE(hd->vendorId(), quint16(0x046D));
    QCOMPARE(hd->productId(), quint16(0xC22E));
    QCOMPARE(hd->productName(), QString("G15 Keyboard"));
    QCOMPARE(hd->path(), path);
    // The id is built from vendor and product in lower-case hex, then the serial number: 0x046D,
    // 0xC22E and "A1" open it as 046d:c22e:A1.
    QCOMPARE(hd->objectName(), QString("046d:c22e:A1:0"));
    QVERIFY(hd->online());
    QVERIFY(VX_HidDevice::devices().contains(hd));

    // Has to be announced before the call that warns. QtTest fails the test if the expected
    // warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("noSuchSlot"));
    QVERIFY(!VX_HidDevice::subscribe(&receiver, SLOT(noSuchSlot(VX_HidDevice*, bool))));
    QVERIFY(!VX_HidDevice::subscribe(nullptr, SLOT(onlineChanged(VX_HidDevice*, bool))));
}

void TestVxHid::subscribeReplaysDevicesOnline()
{
    const QString a = backend->addDevice(0x046D, 0xC21C, "G13", "R1");
    const QString b = backend->addDevice(0x046D, 0xC222, "G15", "R2");
    const QString gone = backend->addDevice(0x046D, 0xC227, "G19", "R3");
    // Gone before anyone subscribes, so the replay must leave it out.
    backend->removeDevice(gone);

    Receiver receiver;
    QVERIFY(VX_HidDevice::subscribe(&receiver, SLOT(onlineChanged(VX_HidDevice*,bool))));
    QTRY_COMPARE(receiver.count(), 2);
    // The count has already reached 2; the extra wait gives a wrong third notice, for the removed
    // device, time to arrive.
    QTest::qWait(20);
    QCOMPARE(receiver.count(), 2);
    QSet<QString> paths;
    for (const Receiver::Notice& n : receiver.notices()) {
        QVERIFY(n.online);
        paths.insert(n.device->path());
    }
    // Compared as a set, so the order of the replay is left open.
    QCOMPARE(paths, QSet<QString>({a, b}));

    // Changes after the replay follow it.
    backend->removeDevice(a);
    QTRY_COMPARE(receiver.count(), 3);
    QCOMPARE(receiver.notices().at(2).device->path(), a);
    QVERIFY(!receiver.notices().at(2).online);
}

void TestVxHid::offlineAndOnlineAgain()
{
    // The same info is used for both arrivals; its unchanged identity is what lets the registry
    // recognise the device.
    VX_HidDeviceInfo info;
    info.vendorId = 0x046D;
    info.productId = 0x0A07;
    info.product = "Z10";
    info.serialNumber = "O1";
    info.interfaceNumber = 1;
    const QString path = backend->addDevice(info);
    VX_HidDevice* hd = deviceAt(path);
    QVERIFY(hd);
    const QString id = hd->objectName();

    Receiver receiver;
    VX_HidDevice::subscribe(&receiver, SLOT(onlineChanged(VX_HidDevice*,bool)));
    QTRY_COMPARE(receiver.count(), 1);
    // Watches the device's own signal, which is emitted within removeDevice() and addDevice(): the
    // spy's count is right at once, while the receiver's has to be waited for.
    QSignalSpy spy(hd, SIGNAL(onlineChanged(bool)));

    backend->removeDevice(path);
    QVERIFY(!hd->online());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QTRY_COMPARE(receiver.count(), 2);
    QCOMPARE(receiver.notices().at(1).device, hd);
    QVERIFY(!receiver.notices().at(1).online);
    // Writing to an offline device fails with -1 and is not kept for later, as the empty write
    // list of the new path's predecessor confirms at the end.
    QCOMPARE(hd->write(QByteArray(992, '\x03')), -1);

    // Plugged in again, under a new path: the same object comes back.
    const QString again = backend->addDevice(info);
    QVERIFY(again != path);
    QVERIFY(hd->online());
    QCOMPARE(hd->path(), again);
    QCOMPARE(hd->objectName(), id);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QTRY_COMPARE(receiver.count(), 3);
    QCOMPARE(receiver.notices().at(2).device, hd);
    QVERIFY(receiver.notices().at(2).online);
    QCOMPARE(hd->write(QByteArray(992, '\x03')), 992);
    QCOMPARE(backend->writes(again).size(), 1);
    // none
    QVERIFY(backend->writes(path).isEmpty());
}

void TestVxHid::identicalDevicesGetDistinctIds()
{
    // Neither device has a serial number, so both would get the same id; the second is told apart
    // by a "#" suffix on the first one's id.
    VX_HidDevice* one = deviceAt(backend->addDevice(0x046D, 0xC22D, "G510"));
    VX_HidDevice* two = deviceAt(backend->addDevice(0x046D, 0xC22D, "G510"));
    QVERIFY(one && two && one != two);
    QVERIFY(one->objectName() != two->objectName());
    QVERIFY(two->objectName().startsWith(one->objectName() + "#"));
}

void TestVxHid::writesAreCaptured()
{
    const QString path = backend->addDevice(0x046D, 0xC222, "G15", "W1");
    VX_HidDevice* hd = deviceAt(path);
    QVERIFY(hd);
    QCOMPARE(backend->openHandles(), 0);  // nothing is opened until the first write

    QByteArray report(992, '\xFF');
    report[0] = 3;
    QCOMPARE(hd->write(report), 992);
    // Changed only after the first write. That write must still show 0xFF at index 100, so the
    // backend has captured each report as it was when written.
    report[100] = 0;
    QCOMPARE(hd->write(reinterpret_cast<const unsigned char*>(report.constData()), report.size()), 992);
    // Two writes, one handle: the handle opened by the first write is kept for the next.
    QCOMPARE(backend->openHandles(), 1);
    const QList<QByteArray> writes = backend->writes(path);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).size(), 992);
    QCOMPARE(writes.at(0).at(0), char(3));
    QCOMPARE(writes.at(0).at(100), char(0xFF));
    QCOMPARE(writes.at(1), report);

    // Empty and null data are refused with -1 before reaching the backend, so the capture stays at
    // two writes.
    QCOMPARE(hd->write(QByteArray()), -1);
    QCOMPARE(hd->write(nullptr, 10), -1);
    QCOMPARE(backend->writes(path).size(), 2);

    // Removing the device must also release the handle that the writes left open.
    backend->removeDevice(path);
    QCOMPARE(backend->openHandles(), 0);
}

void TestVxHid::failedOpenWarnsOnce()
{
    const QString path = backend->addDevice(0x046D, 0xC21C, "G13", "F1");
    VX_HidDevice* hd = deviceAt(path);
    backend->setOpenFails(true);
    {
        // The block limits the capture to the failing writes; the warning names the path and comes
        // for the first failure only.
        LogCapture log;
        QCOMPARE(hd->write(QByteArray(992, '\x03')), -1);
        QCOMPARE(hd->write(QByteArray(992, '\x03')), -1);
        QCOMPARE(LogCapture::lines().size(), 1);
        QVERIFY(LogCapture::lines().at(0).contains(path));
    }
    // The device was not replugged, so this shows that a failed open is tried again on a later
    // write and not remembered as final.
    backend->setOpenFails(false);
    QCOMPARE(hd->write(QByteArray(992, '\x03')), 992);
    QCOMPARE(backend->writes(path).size(), 1);
}

void TestVxHid::noticesRunOnTheReceiversThread()
{
    QThread libraryThread;
    libraryThread.start();
    Receiver* receiver = new Receiver;
    // Moved before subscribing. The replay and later notices are queued to the thread the receiver
    // lives in, whose event loop runs from start().
    receiver->moveToThread(&libraryThread);
    VX_HidDevice::subscribe(receiver, SLOT(onlineChanged(VX_HidDevice*,bool)));
    const QString path = backend->addDevice(0x046D, 0xC22E, "G15", "T1");
    QTRY_COMPARE(receiver->count(), 1);
    QCOMPARE(receiver->notices().at(0).thread, &libraryThread);
    QCOMPARE(receiver->notices().at(0).device->path(), path);
    libraryThread.quit();
    // The receiver may be deleted from here only once its thread has ended, as that thread could
    // otherwise still be delivering a notice to it.
    QVERIFY(libraryThread.wait(5000));
    delete receiver;
}

void TestVxHid::threadPollsAndStops()
{
    // With automatic refresh off, adding or removing a device tells nobody; only the thread's poll
    // can notice it.
    backend->setAutoRefresh(false);
    VX_HidThread* thread = new VX_HidThread(this);
    thread->setPollInterval(20);
    thread->start(QThread::InheritPriority);

    const QString path = backend->addDevice(0x046D, 0xC227, "G19", "P1");
    QTRY_VERIFY(deviceAt(path));  // found by the thread's poll
    VX_HidDevice* hd = deviceAt(path);
    backend->removeDevice(path);
    QTRY_VERIFY(!hd->online());
    // The info outlives the removal, and adding it again has to bring the same object back online.
    backend->addDevice(hd->info());
    QTRY_VERIFY(hd->online());

    // Stopped as the shut-down does it: quit, then waits of 100 ms.
    QElapsedTimer timer;
    timer.start();
    thread->quit();
    int waits = 0;
    // At most 31 waits of 100 ms, about three seconds; isFinished() below then tells a stopped
    // thread from a timeout.
    while (!thread->wait(100) && waits < 30)
        ++waits;
    QVERIFY(thread->isFinished());
    QVERIFY(!hd->online());  // the library no longer watches it
    delete thread;
}

void TestVxHid::realBackendIsQuiet()
{
    backend.reset();  // the hidraw backend of this machine
    LogCapture log;
    VX_HidrawBackend hidraw;
    // Walked several times, since a message repeated on each poll would flood the log; not even
    // one is allowed.
    for (int i = 0; i < 5; ++i)
        hidraw.enumerate();

    VX_HidThread thread;
    thread.start(QThread::InheritPriority);
    QTest::qWait(50);
    thread.quit();
    // The thread object is on the stack, and a QThread must have finished before it is destroyed,
    // hence the generous limit.
    QVERIFY(thread.wait(60000));
    QVERIFY2(LogCapture::lines().isEmpty(), qPrintable(LogCapture::lines().join('\n')));
}

void TestVxHid::listingFollowsTheNodes()
{
    // What tells the real backend whether to walk its devices again.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = dir.path().toLocal8Bit();
    // A missing folder gives an empty listing, which keeps it distinct from a folder that exists
    // but has no nodes.
    QVERIFY(VX_HidrawBackend::listing(folder + "/none").isEmpty());
    const QByteArray empty = VX_HidrawBackend::listing(folder.constData());
    QVERIFY(!empty.isEmpty());  // "." and ".."
    QFile node(dir.path() + QStringLiteral("/hidraw0"));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    const QByteArray one = VX_HidrawBackend::listing(folder.constData());
    QVERIFY(one != empty);
    // A space follows the name in the listing, so the match cannot be satisfied by a longer name
    // such as hidraw01.
    QVERIFY(one.contains("hidraw0 "));
    // An unchanged folder has to give identical bytes, because changes are detected by comparing
    // listings.
    QCOMPARE(VX_HidrawBackend::listing(folder.constData()), one);
    // The number of entries stays the same here, so only a listing that includes the names can
    // show the difference.
    QVERIFY(QFile::rename(dir.path() + QStringLiteral("/hidraw0"), dir.path() + QStringLiteral("/hidraw1")));
    const QByteArray renamed = VX_HidrawBackend::listing(folder.constData());
    QVERIFY(renamed != one);
    QVERIFY(renamed.contains("hidraw1 "));

    // The real backend gives the same devices whether it walked them again or not.
    backend.reset();
    // A fresh backend has nothing to reuse on the first call; the second may answer from the first
    // walk and must give the same paths in the same order.
    VX_HidrawBackend hidraw;
    const QVector<VX_HidDeviceInfo> first = hidraw.enumerate();
    const QVector<VX_HidDeviceInfo> second = hidraw.enumerate();
    QCOMPARE(second.size(), first.size());
    for (int i = 0; i < first.size(); ++i)
        QCOMPARE(second.at(i).path, first.at(i).path);
}

void TestVxHid::pollOnRequestWalksOnTheThread()
{
    backend->setAutoRefresh(false);
    const QString first = backend->addDevice(0x046D, 0xC227, "G19", "P1");
    VX_HidThread* thread = new VX_HidThread(this);
    // Zero is a valid interval and is kept as set. Each later look in this test is asked for
    // through poll().
    thread->setPollInterval(0);
    QCOMPARE(thread->pollInterval(), 0);
    QMutex mutex;
    QList<QThread*> walkers;
    // A direct connection runs the lambda in the thread that emits, which is the one that walked
    // the devices. A queued one would always record the test's thread and prove nothing. The list
    // is therefore filled from another thread and needs the mutex.
    const QMetaObject::Connection c = connect(
        VX_HidHub::instance(), &VX_HidHub::onlineChanged, this,
        [&](VX_HidDevice*, bool) {
            QMutexLocker l(&mutex);
            walkers.append(QThread::currentThread());
        },
        Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
    QTRY_VERIFY(deviceAt(first));  // the thread's first look

    const QString second = backend->addDevice(0x046D, 0xC22E, "G15", "T1");
    thread->poll();
    QTRY_VERIFY(deviceAt(second));
    VX_HidDevice* hd = deviceAt(second);
    backend->removeDevice(second);
    thread->poll();
    QTRY_VERIFY(!hd->online());
    {
        // Every walk ran on the HID thread, not on the one that asked.
        QMutexLocker l(&mutex);
        QVERIFY(!walkers.isEmpty());
        for (QThread* t : qAsConst(walkers))
            QCOMPARE(t, static_cast<QThread*>(thread));
    }
    // Cut before the thread stops: stopping takes the remaining device offline, and the lambda
    // refers to local variables that end with this function, while its context object lives on.
    disconnect(c);
    thread->quit();
    QVERIFY(thread->wait(5000));
    QVERIFY(!deviceAt(first));
    delete thread;
}

void TestVxHid::listingTellsOfChanges()
{
    // What a poll looks at before it wakes the HID thread.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    backend.reset();
    // The backend watches the temporary folder, so plain files stand in for device nodes and no
    // hardware is touched.
    VX_HidrawBackend hidraw(dir.path().toLocal8Bit());
    QVERIFY(hidraw.mayHaveChanged());  // never walked yet
    hidraw.enumerate();
    // Walking the devices is what records the state that later looks are compared with.
    QVERIFY(!hidraw.mayHaveChanged());
    QFile node(dir.path() + QStringLiteral("/hidraw0"));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    QVERIFY(hidraw.mayHaveChanged());
    // Asked twice on purpose: if the look itself took over the new state, the second call would
    // return false and the change would be lost.
    QVERIFY(hidraw.mayHaveChanged());  // looking changes nothing
    hidraw.enumerate();
    QVERIFY(!hidraw.mayHaveChanged());
    QVERIFY(QFile::rename(dir.path() + QStringLiteral("/hidraw0"), dir.path() + QStringLiteral("/hidraw1")));
    QVERIFY(hidraw.mayHaveChanged());
    hidraw.enumerate();
    QVERIFY(QFile::remove(dir.path() + QStringLiteral("/hidraw1")));
    QVERIFY(hidraw.mayHaveChanged());
}

QTEST_GUILESS_MAIN(TestVxHid)
#include "tst_vx_hid.moc"
