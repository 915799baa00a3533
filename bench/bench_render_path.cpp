// Instance rendering on the plug-in thread, at 60 requests in flight: 60
// layout instances of the render test plug-in's "Known" class, placed in the
// main window's layout scene as the program places them, each with one
// request outstanding at any time (EventInstanceRender to the library
// thread, the plug-in's render, the copy, EventInstanceRendered back, the
// image taken in, the next request): one message each way per render. The
// floor: bare messages between the GUI thread and one worker thread with
// the same image work (the same fill and the same premultiplying copy),
// also 60 in flight, one message each way per render, each through a
// locked queue that wakes its thread with one Qt event per burst, as the
// program's registry wakes a thread once for what came meanwhile, its
// receiver looked up in a locked table first, as the registry's. A third pass
// runs a second copy of the plug-in, on its own library thread, beside the
// first, its 60 instances rendered 30 times a second: the first one's rate
// then shows what a running library costs another.
// The GUI thread waits in its event loop throughout; the passes alternate.
// Usage: bench_render_path [seconds per pass, default 1.5]
#include "AppClass.h"
#include "BenchWindow.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppState.h"
#include "MainWindow.h"
#include "PluginInfo.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BareInbox.h"
#include "vx_rendertest_probe.h"

namespace {

constexpr int kInFlight = 60;
constexpr int kRounds = 3;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

[[noreturn]] void fail(const char* what)
{
    benchwindow::fail("bench_render_path", what);
}

using benchwindow::median;
using benchwindow::runFor;
using benchwindow::waitFor;

// The image work of the test plug-in's render and of the host's copy.
QImage drawLikeThePlugin(QImage& canvas)
{
    if (canvas.size() != QSize(kWidth, kHeight))
        canvas = QImage(kWidth, kHeight, QImage::Format_ARGB32);
    canvas.fill(QColor::fromRgba(VXRENDER_COLOR));
    canvas.setPixel(0, 0, VXRENDER_MARK);
    return canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// ---- the floor: bare messages between two threads ----------------------------------------

// One message each way per render, as the program sends them; each thread
// woken once per burst, as the program's are.
struct Request
{
    int slot;
};

struct Reply
{
    int slot;
    QImage image;
};

// Each side's receivers by slot, looked up under a lock before each
// message, as the registry does.
BareTable<BareInbox<Request>> workers;
BareTable<BareInbox<Reply>> guis;

class BareWorker : public BareInbox<Request>
{
public:
    std::vector<QImage> canvases = std::vector<QImage>(kInFlight);

protected:
    void take(Request& r) override
    {
        QImage image = drawLikeThePlugin(canvases[size_t(r.slot)]);
        guis.post(r.slot, [&](BareInbox<Reply>* gui) { gui->put(Reply{r.slot, std::move(image)}); });
    }
};

class BareGui : public BareInbox<Reply>
{
public:
    std::vector<QImage> images = std::vector<QImage>(kInFlight);
    bool running = false;
    long arrived = 0;
    long sent = 0;
    void request(int slot)
    {
        if (workers.post(slot, [slot](BareInbox<Request>* worker) { worker->put(Request{slot}); }))
            ++sent;
    }

protected:
    void take(Reply& reply) override
    {
        images[size_t(reply.slot)] = std::move(reply.image);
        ++arrived;
        if (running)
            request(reply.slot);
    }
};

// ---- the host path ---------------------------------------------------------------------------

struct HostSide
{
    AppLibrary* library = nullptr;
    std::vector<AppInstance*> instances;
    bool running = false;
    // Paced: all instances asked again 30 times a second (as plug-ins that
    // animate at the frame rate), instead of each again as soon as it is back.
    bool paced = false;
    QTimer pace;
    long arrived = 0;
    long sent = 0;

    void request(AppInstance* inst)
    {
        ++sent;
        inst->requestRender();
    }
    void start()
    {
        running = true;
        for (AppInstance* inst : instances)
            request(inst);
        if (paced)
            pace.start(33);
    }
    void stop()
    {
        running = false;
        pace.stop();
    }
};

AppClass* knownClassOf(AppLibrary* library)
{
    for (AppClass* c : library->classes()) {
        if (c->objectName().endsWith(QStringLiteral("/Known")))
            return c;
    }
    return nullptr;
}

MainWindow* window = nullptr;

void setUpHost(HostSide& host, const QString& pluginPath)
{
    PluginInfo info;
    if (!info.read(QFileInfo(pluginPath)).isEmpty())
        fail("render test plug-in unreadable");
    if (info.signatureState() == PluginInfo::Signed)
        info.verify();
    host.library = new AppLibrary(info, nullptr);
    host.library->init();
    host.library->start();
    AppClass* known = nullptr;
    if (!waitFor([&] { return (known = knownClassOf(host.library)) != nullptr; }, 20000))
        fail("render test plug-in not loaded");

    for (int i = 0; i < kInFlight; ++i) {
        AppInstance* inst = new AppInstance(known, QString());
        // On a grid over the 320x240 screen, as a layout places them.
        if (!window->instanceTree()->insert(inst, QModelIndex(), QPointF((i % 10) * 32, (i / 10) * 40)))
            fail("an instance was not placed");
        inst->wUnits = inst->hUnits = 4;
        inst->wMod = kWidth;
        inst->hMod = kHeight;
        QObject::connect(inst, &AppInstance::rendered, [&host, inst] {
            ++host.arrived;
            if (host.running && !host.paced)
                host.request(inst);
        });
        host.instances.push_back(inst);
    }
    QObject::connect(&host.pace, &QTimer::timeout, [&host] {
        if (host.arrived < host.sent)
            return; // the last round is not back yet
        for (AppInstance* inst : host.instances)
            host.request(inst);
    });
    for (AppInstance* inst : host.instances) {
        inst->init();
        inst->requestSetupItems();
    }
    // The setup handshake ends in a first render of each.
    if (!waitFor([&] { return host.arrived >= kInFlight; }, 20000))
        fail("instances did not render");
}

void tearDownHost(HostSide& host)
{
    for (AppInstance* inst : host.instances) {
        window->instanceTree()->remove(inst);
        inst->term();
        delete inst;
    }
    host.instances.clear();
    host.library->abort();
    delete host.library;
    host.library = nullptr;
}

// One pass of the given hosts side by side; the renders of the first per second.
double hostPass(const std::vector<HostSide*>& hosts, int ms)
{
    for (HostSide* h : hosts)
        h->arrived = h->sent = 0;
    QElapsedTimer t;
    t.start();
    for (HostSide* h : hosts)
        h->start();
    runFor(ms);
    const double rate = hosts.front()->arrived / (t.nsecsElapsed() / 1e9);
    for (HostSide* h : hosts)
        h->stop();
    if (hosts.front()->arrived == 0)
        fail("no render came back");
    if (!waitFor([&] {
            for (const HostSide* h : hosts) {
                if (h->arrived < h->sent)
                    return false;
            }
            return true;
        }, 20000))
        fail("renders in flight did not come back");
    return rate;
}

double barePass(BareGui& gui, int ms)
{
    gui.arrived = 0;
    gui.sent = 0;
    QElapsedTimer t;
    t.start();
    gui.running = true;
    for (int i = 0; i < kInFlight; ++i)
        gui.request(i);
    runFor(ms);
    const double rate = gui.arrived / (t.nsecsElapsed() / 1e9);
    gui.running = false;
    if (gui.arrived == 0)
        fail("no bare render came back");
    if (!waitFor([&] { return gui.arrived == gui.sent; }, 20000))
        fail("bare renders in flight did not come back");
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? qMax(0.2, atof(argv[1])) : 1.5;
    const int ms = int(seconds * 1000);
    const QString pluginPath = QStringLiteral(VX_RENDER_PLUGIN);

    // The second library is a copy of the file: a library of its own, with
    // its own statics, as a second plug-in would be.
    QTemporaryDir dir;
    const QString secondPath = dir.filePath(QStringLiteral("VX_RenderTest2.so"));
    if (!dir.isValid() || !QFile::copy(pluginPath, secondPath))
        fail("cannot copy the render test plug-in");

    AppState::setSamplerFactory([]() -> SystemSampler* { return nullptr; });
    AppState::setFolderOverride(QFileInfo(pluginPath).absolutePath(), QDir::tempPath());
    AppState state;
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("VistrumBenchRender"));
    // The window's scene and layout tree, its settings' defaults (render method 1).
    MainWindow mainWindow;
    window = &mainWindow;
    mainWindow.loadSettings();
    setAppHost(&mainWindow);
    mainWindow.instanceTree()->init();
    mainWindow.instanceTree()->root()->setSize(320, 240);

    HostSide first;
    HostSide second;
    second.paced = true;
    setUpHost(first, pluginPath);
    setUpHost(second, secondPath);

    QThread thread;
    thread.start();
    BareGui bareGui;
    auto* bareWorker = new BareWorker;
    bareWorker->moveToThread(&thread);
    for (int i = 0; i < kInFlight; ++i) {
        workers.set(i, bareWorker);
        guis.set(i, &bareGui);
    }

    // Warm-up, then alternate: ours alone, the floor, ours beside a second library.
    hostPass({&first}, ms / 4);
    barePass(bareGui, ms / 4);
    std::vector<double> alone, bare, beside;
    for (int r = 0; r < kRounds; ++r) {
        alone.push_back(hostPass({&first}, ms));
        bare.push_back(barePass(bareGui, ms));
        beside.push_back(hostPass({&first, &second}, ms));
    }

    // Same pixels, same format, both ways.
    QImage reference;
    const QImage expected = drawLikeThePlugin(reference);
    bool same = bareGui.images.front() == expected;
    for (AppInstance* inst : first.instances)
        same = same && inst->image == expected;
    if (!same)
        fail("the rendered images differ from the reference's");

    const double ours = median(alone);
    const double floor = median(bare);
    const double withSecond = median(beside);
    std::printf("size: %d instances in the layout scene, %d requests in flight, image %dx%d, render method %d, "
                "%d rounds of %.1f s (median)\n",
                kInFlight, kInFlight, kWidth, kHeight, mainWindow.renderMethod(), kRounds, seconds);
    std::printf("ours (EventInstanceRender and back through the registry): %.0f renders/s, %.2f us each\n", ours,
                1e6 / ours);
    std::printf("floor (bare locked queues, one wake-up a burst, one message each way per render, same image work): %.0f renders/s, %.2f us each\n", floor,
                1e6 / floor);
    std::printf("ours beside a second library (60 instances, 30 renders/s each): %.0f renders/s, %.1f %% of alone\n",
                withSecond, 100.0 * withSecond / ours);
    std::printf("images equal to the reference's: yes\n");
    std::printf("ratio: %.2f\n", floor / ours);

    tearDownHost(second);
    tearDownHost(first);
    for (int i = 0; i < kInFlight; ++i) {
        workers.set(i, nullptr);
        guis.set(i, nullptr);
    }
    bareWorker->deleteLater();
    thread.quit();
    thread.wait();
    mainWindow.instanceTree()->term();
    setAppHost(nullptr);
    window = nullptr;
    QSettings().clear();
    return 0;
}
