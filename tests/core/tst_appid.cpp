// The object identity registry: ids, tables, posting, text form and lock timeouts.
#include "AppId.h"
#include "AppObject.h"
#include "EventBase.h"
#include "Events.h"
#include "LibObject.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <functional>

#include "MessageCapture.h"

#include <atomic>

namespace {

// Tells when the queue or the registry deleted it.
class ProbeEvent : public EventBase
{
public:
    // The flag belongs to the caller and must outlive the event, because the destructor writes to
    // it whoever does the deleting.
    explicit ProbeEvent(bool* deleted_) : EventBase(type()), deleted(deleted_) {}
    ~ProbeEvent() override { *deleted = true; }
    static QEvent::Type type();
    bool* deleted;
};
VX_EVENT_TYPE(ProbeEvent)

// Records the user events it receives, and on which thread.
class RecordingApp : public AppObject
{
public:
    using AppObject::AppObject;
    bool event(QEvent* e) override
    {
        if (e->type() < QEvent::User)
            return AppObject::event(e);
        // The type is kept rather than the pointer: the event is deleted once it has been
        // delivered.
        received.append(e->type());
        return true;
    }
    QList<int> received;
};

// A plug-in object whose obj_init succeeds, so that init() registers it.
const char* acceptInit(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    return nullptr;
}

// A plug-in-side half with a call table of its own. It may live on a worker thread while the test
// reads its records, hence the mutex around the lists.
class RecordingLib : public LibObject
{
public:
    RecordingLib(AppId id, const QString& name) : LibObject(id, name, nullptr)
    {
        // The other entries of the table stay zero from the member's initializer; init() needs an
        // obj_init that returns no error.
        table.size = sizeof(table);
        table.obj_init = acceptInit;
    }
    // Hands out the object's own table without locking anything, so the pointer is good as long as
    // the object lives.
    vx_object_calltable* lock() override { return &table; }
    bool event(QEvent* e) override
    {
        if (e->type() < QEvent::User)
            return LibObject::event(e);
        QMutexLocker locker(&mutex);
        received.append(e->type());
        if (e->type() == EventNotify::type()) {
            // The cast holds because the type was compared just before.
            auto* n = static_cast<EventNotify*>(e);
            notes.append(qMakePair(n->note, n->param));
        }
        // Sticky: one event handled on a thread other than the object's own leaves it false for
        // good.
        onOwnThread = onOwnThread && QThread::currentThread() == thread();
        return true;
    }
    int count()
    {
        // The mutex is not recursive, so a test that holds it must read received directly instead
        // of calling this.
        QMutexLocker locker(&mutex);
        return received.size();
    }
    vx_object_calltable table{};
    QMutex mutex;
    QList<int> received;
    QList<QPair<int, int>> notes;
    bool onOwnThread = true;
};

// A library-like object: the broadcast hands it its thread's notifications,
// and each object it posts them to records its own in a shared list.
struct NoteLog
{
    // Objects on several threads write to the one log, and the test polls it from its own.
    QMutex mutex;
    QList<QPair<int, int>> notes; // (id, note), in the order handled
    void add(int id, int note)
    {
        QMutexLocker l(&mutex);
        notes.append(qMakePair(id, note));
    }
    // Returns a copy and leaves the log as it is, so sizes add up over the broadcasts of a test: 4
    // notes, then 3 more, make 7.
    QList<QPair<int, int>> take()
    {
        QMutexLocker l(&mutex);
        return notes;
    }
};

class NotedLib : public LibObject
{
public:
    // The log is shared and not owned; it must outlive every object that writes to it.
    NotedLib(AppId id, NoteLog* log) : LibObject(id, QStringLiteral("noted"), nullptr), log(log)
    {
        table.size = sizeof(table);
        table.obj_init = acceptInit;
    }
    vx_object_calltable* lock() override { return &table; }
    int notify(int note, void* param) override
    {
        // The note is logged before the hook runs, so an object that ends others from its hook
        // still comes ahead of whatever follows.
        log->add(id, note);
        if (onNotify)
            onNotify();
        return LibObject::notify(note, param);
    }
    vx_object_calltable table{};
    NoteLog* log;
    std::function<void()> onNotify;
};

// A numbered message; tells when it was deleted.
class SeqEvent : public EventBase
{
public:
    // The counter is optional, for tests that care just about the order. It is atomic because an
    // event may be deleted on a thread other than the one that reads the count.
    SeqEvent(int n_, std::atomic<int>* deleted_ = nullptr) : EventBase(type()), n(n_), deleted(deleted_) {}
    ~SeqEvent() override
    {
        if (deleted)
            ++*deleted;
    }
    static QEvent::Type type();
    int n;
    std::atomic<int>* deleted;
};
VX_EVENT_TYPE(SeqEvent)

// Records the numbers it is handed; its handler of nestAt runs a loop of
// its own until nestUntil has come (at most 10 s).
class SeqApp : public AppObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() != SeqEvent::type())
            return AppObject::event(e);
        const int n = static_cast<SeqEvent*>(e)->n;
        // Recorded before the nested loop starts, so the list shows the order in which handlers
        // began, not the order in which they ended.
        seen.append(n);
        if (n == nestAt) {
            QEventLoop loop;
            QTimer check;
            QElapsedTimer clock;
            clock.start();
            // The awaited number shows up in seen when a nested call of this handler appends it,
            // so a 1 ms timer polls for it. The 10 s limit turns a message that does not come into
            // a failed comparison instead of a hang.
            connect(&check, &QTimer::timeout, &loop, [&] {
                if (seen.contains(nestUntil) || clock.elapsed() > 10000)
                    loop.quit();
            });
            check.start(1);
            loop.exec();
        }
        return true;
    }
    QList<int> seen;
    int nestAt = 0;
    int nestUntil = 0;
};

// Records the numbers it is handed, each handler taking a while, as the
// window's handlers of a load's answers do; the first one calls started.
class BusyApp : public AppObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() != SeqEvent::type())
            return AppObject::event(e);
        seen.append(static_cast<SeqEvent*>(e)->n);
        // The size is 1 just after the first append, so the hook runs once, from inside the first
        // handler.
        if (seen.size() == 1 && started)
            started();
        // Makes a backlog last: 200 messages take at least 400 ms, long enough for other work of
        // the thread to fall due in between.
        QThread::msleep(2);
        return true;
    }
    QList<int> seen;
    std::function<void()> started;
};

// Counts the events it is handed.
class Tally : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Keeps how many messages had been handled when its own event got its turn; -1 means not
        // yet, and later events do not change it.
        if (served < 0)
            served = seenBy->size();
        return true;
    }
    const QList<int>* seenBy = nullptr;
    int served = -1;
};

} // namespace

// The registry under test is shared by the whole process, and several tests compare exact counts
// and lists. Each test therefore ends what it registered with term(), or the ones after it would
// see leftovers. Messages go to a capture handler, so that a test can also demand silence.
class tst_AppId : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so a row starts with the
    // ten-second limit and no captured messages.
    void init()
    {
        AppId::setLockTimeoutForTests(10000);
        takeCaptured();
        qInstallMessageHandler(captureHandler);
    }
    // Also runs after a failed check, so a short limit or the handler does not leak into the next
    // test.
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        AppId::setLockTimeoutForTests(10000);
    }

    // Must stay first: nothing has registered yet.
    void emptyRegistry()
    {
        // With no table yet, an id is past its end, which reads as "(bounds)" rather than
        // "(null)".
        QCOMPARE(AppId(5).toString(), QStringLiteral("5:(bounds)"));
        QCOMPARE(AppId::appObjectCount(), 0);
        QCOMPARE(AppId::libObjectCount(), 0);
        QVERIFY(AppId::appObjects().isEmpty());
        QVERIFY(AppId::libObjects().isEmpty());
        QVERIFY(!AppId(5).hasAppObject());
        QVERIFY(!AppId(5).appObject());
        QVERIFY(!AppId(5).lockLibObject());
    }

    void isValid_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("valid");
        // Constructing an object hands out the next id, so this one is the highest so far. No id
        // is handed out between here and the rows, so the one after it stays unused.
        AppObject latest;
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("negative") << -3 << false;
        QTest::newRow("latest object") << latest.id.toInt() << true;
        // Valid means handed out, not registered: the object above is destroyed by the time the
        // rows run, and its id must still pass.
        QTest::newRow("first id") << 1 << true;
        QTest::newRow("not yet handed out") << latest.id.toInt() + 1 << false;
        QTest::newRow("far beyond") << std::numeric_limits<int>::max() << false;
    }
    void isValid()
    {
        QFETCH(int, id);
        QFETCH(bool, valid);
        QCOMPARE(AppId(id).isValid(), valid);
    }

    void idsStartAtOneAndIncrease()
    {
        const AppId a = AppId::allocate();
        const AppId b = AppId::allocate();
        QVERIFY(a.toInt() >= 1);
        // Exactly one apart, which holds because no other thread is taking ids here.
        QCOMPARE(b.toInt(), a.toInt() + 1);
    }

    void idsFromTwoThreadsDiffer()
    {
        constexpr int perThread = 2000;
        QVector<int> ids[2];
        std::atomic<int> ready{0};
        auto work = [&](int k) {
            ++ready;
            // Both threads spin until the other has arrived, so that their loops overlap and
            // compete for ids.
            while (ready.load() < 2) {}
            for (int i = 0; i < perThread; ++i) {
                AppObject obj;
                // Each thread appends to its own vector, so no lock is needed; the vectors are
                // read after both waits.
                ids[k].append(obj.id.toInt());
            }
        };
        QThread* t0 = QThread::create(work, 0);
        QThread* t1 = QThread::create(work, 1);
        t0->start();
        t1->start();
        QVERIFY(t0->wait(30000));
        QVERIFY(t1->wait(30000));
        delete t0;
        delete t1;
        QSet<int> all;
        for (const QVector<int>& v : ids) {
            for (int id : v)
                all.insert(id);
        }
        // A set drops duplicates, so 4000 entries mean that none of the 2 * 2000 ids came twice.
        QCOMPARE(all.size(), 2 * perThread);
    }

    // Registering a higher id first grows the table once; a lower one does not shrink it.
    void registerOutOfOrder()
    {
        // Ids follow the order of declaration: low, then mid, then high.
        AppObject low, mid, high;
        high.setObjectName(QStringLiteral("High"));
        low.setObjectName(QStringLiteral("Low"));
        const AppId beyond(high.id.toInt() + 1);
        high.init();
        QCOMPARE(high.id.toString(), QString::number(high.id) + QStringLiteral(":High"));
        // The table now reaches up to high, so mid has a slot but nothing in it, while the id
        // after high has no slot at all.
        QCOMPARE(mid.id.toString(), QString::number(mid.id) + QStringLiteral(":(null)"));
        QCOMPARE(beyond.toString(), QString::number(beyond) + QStringLiteral(":(bounds)"));
        low.init();
        QCOMPARE(low.id.toString(), QString::number(low.id) + QStringLiteral(":Low"));
        QCOMPARE(beyond.toString(), QString::number(beyond) + QStringLiteral(":(bounds)"));
        QCOMPARE(AppId::appObjectCount(), 2);
        // The list comes in id order, although high was registered first.
        QCOMPARE(AppId::appObjects(), (QList<AppObject*>{&low, &high}));
        QCOMPARE(high.id.appObject(), &high);

        // Unregistering keeps the slot: the id is now in bounds but empty.
        high.id.setAppObject(nullptr);
        QVERIFY(!high.id.hasAppObject());
        QCOMPARE(high.id.toString(), QString::number(high.id) + QStringLiteral(":(null)"));
        low.term();
        QCOMPARE(AppId::appObjectCount(), 0);
        QVERIFY(takeCaptured().isEmpty());
    }

    void toString_data()
    {
        QTest::addColumn<QString>("appName");   // null: no GUI-side half
        QTest::addColumn<QString>("libName");   // null: no plug-in-side half
        QTest::addColumn<bool>("appTableCovers");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("named GUI side") << "Gauge" << QString() << true << "Gauge";
        // An empty string is not null: the half is registered, but without a name.
        QTest::newRow("unnamed GUI side") << "" << QString() << true << "(blank)";
        QTest::newRow("GUI side wins over plug-in side") << "Gauge" << "Twin" << true << "Gauge";
        QTest::newRow("plug-in side only") << QString() << "Twin" << true << "Twin";
        QTest::newRow("unnamed plug-in side only") << QString() << "" << true << "(blank)";
        // The GUI-side table's end decides first: an id past it reads "(bounds)" even though the
        // plug-in side has a name for it.
        QTest::newRow("plug-in side only, beyond GUI table") << QString() << "Twin" << false << "(bounds)";
        QTest::newRow("both gone") << QString() << QString() << true << "(null)";
    }
    void toString()
    {
        QFETCH(QString, appName);
        QFETCH(QString, libName);
        QFETCH(bool, appTableCovers);
        QFETCH(QString, suffix);

        AppObject obj;
        AppObject later; // a higher id, to stretch the GUI-side table past obj's
        if (appTableCovers) {
            // Registering and ending a higher id leaves the table stretched with that slot empty,
            // which brings obj's id into bounds.
            later.init();
            later.term();
        }
        if (!appName.isNull()) {
            obj.setObjectName(appName);
            obj.init();
        }
        RecordingLib lib(obj.id, libName);
        if (!libName.isNull())
            lib.init();

        QCOMPARE(obj.id.toString(), QString::number(obj.id) + QLatin1Char(':') + suffix);
        // Whatever the suffix, "(null)" and "(bounds)" included, the text must lead back to the
        // same id.
        QCOMPARE(AppId::fromString(obj.id.toString()), obj.id);

        if (!libName.isNull())
            lib.term();
        // An object that was not registered logs a warning when ended, and the check for silence
        // below would fail on it.
        if (!appName.isNull())
            obj.term();
        QVERIFY(takeCaptured().isEmpty());
    }

    void toStringKeepsTheRegisteredText()
    {
        // The text form comes from the registry: a rename on the GUI side is
        // taken over there, and a plug-in-side name is the one it registered with.
        AppObject obj;
        obj.setObjectName(QStringLiteral("First"));
        obj.init();
        const QString prefix = QString::number(obj.id) + QLatin1Char(':');
        QCOMPARE(obj.id.toString(), prefix + QStringLiteral("First"));
        obj.setObjectName(QStringLiteral("Second/Part"));
        // The slash of the new name comes out as a dash in the text form.
        QCOMPARE(obj.id.toString(), prefix + QStringLiteral("Second-Part"));
        // Goes past AppObject to the base class's setter; the registry has to follow this rename
        // as well.
        obj.QObject::setObjectName(QString());
        QCOMPARE(obj.id.toString(), prefix + QStringLiteral("(blank)"));

        // A plug-in thread writes log lines with the text form while the GUI
        // thread renames: only the entry is read, under the registry lock.
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        // Counts a read just when the text has the right prefix, so a torn or empty text does not
        // add to it.
        std::thread reader([&] {
            while (!stop.load()) {
                if (obj.id.toString().startsWith(prefix))
                    ++reads;
            }
        });
        for (int i = 0; i < 2000; ++i)
            obj.setObjectName(QStringLiteral("Renamed %1").arg(i));
        // The 2000 renames can be over before the reader has run at all; this waits for at least
        // one read.
        while (reads.load() == 0)
            std::this_thread::yield();
        stop = true;
        // Joined before the next check: a failing check returns from the function, and destroying
        // a std::thread that is still joinable ends the process.
        reader.join();
        QVERIFY(reads.load() > 0);
        QCOMPARE(obj.id.toString(), prefix + QStringLiteral("Renamed 1999"));
        obj.term();

        // The GUI side has ended, so the same id now shows the name of its plug-in half.
        RecordingLib lib(obj.id, QStringLiteral("Twin"));
        QVERIFY(lib.init().isEmpty());
        QCOMPARE(obj.id.toString(), prefix + QStringLiteral("Twin"));
        lib.term();
        takeCaptured();
    }

    void fromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("id");
        // The id is the number before the first colon. Without a colon, or without a number ahead
        // of it, the result is 0, as for "42" and "x:5".
        QTest::newRow("empty") << "" << 0;
        QTest::newRow(":5") << ":5" << 0;
        QTest::newRow("abc") << "abc" << 0;
        QTest::newRow("x:5") << "x:5" << 0;
        QTest::newRow("no colon") << "42" << 0;
        QTest::newRow("42:") << "42:" << 42;
        QTest::newRow("42:name") << "42:name" << 42;
        QTest::newRow("12:anything") << "12:anything:more" << 12;
        // Parsing does not judge the id: -3 comes back as it is, and isValid() is what turns it
        // down.
        QTest::newRow("negative") << "-3:x" << -3;
    }
    void fromString()
    {
        QFETCH(QString, text);
        QFETCH(int, id);
        QCOMPARE(AppId::fromString(text).toInt(), id);
    }

    void debugStream()
    {
        AppObject obj;
        obj.setObjectName(QStringLiteral("Clock"));
        obj.init();
        QString out;
        // The temporary writes into the string and is gone at the end of the statement. The id
        // comes out quoted, and each item is followed by a space, the last one too.
        QDebug(&out) << obj.id << "next";
        QCOMPARE(out, QStringLiteral("\"%1:Clock\" next ").arg(obj.id));
        obj.term();
    }

    void metaType()
    {
        const QVariant v = QVariant::fromValue(AppId(7));
        QCOMPARE(v.value<AppId>().toInt(), 7);
        // A string cannot be converted to an id, so value() gives a default-made one, whose number
        // is 0.
        QCOMPARE(QVariant(QStringLiteral("x")).value<AppId>().toInt(), 0);
        QCOMPARE(QMetaType::typeName(qMetaTypeId<AppId>()), "AppId");
    }

    void postWithoutAddresseeDeletes()
    {
        AppObject gone;
        gone.init();
        gone.term();
        // The ways to have no addressee: the default id, a negative one, an object that has ended,
        // an id handed out without an object, and one far past the tables.
        const QList<AppId> ids{AppId(), AppId(-1), gone.id, AppId::allocate(), AppId(std::numeric_limits<int>::max())};
        for (const AppId& id : ids) {
            bool deletedApp = false, deletedLib = false;
            id.postAppEvent(new ProbeEvent(&deletedApp));
            id.postLibEvent(new ProbeEvent(&deletedLib));
            // No events are processed in between, so the post itself must have deleted the event;
            // otherwise it would leak.
            QVERIFY2(deletedApp, qPrintable(id.toString()));
            QVERIFY2(deletedLib, qPrintable(id.toString()));
        }
        // A null event must be accepted without a warning, even for an id that was handed out.
        AppId(1).postAppEvent(nullptr);
        AppId(1).postLibEvent(nullptr);
        QVERIFY(takeCaptured().isEmpty());
    }

    void postDeliversWithPriority()
    {
        RecordingApp obj;
        obj.init();
        bool deletedLow = false, deletedHigh = false;
        obj.id.postAppEvent(new ProbeEvent(&deletedLow), 0);
        obj.id.postAppEvent(new EventRawInput(0, "kbd", QStringLiteral("G1"), 0, 1, 5), EventRawInput::priority());
        obj.id.postAppEvent(new ProbeEvent(&deletedHigh), 2);
        // Posting just queues: nothing may be handled, and so deleted, before the events are sent.
        QVERIFY(!deletedLow);
        QCoreApplication::sendPostedEvents();
        // The raw input was posted second and still comes first, ahead even of the probe posted
        // later with priority 2. The two probes have the same type, so this list does not tell
        // their order.
        QCOMPARE(obj.received, (QList<int>{EventRawInput::type(), ProbeEvent::type(), ProbeEvent::type()}));
        QVERIFY(deletedLow);
        QVERIFY(deletedHigh);
        obj.term();
    }

    // What carries a pair's messages: each arrives in the order posted,
    // whatever thread posts it and whatever loop runs in a handler; one for
    // an object that ends first is deleted unhandled; a thread that ends
    // right after posting loses nothing.
    void carrierContract_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<int>>("seen");
        // Counts all deleted messages, handled or not: the receiver that ended first sees none,
        // yet all 3 of its messages must go.
        QTest::addColumn<int>("deleted");
        QTest::newRow("from one thread") << "one thread" << QList<int>{1, 2, 3, 4, 5, 6} << 6;
        QTest::newRow("from two threads in turn") << "two threads" << QList<int>{1, 2, 3, 4, 5, 6} << 6;
        QTest::newRow("nested loop in the handler") << "nested" << QList<int>{1, 2, 3, 4} << 4;
        QTest::newRow("receiver ended first") << "ended" << QList<int>{} << 3;
        QTest::newRow("last words of a thread that ends") << "thread ends" << QList<int>{1, 2, 3} << 3;
    }
    void carrierContract()
    {
        QFETCH(QString, how);
        QFETCH(QList<int>, seen);
        QFETCH(int, deleted);
        std::atomic<int> gone{0};
        // On the heap, because one row deletes it while its messages are still waiting.
        auto* obj = new SeqApp;
        obj->init();
        const AppId id = obj->id;
        // The id is captured by value, so posting does not depend on the object still being there.
        const auto postRange = [id, &gone](int from, int to) {
            for (int n = from; n <= to; ++n)
                id.postAppEvent(new SeqEvent(n, &gone));
        };
        if (how == QLatin1String("one thread")) {
            // The join returns when all six are posted. Nothing has been handled by then, as this
            // thread has not yet run its event loop.
            std::thread([&] { postRange(1, 6); }).join();
        } else if (how == QLatin1String("two threads")) {
            // The second starts only once the first has posted.
            std::thread([&] { postRange(1, 3); }).join();
            // The first thread has been joined by now, so 4 to 6 are posted after 1 to 3 and the
            // expected order is fixed.
            std::thread([&] { postRange(4, 6); }).join();
        } else if (how == QLatin1String("nested")) {
            // The handler of 2 runs its own loop until 4 has been seen, and 4 is posted by a zero
            // timer once a loop runs. So 3 and 4 must both be handed out while the handler of 2 is
            // still on the stack, and in that order.
            obj->nestAt = 2;
            obj->nestUntil = 4;
            postRange(1, 3);
            QTimer::singleShot(0, [&] { postRange(4, 4); });
        } else if (how == QLatin1String("ended")) {
            postRange(1, 3);
            obj->term();
            delete obj;
            obj = nullptr;
        } else if (how == QLatin1String("thread ends")) {
            // The thread has finished and its object is deleted before the first message is handed
            // out here; the messages must not depend on either.
            QThread* worker = QThread::create([&] { postRange(1, 3); });
            worker->start();
            QVERIFY(worker->wait(10000));
            delete worker;
        }
        // Runs the event loop while it waits. A message is deleted after its handler is done, so
        // once the count is reached seen is complete as well.
        QTRY_COMPARE(gone.load(), deleted);
        if (obj) {
            QCOMPARE(obj->seen, seen);
            obj->term();
            delete obj;
        }
    }

    void postToOtherThreadAndNotifyAll()
    {
        QThread worker;
        worker.start();
        AppObject a, b, c;
        auto* libA = new RecordingLib(a.id, QStringLiteral("A"));
        auto* libB = new RecordingLib(b.id, QStringLiteral("B"));
        // An object can be moved just from the thread it lives in, which is still this one; from
        // here on its events are handled on the worker.
        libA->moveToThread(&worker);
        libB->moveToThread(&worker);
        libA->init();
        libB->init();
        RecordingApp guiSide; // a GUI-side object gets no notifications
        guiSide.init();
        QCOMPARE(AppId::libObjectCount(), 2);
        QCOMPARE(AppId::libObjects(), (QList<LibObject*>{libA, libB}));

        a.id.postLibEvent(new EventRequestPolling());
        c.id.postLibEvent(new EventRequestPolling()); // nobody there
        AppId::notifyAll(3, 7);
        // A gets the polling request and the broadcast, B the broadcast alone; the request to c,
        // which has no plug-in half, goes nowhere.
        QTRY_COMPARE(libA->count(), 2);
        QTRY_COMPARE(libB->count(), 1);
        {
            // Both mutexes are held while the lists are read directly, as the worker thread is
            // still running.
            QMutexLocker la(&libA->mutex);
            QMutexLocker lb(&libB->mutex);
            QCOMPARE(libA->received.first(), int(EventRequestPolling::type()));
            QCOMPARE(libA->notes, (QList<QPair<int, int>>{qMakePair(3, 7)}));
            QCOMPARE(libB->notes, (QList<QPair<int, int>>{qMakePair(3, 7)}));
            QVERIFY(libA->onOwnThread && libB->onOwnThread);
        }
        // Gives a wrongly posted notification its chance to arrive; without this the empty list
        // would prove nothing.
        QCoreApplication::sendPostedEvents();
        QVERIFY(guiSide.received.isEmpty());

        libA->term();
        libB->term();
        // Ending resets the half's own id to 0, so tests that need the number later take it from
        // the AppObject.
        QCOMPARE(libA->id.toInt(), 0);
        QCOMPARE(AppId::libObjectCount(), 0);
        guiSide.term();
        // The halves live on the worker, so their deletion is left to that thread. It is asked for
        // before quit(), and Qt carries it out at the latest as the thread finishes.
        libA->deleteLater();
        libB->deleteLater();
        worker.quit();
        QVERIFY(worker.wait(10000));
    }

    // A broadcast hands every object its own message, those of one thread
    // in id order.
    void notifyAllReachesEveryObjectInOrder()
    {
        QThread worker;
        worker.start();
        NoteLog log;
        // The order of declaration sets the order of the ids, and with it the order expected on
        // the worker below.
        AppObject first, library, second, elsewhere;
        auto* before = new NotedLib(first.id, &log);    // an id below the library's
        auto* lib = new NotedLib(library.id, &log);
        auto* after = new NotedLib(second.id, &log);
        auto* gui = new NotedLib(elsewhere.id, &log);    // no library object on its thread
        for (LibObject* o : {static_cast<LibObject*>(before), static_cast<LibObject*>(lib), static_cast<LibObject*>(after)})
            o->moveToThread(&worker);
        for (LibObject* o : {static_cast<LibObject*>(before), static_cast<LibObject*>(lib), static_cast<LibObject*>(after),
                             static_cast<LibObject*>(gui)})
            o->init();

        AppId::notifyAll(6, 0);
        QTRY_COMPARE(log.take().size(), 4); // the waiting handles the GUI thread's own
        QList<QPair<int, int>> notes = log.take();
        QCOMPARE(notes.size(), 4);
        QList<QPair<int, int>> onWorker = notes;
        // The GUI thread's note may land anywhere among the worker's, so it is taken out before
        // the order is compared.
        onWorker.removeAll(qMakePair(int(elsewhere.id), 6));
        QCOMPARE(onWorker, (QList<QPair<int, int>>{qMakePair(int(first.id), 6), qMakePair(int(library.id), 6),
                                                   qMakePair(int(second.id), 6)}));
        QVERIFY(notes.contains(qMakePair(int(elsewhere.id), 6)));

        // An object gone before its message is posted on misses only its own.
        after->term();
        AppId::notifyAll(2, 0);
        // The log keeps the first four notes, and three living objects add theirs: 4 + 3 = 7. The
        // next broadcast reaches four again and makes 11.
        QTRY_COMPARE(log.take().size(), 7);
        notes = log.take();
        QCOMPARE(notes.size(), 7);
        QVERIFY(notes.contains(qMakePair(int(first.id), 2)));
        QVERIFY(notes.contains(qMakePair(int(library.id), 2)));
        QVERIFY(notes.contains(qMakePair(int(elsewhere.id), 2)));

        // One made since is told from the next broadcast on, with the others.
        AppObject third;
        auto* late = new NotedLib(third.id, &log);
        late->moveToThread(&worker);
        late->init();
        AppId::notifyAll(8, 0);
        QTRY_COMPARE(log.take().size(), 11);
        notes = log.take();
        QCOMPARE(notes.size(), 11);
        for (const AppObject* o : {&first, &library, &elsewhere, &third})
            QVERIFY2(notes.contains(qMakePair(int(o->id), 8)), qPrintable(o->id.toString()));
        // The ended object was in the first broadcast and must be missing from this one, though
        // its id still exists.
        QVERIFY(!notes.contains(qMakePair(int(second.id), 8)));

        for (LibObject* o : {static_cast<LibObject*>(before), static_cast<LibObject*>(lib), static_cast<LibObject*>(gui),
                             static_cast<LibObject*>(late)})
            o->term();
        before->deleteLater();
        lib->deleteLater();
        after->deleteLater();
        late->deleteLater();
        // This one stayed on the test's own thread, so it can be deleted directly; the others are
        // left to the worker.
        delete gui;
        worker.quit();
        QVERIFY(worker.wait(10000));
    }

    // While a backlog of messages goes out on the main thread, what Qt has
    // for that thread meanwhile is served: a timer that came due, and an
    // event posted at the low priority of a paint's request.
    void drainLetsTheThreadsOwnWorkIn_data()
    {
        QTest::addColumn<bool>("timer");
        QTest::newRow("a timer") << true;
        QTest::newRow("a posted event of low priority") << false;
    }
    void drainLetsTheThreadsOwnWorkIn()
    {
        QFETCH(bool, timer);
        const int backlog = 200;
        BusyApp app;
        app.init();
        Tally tally;
        // Tally reads the size of this list when it is served, which tells how far the backlog had
        // got. Both live on the same thread, so no lock is needed.
        tally.seenBy = &app.seen;
        QTimer due;
        due.setSingleShot(true);
        due.setTimerType(Qt::PreciseTimer);
        // The timer row records through this connection, the other row through Tally::event();
        // both keep the first value.
        connect(&due, &QTimer::timeout, &tally, [&tally] {
            if (tally.served < 0)
                tally.served = tally.seenBy->size();
        });
        // Started once the messages are being handed out, so that it comes
        // after the event that hands them out.
        app.started = [&] {
            // Runs inside the handler of message 1, with most of the backlog still to be handled.
            if (timer)
                due.start(0);
            else
                QCoreApplication::postEvent(&tally, new QEvent(QEvent::User), Qt::LowEventPriority);
        };
        for (int n = 1; n <= backlog; ++n)
            app.id.postAppEvent(new SeqEvent(n));
        QTRY_COMPARE_WITH_TIMEOUT(app.seen.size(), backlog, 30000);
        QTRY_VERIFY(tally.served >= 0);
        // Fewer than 100 of the 200 messages may have gone first. Work held back until the backlog
        // was done would show 200 here.
        QVERIFY2(tally.served < backlog / 2, qPrintable(QString::number(tally.served)));
        QList<int> inOrder;
        for (int n = 1; n <= backlog; ++n)
            inOrder << n;
        // Letting other work in must not reorder the messages or drop any.
        QCOMPARE(app.seen, inOrder);
        app.term();
    }

    // An object whose notification ends others of its thread (its plug-in
    // asked for it) leaves them out of the rest of the broadcast: they are
    // not called once gone, and the ones after them still are, every time.
    void notifyAllSkipsWhatEndsMeanwhile()
    {
        QThread worker;
        worker.start();
        NoteLog log;
        // Declared in the order the broadcast follows: the killer is told before the victim, and
        // last comes after the gap it leaves.
        AppObject relayPair, killerPair, victimPair, lastPair;
        auto* lib = new NotedLib(relayPair.id, &log);
        auto* killer = new NotedLib(killerPair.id, &log);
        auto* victim = new NotedLib(victimPair.id, &log);
        auto* last = new NotedLib(lastPair.id, &log);
        for (LibObject* o : {static_cast<LibObject*>(lib), static_cast<LibObject*>(killer),
                             static_cast<LibObject*>(victim), static_cast<LibObject*>(last)}) {
            o->moveToThread(&worker);
            o->init();
        }
        AppId::notifyAll(2, 0);
        // A plain round first: all four are reached while nothing ends.
        QTRY_COMPARE(log.take().size(), 4);

        // Set from this thread without a lock. The killer's first notification is over by now,
        // because the note of last, which comes later on the same worker, has been logged.
        killer->onNotify = [&victim] {
            if (victim) {
                victim->term();
                delete victim; // on its own thread, in the middle of the broadcast
                // The hook runs again in the third broadcast; the cleared pointer keeps it from
                // ending the victim twice.
                victim = nullptr;
            }
        };
        AppId::notifyAll(6, 0);
        // Three notes are added to the first four, since the victim goes before its turn; the
        // round after that makes 10.
        QTRY_COMPARE(log.take().size(), 7);
        AppId::notifyAll(2, 0);
        QTRY_COMPARE(log.take().size(), 10);
        const QList<QPair<int, int>> notes = log.take();
        // Skips the four notes of the first round. Both later rounds must show relay, killer and
        // last in id order, with no note from the victim.
        QCOMPARE(notes.mid(4), (QList<QPair<int, int>>{qMakePair(int(relayPair.id), 6), qMakePair(int(killerPair.id), 6),
                                                        qMakePair(int(lastPair.id), 6), qMakePair(int(relayPair.id), 2),
                                                        qMakePair(int(killerPair.id), 2), qMakePair(int(lastPair.id), 2)}));

        for (LibObject* o : {static_cast<LibObject*>(lib), static_cast<LibObject*>(killer), static_cast<LibObject*>(last)}) {
            o->term();
            o->deleteLater();
        }
        worker.quit();
        QVERIFY(worker.wait(10000));
    }

    // Ids are never reused, and a run hands out a great many: the tables
    // keep what lives (and a bounded share of what went), the text forms
    // and look-ups stay as they were, and a broadcast reaches the living.
    void tablesKeepWhatLives()
    {
        constexpr int n = 3000;
        std::vector<std::unique_ptr<AppObject>> objs;
        std::vector<std::unique_ptr<RecordingLib>> twins;
        for (int i = 0; i < n; ++i) {
            objs.emplace_back(new AppObject);
            objs.back()->setObjectName(QStringLiteral("Obj %1").arg(i));
            objs.back()->init();
            twins.emplace_back(new RecordingLib(objs.back()->id, QStringLiteral("Twin %1").arg(i)));
            // An empty text means that init() succeeded and the half is registered.
            QVERIFY(twins.back()->init().isEmpty());
        }
        QVERIFY(AppId::heldAppEntriesForTests() >= n);
        QVERIFY(AppId::heldLibEntriesForTests() >= n);
        // The survivor is number 1500, in the middle, so entries go on both sides of it.
        const int keep = n / 2;
        for (int i = 0; i < n; ++i) {
            if (i == keep)
                continue;
            // The plug-in half ends first. A GUI half that ends tells a registered twin by an
            // event, which would raise the counts expected to be 0 below.
            twins[i]->term();
            objs[i]->term();
        }
        const int apps = AppId::appObjectCount();
        const int libs = AppId::libObjectCount();
        // As many dead entries as living ones are allowed, but at least 64: with one object left
        // the limit is 1 + 64 = 65 entries instead of 3000.
        QVERIFY2(AppId::heldAppEntriesForTests() <= apps + qMax(64, apps),
                 qPrintable(QString::number(AppId::heldAppEntriesForTests())));
        QVERIFY2(AppId::heldLibEntriesForTests() <= libs + qMax(64, libs),
                 qPrintable(QString::number(AppId::heldLibEntriesForTests())));

        AppObject* kept = objs[keep].get();
        QCOMPARE(kept->id.appObject(), kept);
        QVERIFY(kept->id.hasLibObject());
        QCOMPARE(kept->id.toString(), QStringLiteral("%1:Obj %2").arg(kept->id.toInt()).arg(keep));
        // An id whose entry may have been dropped must still read "(null)" and not "(bounds)",
        // just as if its slot were there.
        QCOMPARE(objs[0]->id.toString(), QStringLiteral("%1:(null)").arg(objs[0]->id.toInt()));
        QCOMPARE(objs[n - 1]->id.toString(), QStringLiteral("%1:(null)").arg(objs[n - 1]->id.toInt()));
        const AppId beyond(objs[n - 1]->id.toInt() + 1);
        // The bound itself does not move: the id after the last registered one is still outside.
        QCOMPARE(beyond.toString(), QStringLiteral("%1:(bounds)").arg(beyond.toInt()));
        QVERIFY(AppId::appObjects().contains(kept));
        QVERIFY(AppId::libObjects().contains(twins[keep].get()));

        AppId::notifyAll(4, 0);
        QTRY_COMPARE(twins[keep]->count(), 1);
        // The kept half lives on this thread and already has its message; this gives a stray one
        // to an ended half time to arrive before the counts are checked.
        QCoreApplication::processEvents();
        for (int i = 0; i < n; ++i) {
            if (i != keep)
                QCOMPARE(twins[i]->count(), 0);
        }
        twins[keep]->term();
        kept->term();
        QVERIFY(takeCaptured().isEmpty());
    }

    // A stale half that clears its entry must not remove its newer replacement.
    void clearOnlyOwnEntry()
    {
        AppObject obj;
        obj.init();
        RecordingLib oldTwin(obj.id, QStringLiteral("old"));
        RecordingLib newTwin(obj.id, QStringLiteral("new"));
        oldTwin.init();
        // Takes the slot over from oldTwin, which does not know of it and still believes it is
        // registered.
        newTwin.init();
        oldTwin.term();
        QVERIFY(obj.id.hasLibObject());
        // A successful call leaves the registry locked for the caller. It must be unlocked before
        // the next registry call, which would otherwise wait for the limit and fail.
        LibObject* held = obj.id.lockLibObject();
        QCOMPARE(held, &newTwin);
        AppId::unlock();
        // Null is not the object registered here, so the entry must stay.
        obj.id.clearAppObject(nullptr);
        QVERIFY(obj.id.hasAppObject());
        newTwin.term();
        QVERIFY(!obj.id.hasLibObject());
        obj.term();
        QVERIFY(!obj.id.hasAppObject());
    }

    // Ids are never reused: a name the registry kept after its entry went
    // would stay for the rest of the run, one per object ever made.
    void namesLeaveWithTheirEntries()
    {
        // isDetached() tells that a string's data has a single owner. arg() builds fresh data for
        // that; a bare literal's static data would not report itself detached.
        const QString appName = QStringLiteral("Held by the app side %1").arg(1);
        const QString libName = QStringLiteral("Held by the lib side %1").arg(2);
        QVERIFY(appName.isDetached());
        QVERIFY(libName.isDetached());
        {
            AppObject obj;
            obj.setObjectName(appName);
            obj.init();
            RecordingLib lib(obj.id, libName);
            QVERIFY(lib.init().isEmpty());
            // The object and its entry may share the name's data while registered, so the string
            // has more than one owner here.
            QVERIFY(!appName.isDetached());
            QVERIFY(!libName.isDetached());
            lib.term();
            obj.term();
            // Only the objects themselves hold the names now.
            obj.setObjectName(QStringLiteral("other"));
            lib.setObjectName(QStringLiteral("other"));
            // With the objects renamed, a name still kept by the registry would be the one
            // remaining second owner and fail this.
            QVERIFY(appName.isDetached());
            QVERIFY(libName.isDetached());
        }
        takeCaptured();
    }

    void termTellsTwinAndWarnsWhenNotRegistered()
    {
        AppObject obj;
        obj.setObjectName(QStringLiteral("Knob"));
        // Ended without having been registered, which must give one warning that names the object
        // and otherwise do no harm: the init() below still works.
        obj.term();
        const QList<Captured> msgs = takeCaptured();
        QCOMPARE(msgs.size(), 1);
        QCOMPARE(msgs.first().type, QtWarningMsg);
        QCOMPARE(msgs.first().text, QStringLiteral("AppObject::term() AppObject \"Knob\" not initialized"));

        obj.init();
        RecordingLib twin(obj.id, QStringLiteral("Knob"));
        twin.init();
        obj.term();
        // The twin is told by a posted event, not by a direct call, so the queue has to be emptied
        // first.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(twin.received, (QList<int>{EventObjectDestroy::type()}));
        QVERIFY(!obj.id.hasAppObject());
        twin.term();
        QVERIFY(takeCaptured().isEmpty());
    }

    // With the lock held by this thread, every operation gives up after the limit.
    void lockTimeouts_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("warning");   // empty: silent
        QTest::newRow("setAppObject") << "setAppObject" << "AppId::setAppObject(): deadlock detected";
        QTest::newRow("setLibObject") << "setLibObject" << "AppId::setLibObject(): deadlock detected";
        QTest::newRow("hasAppObject") << "hasAppObject" << "AppId::hasAppObject(): deadlock detected";
        QTest::newRow("hasLibObject") << "hasLibObject" << "AppId::hasLibObject(): deadlock detected";
        // The event's class name is part of the warning, and %1 is filled with the object's id
        // when the text is compared. The addressee reads "(nolock)" because its name cannot be
        // looked up either.
        QTest::newRow("postAppEvent") << "postAppEvent"
            << "AppId::postAppEvent(): deadlock detected sending \"ProbeEvent\" to \"%1:(nolock)\"";
        QTest::newRow("postLibEvent") << "postLibEvent"
            << "AppId::postLibEvent(): deadlock detected sending \"ProbeEvent\" to \"%1:(nolock)\"";
        QTest::newRow("appObject") << "appObject" << "";
        QTest::newRow("lockLibObject") << "lockLibObject" << "";
        QTest::newRow("notifyAll") << "notifyAll" << "";
        QTest::newRow("counts") << "counts" << "";
        QTest::newRow("snapshots") << "snapshots" << "";
        QTest::newRow("toString") << "toString" << "";
    }
    void lockTimeouts()
    {
        QFETCH(QString, op);
        QFETCH(QString, warning);

        RecordingApp obj;
        obj.init();
        RecordingLib twin(obj.id, QStringLiteral("twin"));
        twin.init();
        // Shortened after both halves are registered, so that just the operation under test runs
        // into it, and each row waits 50 ms rather than ten seconds.
        AppId::setLockTimeoutForTests(50);

        // This leaves the registry locked by this thread. The lock is not recursive, so the calls
        // below cannot get it although the same thread holds it.
        QCOMPARE(obj.id.lockLibObject(), &twin);
        bool deleted = false;
        bool resultOk = true;
        if (op == QLatin1String("setAppObject")) {
            // The setters return nothing; that they changed nothing shows in the checks at the
            // end.
            obj.id.setAppObject(nullptr);
        } else if (op == QLatin1String("setLibObject")) {
            obj.id.setLibObject(nullptr);
        } else if (op == QLatin1String("hasAppObject")) {
            resultOk = !obj.id.hasAppObject();
        } else if (op == QLatin1String("hasLibObject")) {
            resultOk = !obj.id.hasLibObject();
        } else if (op == QLatin1String("postAppEvent")) {
            obj.id.postAppEvent(new ProbeEvent(&deleted));
            // An event that cannot be posted must still be deleted, or the caller would leak it.
            resultOk = deleted;
        } else if (op == QLatin1String("postLibEvent")) {
            obj.id.postLibEvent(new ProbeEvent(&deleted));
            resultOk = deleted;
        } else if (op == QLatin1String("appObject")) {
            // A look-up without the lock gives null, which a caller cannot tell from an id without
            // an object.
            resultOk = obj.id.appObject() == nullptr;
        } else if (op == QLatin1String("lockLibObject")) {
            resultOk = obj.id.lockLibObject() == nullptr;
        } else if (op == QLatin1String("notifyAll")) {
            AppId::notifyAll(1, 0);
        } else if (op == QLatin1String("counts")) {
            // Both halves are registered, so the 0 stands for "could not look" and not for a real
            // count.
            resultOk = AppId::appObjectCount() == 0 && AppId::libObjectCount() == 0;
        } else if (op == QLatin1String("snapshots")) {
            resultOk = AppId::appObjects().isEmpty() && AppId::libObjects().isEmpty();
        } else if (op == QLatin1String("toString")) {
            resultOk = obj.id.toString() == QString::number(obj.id) + QStringLiteral(":(nolock)");
        }
        // Released, and the limit restored, before the first check: a failing check returns at
        // once and would leave the registry locked for the tests that follow.
        AppId::unlock();
        AppId::setLockTimeoutForTests(10000);

        QVERIFY(resultOk);
        const QList<Captured> msgs = takeCaptured();
        if (warning.isEmpty()) {
            QVERIFY(msgs.isEmpty());
        } else {
            QCOMPARE(msgs.size(), 1);
            QCOMPARE(msgs.first().type, QtWarningMsg);
            QCOMPARE(msgs.first().text, warning.arg(obj.id));
        }
        // Nothing was changed or posted while the lock was out of reach.
        QVERIFY(obj.id.hasAppObject());
        QVERIFY(obj.id.hasLibObject());
        QCoreApplication::sendPostedEvents();
        // Neither the refused event nor the refused broadcast may turn up late in the twin's
        // queue.
        QVERIFY(twin.received.isEmpty());
        twin.term();
        obj.term();
    }

    // The real limit: ten seconds.
    void lockTimeoutIsTenSeconds()
    {
        AppObject obj;
        obj.init();
        RecordingLib twin(obj.id, QStringLiteral("twin"));
        twin.init();
        QVERIFY(obj.id.lockLibObject());
        QElapsedTimer timer;
        timer.start();
        // Finds the object registered and still answers false, because the wait for the lock ran
        // out.
        const bool has = obj.id.hasAppObject();
        const qint64 waited = timer.elapsed();
        AppId::unlock();
        QVERIFY(!has);
        // Just a lower bound, with 100 ms of slack for the clock, so that a slow machine does not
        // fail the test by waiting longer.
        QVERIFY2(waited >= 9900, qPrintable(QString::number(waited)));
        const QList<Captured> msgs = takeCaptured();
        QCOMPARE(msgs.size(), 1);
        QCOMPARE(msgs.first().text, QStringLiteral("AppId::hasAppObject(): deadlock detected"));
        twin.term();
        obj.term();
    }
};

// The queues and timers need an application object, but nothing here needs a GUI.
QTEST_GUILESS_MAIN(tst_AppId)
#include "tst_appid.moc"
