// The messages of one object pair arrive in the order they were posted,
// whatever the plug-in does in between: a nested event loop in its handler,
// a callback from a thread of its own, a handler that blocks.
#include <QDir>
#include <QLibrary>
#include <QSettings>
#include <QtTest>

#include <memory>

#include "AppLibrary.h"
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

} // namespace

class tst_MessageOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void orderHolds_data();
    void orderHolds();

private:
    QList<int> seenByPlugin() const
    {
        QList<int> out;
        const int n = probe->seen_count.load();
        for (int i = 0; i < n && i < VXORDER_SEEN; ++i)
            out << probe->seen[i].load();
        return out;
    }

    QLibrary hold;
    vxorder_probe_t* probe = nullptr;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QObject> root;
    AppLibrary* lib = nullptr;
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
}

void tst_MessageOrder::cleanupTestCase()
{
    if (probe)
        probe->release = 1;
    root.reset();
    state.reset();
    QSettings().remove(QStringLiteral("plugins"));
}

void tst_MessageOrder::orderHolds_data()
{
    QTest::addColumn<QList<int>>("first");   // posted to the plug-in side in one pass
    QTest::addColumn<QList<int>>("later");   // posted once its handler runs a nested loop
    QTest::addColumn<QList<int>>("libSees"); // in the order the plug-in was told
    QTest::addColumn<QList<int>>("guiSees"); // in the order the GUI half was told
    QTest::addColumn<bool>("whileBlocked");  // the GUI half had it before the handler returned

    // Its handler of 2 runs a loop until 4 has come.
    QTest::newRow("nested loop in a handler")
        << QList<int>{1, 2, 3} << QList<int>{4} << QList<int>{1, 2, 3, 4} << QList<int>{} << false;
    // 11 from the library thread, then 12 from the plug-in's own thread.
    QTest::newRow("callback from the plug-in's own thread")
        << QList<int>{10} << QList<int>{} << QList<int>{10} << QList<int>{11, 12} << false;
    // 21, then the handler blocks until the test has seen it.
    QTest::newRow("handler that blocks")
        << QList<int>{20} << QList<int>{} << QList<int>{20} << QList<int>{21} << true;
}

void tst_MessageOrder::orderHolds()
{
    QFETCH(QList<int>, first);
    QFETCH(QList<int>, later);
    QFETCH(QList<int>, libSees);
    QFETCH(QList<int>, guiSees);
    QFETCH(bool, whileBlocked);

    probe->nest_on = 2;
    probe->nest_until = 4;
    probe->thread_on = 10;
    probe->block_on = 20;
    probe->release = 0;
    probe->seen_count = 0;
    LevelTap tap(probe);
    lib->installEventFilter(&tap);

    for (int value : first)
        lib->id.postLibEvent(new EventSetupItemRefresh(level(value)), EventSetupItemRefresh::priority());
    if (!later.isEmpty()) {
        QTRY_VERIFY(probe->in_nested.load());
        for (int value : later)
            lib->id.postLibEvent(new EventSetupItemRefresh(level(value)), EventSetupItemRefresh::priority());
    }
    QTRY_COMPARE(seenByPlugin().size(), libSees.size());
    QTRY_COMPARE(tap.values.size(), guiSees.size());
    probe->release = 1;
    QTRY_VERIFY(!probe->in_nested.load() && !probe->in_block.load());
    QCOMPARE(seenByPlugin(), libSees);
    QCOMPARE(tap.values, guiSees);
    if (whileBlocked)
        QCOMPARE(tap.whileBlocked, QList<bool>{true});
    lib->removeEventFilter(&tap);
}

QTEST_MAIN(tst_MessageOrder)
#include "tst_messageorder.moc"
