// The messages of one object pair arrive in the order they were posted,
// whatever the plug-in does in between: a nested event loop in its handler
// or in its notification, a callback from a thread of its own, a handler
// that blocks.
#include <QDir>
#include <QLibrary>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppObject.h"
#include "AppState.h"
#include "Events.h"
#include "LibSetupItem.h"
#include "LibraryTestKit.h"
#include "vx_ordertest_probe.h"

namespace {

QString orderPlugin()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/order/VX_OrderTest.so");
}

// Records the Level values that reach the GUI half, in arrival order, and
// whether the plug-in's handler was still blocking when each came.
class LevelTap : public QObject
{
public:
    explicit LevelTap(vxorder_probe_t* probe)
        : probe_(probe)
    {
    }
    QList<int> values;
    QList<bool> whileBlocked;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == EventSetupItemRefresh::type()) {
            const LibSetupItem& item = static_cast<EventSetupItemRefresh*>(e)->item;
            if (item.name == QLatin1String("Level")) {
                values << item.value.toInt();
                whileBlocked << (probe_->in_block.load() != 0);
            }
        }
        return false;
    }

private:
    vxorder_probe_t* probe_;
};

LibSetupItem level(int value)
{
    LibSetupItem item;
    item.name = QStringLiteral("Level");
    item.type = VX_SETUP_INTEGER;
    item.value = value;
    return item;
}

// One message the test posts: a Level value to the library's plug-in side,
// a broadcast to every plug-in-side object, or a notification to the Ear
// instance alone; value is the Level or the notification's param.
struct Post
{
    enum Kind { Level, Broadcast, ToEar };
    Kind kind;
    int value;
};

Post lv(int value)
{
    return Post{Post::Level, value};
}

} // namespace

Q_DECLARE_METATYPE(Post)

class tst_MessageOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void orderHolds_data();
    void orderHolds();
    void hungThreadHoldsOneBroadcast();

private:
    QList<int> seenByPlugin() const
    {
        QList<int> out;
        const int n = probe->seen_count.load();
        for (int i = 0; i < n && i < VXORDER_SEEN; ++i)
            out << probe->seen[i].load();
        return out;
    }
    QList<int> heardByEar() const
    {
        QList<int> out;
        const int n = probe->heard_count.load();
        for (int i = 0; i < n && i < VXORDER_SEEN; ++i)
            out << probe->heard[i].load();
        return out;
    }
    void send(const Post& p)
    {
        switch (p.kind) {
        case Post::Level:
            lib->id.postLibEvent(new EventSetupItemRefresh(level(p.value)), EventSetupItemRefresh::priority());
            break;
        case Post::Broadcast:
            AppId::notifyAll(VX_NOTE_CPU, p.value);
            break;
        case Post::ToEar:
            ear->id.postLibEvent(new EventNotify(VX_NOTE_CPU, p.value), EventNotify::priority());
            break;
        }
    }

    QLibrary hold;
    vxorder_probe_t* probe = nullptr;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QObject> root;
    AppLibrary* lib = nullptr;
    // The GUI half of an instance of the plug-in's "Ear" class, on the
    // library thread beside the library's own object.
    std::unique_ptr<AppObject> ear;
};

void tst_MessageOrder::initTestCase()
{
    hold.setFileName(orderPlugin());
    QVERIFY2(hold.load(), qPrintable(hold.errorString()));
    probe = reinterpret_cast<vxorder_probe_fn>(hold.resolve("vxorder_probe"))();
    QVERIFY(probe);
    QSettings().remove(QStringLiteral("plugins"));
    AppState::setFolderOverride(QFileInfo(orderPlugin()).path(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    root.reset(new QObject);
    lib = makeLibrary(orderPlugin(), root.get());
    lib->start();
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QTRY_VERIFY(lib->setupDone);
    ear.reset(new AppObject);
    ear->init();
    lib->id.postLibEvent(new EventCreateInstance(QStringLiteral("VX_OrderTest/Ear"), ear->id, QStringLiteral("ear")),
                         EventCreateInstance::priority());
    QTRY_VERIFY(ear->id.hasLibObject());
    // Later than the library's: a broadcast hands it its share after the library's.
    QVERIFY(ear->id.toInt() > lib->id.toInt());
}

void tst_MessageOrder::cleanupTestCase()
{
    if (probe)
        probe->release = 1;
    if (ear)
        ear->term();
    ear.reset();
    root.reset();
    state.reset();
    QSettings().remove(QStringLiteral("plugins"));
}

void tst_MessageOrder::orderHolds_data()
{
    QTest::addColumn<QList<Post>>("first");  // posted in one pass
    QTest::addColumn<QList<Post>>("later");  // posted once a handler runs a nested loop
    QTest::addColumn<QList<int>>("libSees"); // Level values, in the order the plug-in was told
    QTest::addColumn<QList<int>>("guiSees"); // Level values, in the order the GUI half was told
    QTest::addColumn<QList<int>>("earHears"); // params, in the order the Ear was notified
    QTest::addColumn<bool>("whileBlocked");  // the GUI half had it before the handler returned

    // Its handler of 2 runs a loop until 4 has come.
    QTest::newRow("nested loop in a handler") << QList<Post>{lv(1), lv(2), lv(3)} << QList<Post>{lv(4)}
                                              << QList<int>{1, 2, 3, 4} << QList<int>{} << QList<int>{} << false;
    // 11 from the library thread, then 12 from the plug-in's own thread.
    QTest::newRow("callback from the plug-in's own std::thread")
        << QList<Post>{lv(10)} << QList<Post>{} << QList<int>{10} << QList<int>{11, 12} << QList<int>{} << false;
    // 31 from the library thread, then 32 from a QThread of the plug-in's.
    QTest::newRow("callback from the plug-in's own QThread")
        << QList<Post>{lv(30)} << QList<Post>{} << QList<int>{30} << QList<int>{31, 32} << QList<int>{} << false;
    // 21, then the handler blocks until the test has seen it.
    QTest::newRow("handler that blocks")
        << QList<Post>{lv(20)} << QList<Post>{} << QList<int>{20} << QList<int>{21} << QList<int>{} << true;
    // The library's notification of broadcast 1 runs a loop until the Ear
    // has heard 2; meanwhile the Ear is told 5 alone, then broadcast 2
    // comes. Broadcast 1 was posted to the Ear first.
    QTest::newRow("nested loop in a notification")
        << QList<Post>{{Post::Broadcast, 1}} << QList<Post>{{Post::ToEar, 5}, {Post::Broadcast, 2}} << QList<int>{}
        << QList<int>{} << QList<int>{1, 5, 2} << false;
}

void tst_MessageOrder::orderHolds()
{
    QFETCH(QList<Post>, first);
    QFETCH(QList<Post>, later);
    QFETCH(QList<int>, libSees);
    QFETCH(QList<int>, guiSees);
    QFETCH(QList<int>, earHears);
    QFETCH(bool, whileBlocked);

    probe->nest_on = 2;
    probe->nest_until = 4;
    probe->thread_on = 10;
    probe->qthread_on = 30;
    probe->block_on = 20;
    probe->nest_notify_on = 1;
    probe->nest_notify_until = 2;
    probe->release = 0;
    probe->seen_count = 0;
    probe->heard_count = 0;
    LevelTap tap(probe);
    lib->installEventFilter(&tap);

    for (const Post& p : first)
        send(p);
    if (!later.isEmpty()) {
        QTRY_VERIFY(probe->in_nested.load());
        for (const Post& p : later)
            send(p);
    }
    QTRY_COMPARE(seenByPlugin().size(), libSees.size());
    QTRY_COMPARE(tap.values.size(), guiSees.size());
    QTRY_COMPARE(heardByEar().size(), earHears.size());
    probe->release = 1;
    QTRY_VERIFY(!probe->in_nested.load() && !probe->in_block.load());
    QCOMPARE(seenByPlugin(), libSees);
    QCOMPARE(tap.values, guiSees);
    QCOMPARE(heardByEar(), earHears);
    if (whileBlocked)
        QCOMPARE(tap.whileBlocked, QList<bool>{true});
    lib->removeEventFilter(&tap);
}

// A thread stuck in a notification is not handed a queue entry for every
// broadcast meanwhile: once it goes on, the Ear is told once more, with the
// bits of every broadcast it missed and the state as it is by then.
void tst_MessageOrder::hungThreadHoldsOneBroadcast()
{
    const QThread* thread = lib->libThread();
    QVERIFY(thread);
    probe->release = 0;
    probe->heard_count = 0;
    probe->nest_notify_on = 0;
    probe->hold_notify = 1;
    state->refresh();
    AppId::notifyAll(VX_NOTE_SECOND, 100);
    QTRY_VERIFY(probe->in_notify.load());
    // The Ear's share of broadcast 100 waits behind the library's.
    QCOMPARE(AppId::waitingOnForTests(thread), 1);

    for (int i = 1; i <= 2000; ++i) {
        state->refresh();
        AppId::notifyAll(i % 2 ? VX_NOTE_SECOND : VX_NOTE_SECOND | VX_NOTE_MEM, 100 + i);
    }
    AppId::notifyAll(VX_NOTE_CPU, 3000);
    // The waiting share, and one broadcast for both objects.
    QCOMPARE(AppId::waitingOnForTests(thread), 3);
    const int seconds = state->seconds();

    probe->release = 1;
    QTRY_COMPARE(heardByEar().size(), 2);
    QTRY_COMPARE(AppId::waitingOnForTests(thread), 0);
    QCOMPARE(heardByEar(), (QList<int>{100, 3000}));
    QCOMPARE(probe->heard_note[0].load(), int(VX_NOTE_SECOND));
    QCOMPARE(probe->heard_note[1].load(), int(VX_NOTE_SECOND | VX_NOTE_MEM | VX_NOTE_CPU));
    QCOMPARE(probe->heard_time[0].load(), seconds - 2000);
    QCOMPARE(probe->heard_time[1].load(), seconds);
    QTRY_VERIFY(!probe->in_notify.load());

    // Taken, the next broadcast is queued as usual.
    AppId::notifyAll(VX_NOTE_SECOND, 4000);
    QTRY_COMPARE(heardByEar().size(), 3);
    QCOMPARE(heardByEar().last(), 4000);
}

QTEST_MAIN(tst_MessageOrder)
#include "tst_messageorder.moc"
