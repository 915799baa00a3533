// Clearing a layout: layouts of 1,000 and 10,000 Logic Boxes, flat and
// nested, and of 100,000 of each shape when the minute allows, loaded through
// the real window (offscreen, shown) with the shipped Logic plug-in on its
// thread, then cleared through MainWindow::clearLayout (the path of New, of
// Open over a layout and of the shut-down state that saves and clears).
// The floor: deleting the same number of bare QGraphicsRectItems, in the
// same tree shape and places, from a scene set up as the program's canvas
// (no index, shown in a view).
// Both sides are checked: the tree model and the root empty, the registry
// back at its count from before the load, the root's dependents gone; the
// bare scene holds only its root. Besides the call itself the figure of
// ours shows when the last plug-in-side object has gone (its library thread
// ends them in the background).
// Each side's figure is the median of its rounds; the sides take turns at
// going first. Last line: the worst ratio over the sizes.
// After the 10,000 flat rows, one more figure outside the ratio: the same
// layout cleared while its setup exchange is still under way.
// Usage: bench_clear [largest size, default 100000] [rounds at most] [smallest size] [flat|nested]
#include "BenchWindow.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QThread>

#include <algorithm>
#include <vector>

using namespace benchwindow;

namespace {

const char* const kBench = "bench_clear";
// What the whole run may take (seconds), loads included.
constexpr double kBudget = 45.0;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---- the floor -------------------------------------------------------------------------------

struct BareScene
{
    QGraphicsScene scene;
    QGraphicsView view;
    QGraphicsRectItem* root = nullptr;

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

QGraphicsRectItem* bareBox(QGraphicsItem* parent, int id, int z)
{
    QGraphicsRectItem* item = new QGraphicsRectItem(0, 0, 1, 1, parent);
    item->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
    item->setPos(id % 300, id % 200);
    item->setZValue(z);
    return item;
}

void buildBare(BareScene& bare, int count, bool nested)
{
    int next = 2;
    if (!nested) {
        for (int i = 0; i < count; ++i)
            bareBox(bare.root, next++, i);
        return;
    }
    for (int t = 0; t < count / 100; ++t) {
        QGraphicsRectItem* top = bareBox(bare.root, next++, t);
        for (int c = 0; c < 9; ++c) {
            QGraphicsRectItem* child = bareBox(top, next++, c);
            for (int g = 0; g < 10; ++g)
                bareBox(child, next++, g);
        }
    }
}

double floorClear(int count, bool nested)
{
    BareScene bare;
    buildBare(bare, count, nested);
    drain(20);
    QElapsedTimer t;
    t.start();
    const QList<QGraphicsItem*> tops = bare.root->childItems();
    for (QGraphicsItem* item : tops)
        delete item;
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
};

// Clears the window's layout and waits until both sides let it go: the
// call's time and the time until the plug-in side is empty too.
Cleared timedClear(Window& w, int baseApp, int baseLib)
{
    Cleared c;
    QElapsedTimer t;
    t.start();
    w.window->clearLayout();
    c.call = t.nsecsElapsed() / 1e6;
    AppInstanceTree* tree = w.window->instanceTree();
    if (!tree->isEmpty() || tree->rowCount() != 0 || !tree->allInstances().isEmpty())
        fail(kBench, "the tree is not empty after the clear");
    if (!tree->root()->xDependents.isEmpty() || !tree->root()->yDependents.isEmpty())
        fail(kBench, "the root still lists dependents");
    if (AppId::appObjectCount() != baseApp)
        fail(kBench, "GUI-side objects of the layout are still registered");
    if (!waitFor([baseLib] { return AppId::libObjectCount() == baseLib; }, 60000))
        fail(kBench, "plug-in-side objects of the layout stayed");
    c.gone = t.nsecsElapsed() / 1e6;
    drain(20);
    return c;
}

Cleared oursClear(Window& w, const QString& path, int count, int baseApp, int baseLib)
{
    w.load(path, count);
    if (AppId::appObjectCount() != baseApp + count || AppId::libObjectCount() != baseLib + count)
        fail(kBench, "the registry does not hold the loaded layout");
    return timedClear(w, baseApp, baseLib);
}

// The same call while the layout is still in its setup exchange: loaded
// through the window and cleared at once, the plug-in side's answers still
// on their way. Not part of the ratio (the bare scene has no such state).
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
    return timedClear(w, baseApp, baseLib);
}

} // namespace

int main(int argc, char** argv)
{
    prepareEnvironment();
    QApplication app(argc, argv);
    const int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int maxRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int smallest = argc > 3 ? std::atoi(argv[3]) : 0;
    const QString shape = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    QElapsedTimer whole;
    whole.start();

    Window w(kBench);
    w.startLogic();
    const int baseApp = AppId::appObjectCount();
    const int baseLib = AppId::libObjectCount();

    struct Size {
        int count;
        bool nested;
        int rounds;
    };
    const std::vector<Size> sizes = {
        {1000, false, 5}, {1000, true, 5}, {10000, false, 3}, {10000, true, 3}, {100000, false, 1}, {100000, true, 1},
    };
    std::printf("layouts of Logic Boxes cleared through MainWindow::clearLayout (real window, offscreen,\n"
                "Logic plug-in on its thread) vs deleting as many bare QGraphicsRectItems from a shown scene\n");
    std::printf("%-16s %12s %12s %8s %16s\n", "layout", "ours ms", "floor ms", "ratio", "plug-in side ms");
    double worst = 0;
    // Per shape (flat, nested): the 10,000 figure and the time of one of its rounds.
    double tenK[2] = {};
    double tenKRound[2] = {};
    for (const Size& s : sizes) {
        if (s.count > largest || s.count < smallest || (!shape.isEmpty() && shape != (s.nested ? "nested" : "flat")))
            continue;
        const QString name = QStringLiteral("clear-%1-%2.xml").arg(s.count).arg(s.nested ? "nested" : "flat");
        const QString path = w.writeLayout(name, layoutXml(s.count, s.nested));
        if (s.count == 100000 && !s.nested && tenKRound[0] > 0) {
            const QString during = w.writeLayout(QStringLiteral("clear-10000-during-setup.xml"), layoutXml(10000, false));
            const Cleared c = oursClearDuringSetup(w, during, 10000, baseApp, baseLib);
            std::printf("%-16s %12.2f %12s %8s %16.2f   (cleared during its setup; not in the ratio)\n", "10000 flat", c.call,
                        "-", "-", c.gone);
            std::fflush(stdout);
        }
        if (s.count == 100000) {
            // A round of ten times the 10,000 one (load, clear, floor), if the minute has room.
            const double projected = tenKRound[s.nested] * 15;
            if (tenKRound[s.nested] <= 0 || whole.elapsed() / 1000.0 + projected / 1000.0 > kBudget) {
                std::printf("%-16s skipped: a round would take about %.0f s, beyond the minute\n",
                            s.nested ? "100000 nested" : "100000 flat", projected / 1000.0);
                continue;
            }
        }
        std::vector<double> ours, floors, gone;
        QElapsedTimer roundClock;
        for (int r = 0; r < std::min(s.rounds, maxRounds); ++r) {
            roundClock.start();
            const bool floorFirst = r % 2 == 1;
            if (floorFirst)
                floors.push_back(floorClear(s.count, s.nested));
            const Cleared c = oursClear(w, path, s.count, baseApp, baseLib);
            ours.push_back(c.call);
            gone.push_back(c.gone);
            if (!floorFirst)
                floors.push_back(floorClear(s.count, s.nested));
            if (s.count == 10000)
                tenKRound[s.nested] = roundClock.elapsed();
        }
        const double o = median(ours);
        const double f = median(floors);
        const double ratio = f > 0 ? o / f : 0;
        worst = std::max(worst, ratio);
        if (s.count == 10000)
            tenK[s.nested] = o;
        std::printf("%-16s %12.2f %12.2f %8.2f %16.2f\n",
                    qPrintable(QStringLiteral("%1 %2").arg(s.count).arg(s.nested ? "nested" : "flat")), o, f, ratio,
                    median(gone));
        if (s.count == 100000 && tenK[s.nested] > 0)
            std::printf("%s 100000 / 10000: %.2f (linear: about 10)\n", s.nested ? "nested" : "flat",
                        o / tenK[s.nested]);
        std::fflush(stdout);
    }
    std::printf("ratio: %.2f\n", worst);
    return 0;
}
