// Clearing a layout: layouts of 1,000 and 10,000 Logic Boxes, flat and
// nested (and of 50,000 flat and 100,000 of each shape when the first argument asks), loaded through
// the real window (offscreen, shown) with the shipped Logic plug-in on its
// thread, then cleared through MainWindow::clearLayout (the path of New, of
// Open over a layout and of the shut-down state that saves and clears).
// Our figure lasts until the last plug-in-side object has gone (its library
// thread ends them after the call); the call's own time is shown beside it.
// The floor ends as many objects on both threads: on the GUI thread graphics
// objects in the same tree shape and places, in a scene set up as the
// program's canvas (no index, shown in a view), each with the same setup
// items as ours (their records, taken from our loaded instances, each
// object's texts its own, as each instance's are) as child objects; on a
// second thread a twin per object holding the same records, all of them
// ended on one message that lists them, posted before the GUI side goes, as
// the window's clear tells each library once. It lasts until the last twin
// has gone.
// Both sides are checked: the tree model and the root empty, the registry
// back at its count from before the load, the root's dependents gone; the
// bare scene holds only its root, the bare plug-in side no twin.
// Each side's figure is the median of its rounds; the sides take turns at
// going first. Last line: the worst ratio over the sizes.
// After each flat row from 10,000 up, one more figure in the ratio, against
// the same floor: the same layout cleared while its setup exchange is still
// under way (right after the load, once the first answers are in: how
// many instances were still in their setup is printed), and beside it that
// clear over the settled one (for 50,000, within 1.5 times). Beside each
// row: the library thread's processor time for one clear (the longest it
// was kept from anything else) and the resident size after the row.
// Rounds after the first are left out once the run is past 35 s.
// Usage: bench_clear [largest size, default 10000] [rounds at most] [smallest size] [flat|nested]
#include "BenchWindow.h"

#include "AppSetupItem.h"
#include "LibSetupItem.h"

#include <QGraphicsObject>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace benchwindow;

namespace {

const char* const kBench = "bench_clear";
// After this many ms of the run, each size gets one round more at most.
constexpr qint64 kBudget = 35000;

// ---- the floor -------------------------------------------------------------------------------

// Text that owns its characters: each object's items came from records of
// their own, so ending one frees its texts, not just a share of them.
QString owned(const QString& text)
{
    return text.isEmpty() ? text : QString(text.constData(), text.size());
}

// A setup item's data as one object holds it, sharing nothing with another's.
LibSetupItem ownedItem(const LibSetupItem& from)
{
    LibSetupItem item = from;
    for (QString* text : {&item.name, &item.mime, &item.publish, &item.link, &item.extraStr, &item.help})
        *text = owned(*text);
    if (item.value.type() == QVariant::String)
        item.value = owned(item.value.toString());
    QStringList list;
    for (const QString& entry : qAsConst(from.list))
        list.append(owned(entry));
    item.list = list;
    return item;
}

// A setup item as the object keeps it: a child object holding the item's data.
class BareSetupItem : public QObject
{
public:
    BareSetupItem(const LibSetupItem& data, QObject* parent)
        : QObject(parent), data(ownedItem(data))
    {
    }
    LibSetupItem data;
};

// The GUI side of one object: a graphics item that is an object, with its
// setup items as children.
class BareInstance : public QGraphicsObject
{
public:
    BareInstance(int id, QGraphicsItem* parent)
        : QGraphicsObject(parent), id(id)
    {
    }
    QRectF boundingRect() const override { return QRectF(0, 0, 1, 1); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
    int id;
};

// The plug-in side of one object, with its own copy of the items.
class BareTwin : public QObject
{
public:
    std::vector<LibSetupItem> items;
};

const QEvent::Type kBareDestroy = QEvent::Type(QEvent::registerEventType());

class BareDestroy : public QEvent
{
public:
    BareDestroy()
        : QEvent(kBareDestroy)
    {
    }
    std::vector<int> ids;
};

// The second thread's objects, by id; each ends on its own message.
class BarePluginSide : public QObject
{
public:
    std::vector<BareTwin*> twins;
    std::atomic<int> alive{0};

    // On this object's thread.
    void make(const std::vector<std::vector<LibSetupItem>>& items)
    {
        twins.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            twins[i] = new BareTwin;
            twins[i]->items.reserve(items[i].size());
            for (const LibSetupItem& item : items[i])
                twins[i]->items.push_back(ownedItem(item));
        }
        alive = int(items.size());
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kBareDestroy)
            return QObject::event(e);
        for (const int id : static_cast<BareDestroy*>(e)->ids) {
            delete twins[size_t(id)];
            twins[size_t(id)] = nullptr;
            --alive;
        }
        return true;
    }
};

struct BareScene
{
    QGraphicsScene scene;
    QGraphicsView view;
    QGraphicsRectItem* root = nullptr;
    std::vector<BareInstance*> all;

    int changes = 0;

    // Set up as the program's canvas: no index, a view that repaints the
    // bounding rectangle of what changed, the scene's changes counted.
    BareScene()
    {
        scene.setItemIndexMethod(QGraphicsScene::NoIndex);
        scene.setSceneRect(0, 0, 320, 240);
        QObject::connect(&scene, &QGraphicsScene::changed, [this] { ++changes; });
        view.setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
        root = scene.addRect(0, 0, 320, 240);
        view.setScene(&scene);
        view.resize(400, 300);
        view.show();
    }
};

BareInstance* bareBox(BareScene& bare, QGraphicsItem* parent, int id, int z, const std::vector<LibSetupItem>& items)
{
    auto* item = new BareInstance(int(bare.all.size()), parent);
    item->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
    item->setPos(id % 300, id % 200);
    item->setZValue(z);
    for (const LibSetupItem& data : items)
        new BareSetupItem(data, item);
    bare.all.push_back(item);
    return item;
}

void buildBare(BareScene& bare, int count, bool nested, const std::vector<std::vector<LibSetupItem>>& items)
{
    int next = 2;
    const auto itemsOf = [&] { return items[bare.all.size()]; };
    if (!nested) {
        for (int i = 0; i < count; ++i)
            bareBox(bare, bare.root, next++, i, itemsOf());
        return;
    }
    for (int t = 0; t < count / 100; ++t) {
        BareInstance* top = bareBox(bare, bare.root, next++, t, itemsOf());
        for (int c = 0; c < 9; ++c) {
            BareInstance* child = bareBox(bare, top, next++, c, itemsOf());
            for (int g = 0; g < 10; ++g)
                bareBox(bare, child, next++, g, itemsOf());
        }
    }
}

// Until done() holds, the event loop running; the same wait for both sides.
void settle(const std::function<bool()>& done, const char* what)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        QCoreApplication::processEvents();
        QThread::usleep(50);
        if (t.elapsed() > 60000)
            fail(kBench, what);
    }
}

double floorClear(int count, bool nested, const std::vector<std::vector<LibSetupItem>>& items, BarePluginSide& plugin)
{
    BareScene bare;
    buildBare(bare, count, nested, items);
    QMetaObject::invokeMethod(&plugin, [&] { plugin.make(items); }, Qt::BlockingQueuedConnection);
    drain(20);
    QElapsedTimer t;
    t.start();
    // One message tells every twin to go, then the tree goes with its items.
    auto* ends = new BareDestroy;
    ends->ids.reserve(bare.all.size());
    for (const BareInstance* inst : bare.all)
        ends->ids.push_back(inst->id);
    QCoreApplication::postEvent(&plugin, ends);
    const QList<QGraphicsItem*> tops = bare.root->childItems();
    for (QGraphicsItem* item : tops)
        delete item;
    bare.all.clear();
    settle([&plugin] { return plugin.alive.load() == 0; }, "the bare plug-in side kept objects");
    const double ms = t.nsecsElapsed() / 1e6;
    if (!bare.root->childItems().isEmpty() || bare.scene.items().size() != 1)
        fail(kBench, "the bare scene kept items");
    drain(20);
    return ms;
}

// ---- ours --------------------------------------------------------------------------------------

struct Cleared
{
    double call = 0;    // MainWindow::clearLayout
    double gone = 0;    // until the last plug-in-side object has gone
    double libCpu = 0;  // the library thread's processor time, until it has handled everything
    int inSetup = 0;    // instances whose setup exchange was not done at the clear
};

// Clears the window's layout and waits until both sides let it go: the
// call's time and the time until the plug-in side is empty too.
Cleared timedClear(Window& w, int baseApp, int baseLib)
{
    Cleared c;
    const clockid_t libClock = libraryClock(w.library, kBench);
    const qint64 lib0 = clockNs(libClock);
    QElapsedTimer t;
    t.start();
    w.window->clearLayout();
    c.call = t.nsecsElapsed() / 1e6;
    settle([baseLib] { return AppId::libObjectCount() == baseLib; }, "plug-in-side objects of the layout stayed");
    c.gone = t.nsecsElapsed() / 1e6;
    drainLibrary(w.library, kBench);
    c.libCpu = (clockNs(libClock) - lib0) / 1e6;
    AppInstanceTree* tree = w.window->instanceTree();
    if (!tree->isEmpty() || tree->rowCount() != 0 || !tree->allInstances().isEmpty())
        fail(kBench, "the tree is not empty after the clear");
    if (!tree->root()->xDependents.isEmpty() || !tree->root()->yDependents.isEmpty())
        fail(kBench, "the root still lists dependents");
    if (AppId::appObjectCount() != baseApp)
        fail(kBench, "GUI-side objects of the layout are still registered");
    drain(20);
    return c;
}

// Loads the layout (not measured) and clears it; items, when given, gets
// each instance's setup items in the order of the file.
Cleared oursClear(Window& w, const QString& path, int count, int baseApp, int baseLib,
                  std::vector<std::vector<LibSetupItem>>* items)
{
    w.load(path, count);
    if (AppId::appObjectCount() != baseApp + count || AppId::libObjectCount() != baseLib + count)
        fail(kBench, "the registry does not hold the loaded layout");
    if (items) {
        items->clear();
        for (const AppInstance* inst : w.window->instanceTree()->allInstances()) {
            std::vector<LibSetupItem> mine;
            for (const AppSetupItem* item : inst->setupItems)
                mine.emplace_back(item);
            items->push_back(std::move(mine));
        }
    }
    return timedClear(w, baseApp, baseLib);
}

// The same call while the layout is still in its setup exchange: loaded
// through the window and cleared at once, the plug-in side's answers still
// on their way.
Cleared oursClearDuringSetup(Window& w, const QString& path, int count, int baseApp, int baseLib)
{
    w.window->setLayoutPath(QFileInfo(path).absolutePath());
    w.window->setLayoutName(QFileInfo(path).fileName());
    if (!w.window->loadLayout() || w.window->instanceTree()->allInstances().size() != count)
        fail(kBench, "the layout did not load");
    // Passes until the first plug-in objects are made; then, this thread
    // kept busy a moment, their answers to the setup requests pile up.
    const QList<AppInstance*> all = w.window->instanceTree()->allInstances();
    const auto anyMade = [&all] {
        return std::any_of(all.cbegin(), all.cend(), [](const AppInstance* i) { return i->twinCreated; });
    };
    QElapsedTimer made;
    made.start();
    while (!anyMade()) {
        if (made.elapsed() > 30000)
            fail(kBench, "no plug-in object was made");
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    QThread::msleep(200);
    const int inSetup = int(std::count_if(all.cbegin(), all.cend(), [](const AppInstance* i) { return !i->setupDone; }));
    // Otherwise this would be the settled clear once more.
    if (inSetup == 0)
        fail(kBench, "the setup exchange was over before the clear");
    Cleared c = timedClear(w, baseApp, baseLib);
    c.inSetup = inSetup;
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    prepareEnvironment();
    QApplication app(argc, argv);
    QElapsedTimer whole;
    whole.start();
    // The layouts of 50,000 and 100,000 take minutes to load; they are there by argument.
    const int largest = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int maxRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int smallest = argc > 3 ? std::atoi(argv[3]) : 0;
    const QString shape = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();

    Window w(kBench);
    w.startLogic();
    const int baseApp = AppId::appObjectCount();
    const int baseLib = AppId::libObjectCount();

    QThread pluginThread;
    BarePluginSide plugin;
    plugin.moveToThread(&pluginThread);
    pluginThread.start();

    struct Size {
        int count;
        bool nested;
        int rounds;
    };
    const std::vector<Size> sizes = {
        {1000, false, 5},   {1000, true, 5},    {10000, false, 3}, {10000, true, 3},
        {50000, false, 1},  {100000, false, 1}, {100000, true, 1},
    };
    std::printf("layouts of Logic Boxes cleared through MainWindow::clearLayout (real window, offscreen,\n"
                "Logic plug-in on its thread) until the plug-in side is gone too, vs bare objects ending on\n"
                "both threads (a graphics object with its setup items as child objects, shown in a scene;\n"
                "a twin with the same items on a second thread, all ended by one message)\n");
    std::printf("(lib cpu ms: the most processor time the library thread took for one clear; RSS MB: the\n"
                "resident size after the last clear of the row)\n");
    std::printf("%-16s %12s %12s %8s %12s %12s %10s\n", "layout", "ours ms", "floor ms", "ratio", "call ms",
                "lib cpu ms", "RSS MB");
    double worst = 0;
    // Per shape (flat, nested): the 10,000 figure.
    double tenK[2] = {};
    for (const Size& s : sizes) {
        if (s.count > largest || s.count < smallest || (!shape.isEmpty() && shape != (s.nested ? "nested" : "flat")))
            continue;
        const QString name = QStringLiteral("clear-%1-%2.xml").arg(s.count).arg(s.nested ? "nested" : "flat");
        const QString path = w.writeLayout(name, layoutXml(s.count, s.nested));
        std::vector<double> ours, floors, calls, libCpus;
        std::vector<std::vector<LibSetupItem>> items;
        size_t itemCount = 0;
        for (int r = 0; r < std::min(s.rounds, maxRounds); ++r) {
            // A loaded machine gets fewer rounds, so that the run ends within its minute.
            if (r > 0 && whole.elapsed() > kBudget)
                break;
            // The first round takes the instances' setup items for the floor.
            const bool floorFirst = r % 2 == 1;
            if (floorFirst)
                floors.push_back(floorClear(s.count, s.nested, items, plugin));
            const Cleared c = oursClear(w, path, s.count, baseApp, baseLib, r == 0 ? &items : nullptr);
            ours.push_back(c.gone);
            calls.push_back(c.call);
            libCpus.push_back(c.libCpu);
            if (!floorFirst)
                floors.push_back(floorClear(s.count, s.nested, items, plugin));
        }
        for (const auto& i : items)
            itemCount += i.size();
        const double o = median(ours);
        const double f = median(floors);
        const double ratio = f > 0 ? o / f : 0;
        worst = std::max(worst, ratio);
        if (s.count == 10000)
            tenK[s.nested] = o;
        std::printf("%-16s %12.2f %12.2f %8.2f %12.2f %12.2f %10.1f   (%zu setup items)\n",
                    qPrintable(QStringLiteral("%1 %2").arg(s.count).arg(s.nested ? "nested" : "flat")), o, f, ratio,
                    median(calls), *std::max_element(libCpus.begin(), libCpus.end()), residentMb(), itemCount);
        if (s.count == 100000 && tenK[s.nested] > 0)
            std::printf("%s 100000 / 10000: %.2f (linear: about 10)\n", s.nested ? "nested" : "flat",
                        o / tenK[s.nested]);
        std::fflush(stdout);
        if (s.count >= 10000 && !s.nested) {
            const QString during = w.writeLayout(QStringLiteral("clear-%1-during-setup.xml").arg(s.count),
                                                 layoutXml(s.count, false));
            const Cleared c = oursClearDuringSetup(w, during, s.count, baseApp, baseLib);
            // Against the same floor: what is still on its way costs no more to drop.
            const double duringRatio = f > 0 ? c.gone / f : 0;
            worst = std::max(worst, duringRatio);
            std::printf("%-16s %12.2f %12.2f %8.2f %12.2f %12.2f %10.1f   (cleared during the setup of %d: %.2f "
                        "times the settled clear%s)\n",
                        qPrintable(QStringLiteral("%1 flat").arg(s.count)), c.gone, f, duringRatio, c.call, c.libCpu,
                        residentMb(), c.inSetup, o > 0 ? c.gone / o : 0, s.count == 50000 ? ", goal 1.5" : "");
            std::fflush(stdout);
        }
    }
    pluginThread.quit();
    pluginThread.wait();
    std::printf("ratio: %.2f\n", worst);
    return 0;
}
