// Message classes: type registration, readable names, priorities, fields, handler conventions.
#include "EventBase.h"
#include "Events.h"
#include "VX_LoggerEvent.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QtTest>

#include "MessageCapture.h"

#include <atomic>

namespace {

// A handler written the way every receiver of the program writes one.
class ProbeHandler : public QObject
{
public:
    // Both user-event paths return true, so an unhandled message counts as consumed and shows up
    // only as a warning. Callers can't tell the two apart by the result, only by handled and the
    // log.
    bool event(QEvent* e) override
    {
        // Qt's own types lie below QEvent::User. QObject must get them, or timers, deferred
        // deletes and queued calls to this object would be lost.
        if (e->type() < QEvent::User)
            return QObject::event(e);
        // Message types get their numbers at run time, so they can't be case labels and are
        // compared one by one.
        if (e->type() == EventNotify::type()) {
            ++handled;
            return true;
        }
        EventBase::warnUnhandled("ProbeHandler::event() unhandled user event", e, this);
        return true;
    }
    int handled = 0;
};

// The type the event was made with: a message class's static type() hides QEvent's.
QEvent::Type carried(const QEvent& e)
{
    // The reference to the base class picks QEvent's member. Written on the message object itself,
    // the call would find the static type() and the comparison would hold the class against
    // itself.
    return e.type();
}

} // namespace

// QtTest runs the private slots in the order they are declared, all in one process. A type
// registered by one function stays registered for the later ones, so moving a function can change
// what it proves.
class tst_Events : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Messages left from an earlier function would be counted by the tests that check how many
        // were logged.
        takeCaptured();
        qInstallMessageHandler(captureHandler);
    }
    // A null handler puts Qt's default one back. This runs after a failed function too.
    void cleanup() { qInstallMessageHandler(nullptr); }

    // Must run before anything else touches EventRawInputRefresh.
    void registeredOnceFromTwoThreads()
    {
        std::atomic<int> ready{0};
        int seen[2] = {0, 0};
        auto work = [&](int k) {
            ++ready;
            // Each thread spins until the other has arrived, so the two first calls to type() come
            // as close together as possible. Without this, the first thread could be done before
            // the second starts.
            while (ready.load() < 2) {}
            // Each thread writes its own element, and the test reads both only after wait(), so
            // seen needs no lock.
            seen[k] = EventRawInputRefresh::type();
        };
        QThread* t0 = QThread::create(work, 0);
        QThread* t1 = QThread::create(work, 1);
        t0->start();
        t1->start();
        QVERIFY(t0->wait(10000));
        QVERIFY(t1->wait(10000));
        delete t0;
        delete t1;
        // Equal numbers alone don't rule out a second registration that was thrown away, so the
        // next free number is checked too. With 65000 seen it must be 64999; a lost one in between
        // would make it 64998.
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(EventRawInputRefresh::type(), QEvent::Type(seen[0]));
        // Qt hands out numbers downwards: had both threads registered, one would be lost.
        QCOMPARE(QEvent::registerEventType(), seen[0] - 1);
        QCOMPARE(EventBase::typeName(seen[0]), QStringLiteral("EventRawInputRefresh"));
    }

    void namesAndPriorities_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("priority");
// The class name serves as row tag and as expected text, so the two can't drift apart. The cast is
// needed because a value must have exactly its column's type.
#define ROW(C) QTest::newRow(#C) << QStringLiteral(#C) << int(C::type()) << C::priority()
        ROW(EventObjectCreated); ROW(EventObjectDestroy); ROW(EventSetupItemEnum); ROW(EventSetupItem);
        ROW(EventSetupItemRefresh); ROW(EventSetupComplete); ROW(EventNotify);
        ROW(EventRequestPolling);
        ROW(EventLoadClassList); ROW(EventRequestUnload); ROW(EventLayoutLoad); ROW(EventLayoutChanged);
        ROW(EventLayoutSaved); ROW(EventLibraryLoaded); ROW(EventLibraryThread); ROW(EventClassLoaded);
        ROW(EventClassRemoved);
        ROW(EventCreateInstance); ROW(EventDestroyInstance); ROW(EventInstanceRender);
        ROW(EventInstanceRendered); ROW(EventRequestRender); ROW(EventRequestVisibility);
        ROW(EventCreateAppDevice); ROW(EventDestroyAppDevice); ROW(EventDeviceCreate);
        ROW(EventDeviceDestroy); ROW(EventDeviceOpen); ROW(EventDeviceClose); ROW(EventDeviceChanged);
        ROW(EventRender); ROW(EventClearTimeout); ROW(EventLibraryStart); ROW(EventLibraryStop);
        ROW(EventRefreshPlugins); ROW(EventDebugStateRefresh); ROW(EventRawInput); ROW(EventRawInputRefresh);
#undef ROW
    }
    void namesAndPriorities()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(int, priority);
        // The function is called anew for each row, so the set has to be static to compare a row
        // with the earlier ones.
        static QSet<int> typesSeen;
        // The range is 1000 to 65535. It also catches the -1 that registerEventType() returns when
        // no number is left.
        QVERIFY(type >= QEvent::User && type <= QEvent::MaxUser);
        // This has to come before the insert, after which the type would be found in any case.
        QVERIFY2(!typesSeen.contains(type), "two classes share a type");
        typesSeen.insert(type);
        QCOMPARE(EventBase::typeName(type), name);
        // Qt's queue puts higher priorities first, so a message posted with 2 passes those waiting
        // with 0. A new urgent class has to be added here as well as to the table.
        const bool urgent = name == QLatin1String("EventRawInput") || name == QLatin1String("EventCreateAppDevice")
                            || name == QLatin1String("EventDestroyAppDevice");
        QCOMPARE(priority, urgent ? 2 : 0);
    }

    // A message without fields carries its class's type all the same.
    void fieldlessMessagesCarryTheirType()
    {
        QCOMPARE(carried(EventObjectDestroy()), EventObjectDestroy::type());
        QCOMPARE(carried(EventSetupItemEnum()), EventSetupItemEnum::type());
        QCOMPARE(carried(EventRequestPolling()), EventRequestPolling::type());
        QCOMPARE(carried(EventLoadClassList()), EventLoadClassList::type());
        QCOMPARE(carried(EventLibraryLoaded()), EventLibraryLoaded::type());
        QCOMPARE(carried(EventRefreshPlugins()), EventRefreshPlugins::type());
        QCOMPARE(carried(EventDebugStateRefresh()), EventDebugStateRefresh::type());
        QCOMPARE(carried(EventRawInputRefresh()), EventRawInputRefresh::type());
    }

    void systemAndUnnamedTypes()
    {
        QCOMPARE(EventBase::typeName(QEvent::Timer), QString());
        QCOMPARE(EventBase::typeName(0), QString());
        // 999 and 65536 are the neighbours just outside the user range of 1000 to 65535.
        QCOMPARE(EventBase::typeName(999), QString());
        QCOMPARE(EventBase::typeName(65536), QString());
        QCOMPARE(EventBase::typeName(-5), QString());
        const int logger = VX_LoggerEvent::type();
        // This type is in the user range but has no name known to EventBase, so its number comes
        // back as text instead of an empty string.
        QCOMPARE(EventBase::typeName(logger), QString::number(logger));
        QCOMPARE(VX_LoggerEvent::type(), QEvent::Type(logger));
        // Below the 0 of ordinary messages, so a log line posted with it waits behind them.
        QCOMPARE(VX_LoggerEvent::priority(), -1);
        const VX_LoggerEvent line(1700000000, QtWarningMsg, QStringLiteral("text"));
        QCOMPARE(line.type(), QEvent::Type(logger));
        QCOMPARE(line.msgtime, 1700000000);
        QCOMPARE(line.msgtype, int(QtWarningMsg));
        QCOMPARE(line.msgtext, QStringLiteral("text"));
    }

    // Several fields share a type: each must land where its name says.
    void fieldsInConstructorOrder()
    {
        // Seven different values, so that a swap of any two fields shows.
        const EventInstanceRender r(1, 2, 3, 4, 5, 6, 7);
        QCOMPARE(QList<int>({r.id, r.width, r.widthUnits, r.widthMod, r.height, r.heightUnits, r.heightMod}),
                 QList<int>({1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(carried(r), EventInstanceRender::type());

        const EventClassLoaded cl(QStringLiteral("lib/Clock"), QStringLiteral("Time/Clock"), QStringLiteral("Clock"), 80, 40);
        QCOMPARE(cl.id, QStringLiteral("lib/Clock"));
        QCOMPARE(cl.path, QStringLiteral("Time/Clock"));
        QCOMPARE(cl.name, QStringLiteral("Clock"));
        QCOMPARE(cl.width, 80);
        QCOMPARE(cl.height, 40);

        const EventCreateInstance ci(QStringLiteral("lib/Clock"), 12, QStringLiteral("Clock [1]"));
        QCOMPARE(ci.classId, QStringLiteral("lib/Clock"));
        QCOMPARE(ci.instanceId, 12);
        QCOMPARE(ci.instanceName, QStringLiteral("Clock [1]"));

        const QImage logo(4, 4, QImage::Format_ARGB32);
        const EventCreateAppDevice dev("G19", QStringLiteral("Colour"), 320, 240, 32, true, logo);
        QCOMPARE(dev.devid, QByteArray("G19"));
        QCOMPARE(dev.name, QStringLiteral("Colour"));
        QCOMPARE(QList<int>({dev.width, dev.height, dev.depth}), QList<int>({320, 240, 32}));
        QVERIFY(dev.autoSelect);
        QCOMPARE(dev.logo.size(), QSize(4, 4));

        const EventRawInput in(9, "kbd", QStringLiteral("G1"), 2, 1, 5);
        QCOMPARE(in.id, 9);
        QCOMPARE(in.devid, QByteArray("kbd"));
        QCOMPARE(in.control, QStringLiteral("G1"));
        QCOMPARE(QList<int>({in.item, in.val, in.flags}), QList<int>({2, 1, 5}));

        // The image is 4 by 4 but the sizes given are 10 and 20, so fields filled from the image
        // would fail.
        const EventInstanceRendered done(3, logo, 10, 20);
        QCOMPARE(QList<int>({done.id, done.pluginWidth, done.pluginHeight}), QList<int>({3, 10, 20}));
        const EventNotify n(8, 1);
        QCOMPARE(n.note, 8);
        QCOMPARE(n.param, 1);
        const EventLayoutChanged lc(QStringLiteral("/dir"), QStringLiteral("a.xml"));
        QCOMPARE(lc.dir, QStringLiteral("/dir"));
        QCOMPARE(lc.name, QStringLiteral("a.xml"));
        const EventDeviceChanged dc(160, 43, 1);
        QCOMPARE(QList<int>({dc.width, dc.height, dc.depth}), QList<int>({160, 43, 1}));
        const EventRequestVisibility vis(4, false);
        QCOMPARE(vis.id, 4);
        QVERIFY(!vis.visible);

        LibSetupItem item;
        item.name = QStringLiteral("Colour");
        item.value = 5;
        const EventSetupItemRefresh refresh(item);
        QCOMPARE(refresh.item.name, QStringLiteral("Colour"));
        QCOMPARE(refresh.item.value.toInt(), 5);
    }

    // Frames and rendered images travel without copying their pixels.
    void imagesAreShared()
    {
        QImage frame(320, 240, QImage::Format_ARGB32);
        // Filling comes before the event is made: writing to a shared image detaches it, and the
        // addresses compared below would differ.
        frame.fill(Qt::red);
        const EventRender render(4, frame);
        // constBits() leaves the sharing alone, while bits() on a shared image would copy the
        // pixels first.
        QCOMPARE(render.frame.constBits(), frame.constBits());
        QCOMPARE(render.deviceId, 4);
    }

    void unhandledTypeWarnsOnce()
    {
        ProbeHandler handler;
        handler.setObjectName(QStringLiteral("probe"));
        // Posted events belong to Qt, which deletes them after delivery, so they must come from
        // new.
        QCoreApplication::postEvent(&handler, new EventNotify(1, 0));
        QCoreApplication::postEvent(&handler, new EventRequestPolling());
        // Delivers both messages to this handler at once, without an event loop, so the checks
        // below can follow directly.
        QCoreApplication::sendPostedEvents(&handler);
        QCOMPARE(handler.handled, 1);
        const QList<Captured> msgs = takeCaptured();
        QCOMPARE(msgs.size(), 1);
        QCOMPARE(msgs.first().type, QtWarningMsg);
        QCOMPARE(msgs.first().text,
                 QStringLiteral("ProbeHandler::event() unhandled user event \"EventRequestPolling\" for \"probe\""));
    }

    void mainWindowAndDeadEventTexts()
    {
        QObject obj;
        obj.setObjectName(QStringLiteral("Gauge"));
        const EventNotify n(1, 0);
        // No receiver is passed, so the text ends after the message name, without the "for" part.
        EventBase::warnUnhandled("MainWindow::event() unhandled user event", &n);
        EventBase::debugDeadEvent("AppObject::event() : dead event", &n, &obj);
        const QList<Captured> msgs = takeCaptured();
        QCOMPARE(msgs.size(), 2);
        QCOMPARE(msgs.at(0).type, QtWarningMsg);
        QCOMPARE(msgs.at(0).text, QStringLiteral("MainWindow::event() unhandled user event \"EventNotify\""));
        QCOMPARE(msgs.at(1).type, QtDebugMsg);
        QCOMPARE(msgs.at(1).text, QStringLiteral("AppObject::event() : dead event \"EventNotify\" for \"Gauge\""));
    }
};

// A QCoreApplication is enough here, since QImage needs no GUI application.
QTEST_GUILESS_MAIN(tst_Events)
#include "tst_events.moc"
