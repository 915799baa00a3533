// Processor time per frame of objects that re-render at the frame rate, on
// the program's own road: the real main window (offscreen) running its tick
// with the frame test plug-in loaded on its library thread, its recording
// 320x240 device selected, and 50 instances of the plug-in's "Known" class
// placed in the layout. Each object is polled every 33 ms and asks for a
// render at every poll (callback code 7): the request reaches the GUI side,
// which asks the plug-in side for the image, which comes back; the tick
// composes the frame and hands it to the device.
// The floor: bare Qt threads doing the same work along the same hops: on a
// second thread each of the 50 objects has a 33 ms timer of its own; at each
// poll it posts a render request to the GUI thread, which answers with a
// render message carrying the size; the second thread draws the image (the
// same fill, a deep copy) and posts it back; at the frame rate the GUI
// thread paints a frame of the images with a bare QPainter when one has
// changed and posts it to the device's object on the second thread (where
// the recording device lives too), which copies it as that device does.
// Processor time is the whole process's, per frame delivered. The same
// window runs through both sides' passes with its objects not polled (its
// tick, its sampling and notifications); that idle figure, measured in the
// same run, is taken off both sides, and shown beside our work's figure.
// The rounds alternate.
// Usage: bench_render_cpu [seconds per pass, default 2] [render method, default: the settings' default]
#include "AppClass.h"
#include "BenchWindow.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "Events.h"
#include "AppState.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "vx_frametest_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QMutex>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kObjects = 50;
constexpr int kColumns = 8;
constexpr int kCellHeight = 34;
constexpr int kPollMs = 33;
constexpr int kFps = 30; // the frame rate's default
constexpr int kRounds = 3;

[[noreturn]] void fail(const char* what)
{
    benchwindow::fail("bench_render_cpu", what);
}

using benchwindow::median;
using benchwindow::processCpuNs;
using benchwindow::runFor;
using benchwindow::threadCpuNs;
using benchwindow::waitFor;

QPoint placeOf(int i)
{
    return QPoint((i % kColumns) * VXFRAME_WIDTH, (i / kColumns) * kCellHeight);
}

// ---- the floor ---------------------------------------------------------------------------

const QEvent::Type kAskRender = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kRender = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kRendered = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kFrame = QEvent::Type(QEvent::registerEventType());

// An object asks for a render (plug-in side to GUI side).
class AskRenderEvent : public QEvent
{
public:
    explicit AskRenderEvent(int id) : QEvent(kAskRender), id(id) {}
    int id;
};

// The GUI side asks for the image at a size (GUI side to plug-in side).
class RenderEvent : public QEvent
{
public:
    RenderEvent(int id, int w, int wUnits, int wMod, int h, int hUnits, int hMod)
        : QEvent(kRender), id(id), w(w), wUnits(wUnits), wMod(wMod), h(h), hUnits(hUnits), hMod(hMod) {}
    int id, w, wUnits, wMod, h, hUnits, hMod;
};

// The image (plug-in side to GUI side).
class RenderedEvent : public QEvent
{
public:
    RenderedEvent(int id, QImage image, int pluginW, int pluginH)
        : QEvent(kRendered), id(id), image(std::move(image)), pluginW(pluginW), pluginH(pluginH) {}
    int id;
    QImage image;
    int pluginW, pluginH;
};

// The frame for the output device (GUI side to the device's plug-in side).
class FrameEvent : public QEvent
{
public:
    explicit FrameEvent(const QImage& frame) : QEvent(kFrame), frame(frame) {}
    QImage frame;
};

// The plug-in's thread: each object polled by a timer of its own; at each
// poll it asks for a render, draws its image when asked, and the device
// there keeps a copy of each frame.
class BarePluginSide : public QObject
{
public:
    QObject* gui = nullptr;
    std::vector<int> timers;
    std::vector<QImage> canvases = std::vector<QImage>(kObjects);
    std::atomic<int> frames{0};
    std::atomic<int> renders{0};
    QMutex lock;
    QImage last;

    void start()
    {
        for (int i = 0; i < kObjects; ++i)
            timers.push_back(startTimer(kPollMs, Qt::CoarseTimer));
    }
    void stop()
    {
        for (int t : timers)
            killTimer(t);
        timers.clear();
    }

protected:
    void timerEvent(QTimerEvent* e) override
    {
        const auto at = std::find(timers.begin(), timers.end(), e->timerId());
        if (at != timers.end())
            QCoreApplication::postEvent(gui, new AskRenderEvent(int(at - timers.begin())));
    }
    bool event(QEvent* e) override
    {
        if (e->type() == kRender) {
            const auto* r = static_cast<RenderEvent*>(e);
            QImage& canvas = canvases[size_t(r->id)];
            const int w = r->w > 0 ? r->w : VXFRAME_WIDTH;
            const int h = r->h > 0 ? r->h : VXFRAME_HEIGHT;
            if (canvas.width() != w || canvas.height() != h)
                canvas = QImage(w, h, QImage::Format_ARGB32);
            canvas.fill(QColor::fromRgba(VXFRAME_COLOR));
            ++renders;
            // The host's deep copy of what the plug-in drew.
            QCoreApplication::postEvent(gui, new RenderedEvent(r->id, canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                                               VXFRAME_WIDTH, VXFRAME_HEIGHT));
            return true;
        }
        if (e->type() == kFrame) {
            const QImage copy = static_cast<FrameEvent*>(e)->frame.copy();
            {
                QMutexLocker hold(&lock);
                last = copy;
            }
            ++frames;
            return true;
        }
        return QObject::event(e);
    }
};

// The GUI thread: answers each request with a render at the object's size,
// keeps the images, and at the frame rate paints a frame of what changed
// with a bare QPainter and sends it to the device.
class BareGui : public QObject
{
public:
    QObject* plugin = nullptr;
    std::vector<QImage> images = std::vector<QImage>(kObjects);
    bool changed = false;
    int frames = 0;
    qint64 paintNs = 0;
    int frameTimer = 0;

    void start() { frameTimer = startTimer(1000 / kFps, Qt::PreciseTimer); }
    void stop()
    {
        killTimer(frameTimer);
        frameTimer = 0;
    }

protected:
    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != frameTimer || !changed)
            return;
        changed = false;
        const qint64 t0 = threadCpuNs();
        QImage frame(320, 240, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&frame);
            painter.fillRect(QRect(0, 0, 320, 240), Qt::white);
            for (size_t i = 0; i < images.size(); ++i)
                painter.drawImage(placeOf(int(i)), images[i]);
        }
        paintNs += threadCpuNs() - t0;
        ++frames;
        QCoreApplication::postEvent(plugin, new FrameEvent(frame));
    }
    bool event(QEvent* e) override
    {
        if (e->type() == kAskRender) {
            const int id = static_cast<AskRenderEvent*>(e)->id;
            QCoreApplication::postEvent(plugin, new RenderEvent(id, VXFRAME_WIDTH, 0, 0, VXFRAME_HEIGHT, 0, 0));
            return true;
        }
        if (e->type() == kRendered) {
            auto* r = static_cast<RenderedEvent*>(e);
            images[size_t(r->id)] = r->image;
            changed = true;
            return true;
        }
        return QObject::event(e);
    }
};

struct Pass
{
    double cpuNs;
    int frames;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("VistrumBenchCpu"));
    QSettings().clear();
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 2.0;
    const int ms = int(seconds * 1000);

    QTemporaryDir pluginDir;
    QTemporaryDir dataDir;
    const QString file = pluginDir.filePath(QStringLiteral("VX_FrameTest.so"));
    if (!QFile::copy(QStringLiteral(VX_FRAME_PLUGIN), file))
        fail("cannot copy the frame test plug-in");
    QSettings().setValue(QStringLiteral("plugins/VX_FrameTest/enabled"), true);
    // The library thread's own image of the plug-in, so the knobs reach it.
    QLibrary hold(file);
    if (!hold.load())
        fail("cannot load the frame test plug-in");
    auto probeFn = reinterpret_cast<vxframe_probe_fn>(hold.resolve("vxframe_probe"));
    if (!probeFn)
        fail("no probe in the frame test plug-in");
    vxframe_probe_t* probe = probeFn();

    // No one to answer a dialog (the default layout is not there).
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    AppState::setFolderOverride(pluginDir.path(), dataDir.path());
    auto window = std::make_unique<MainWindow>();
    window->trayDisabled = true;
    window->loadSettings();
    const int method = argc > 2 ? std::atoi(argv[2]) : window->renderMethod();
    setAppHost(window.get());
    window->runTimer.start(0, window.get());
    if (!waitFor([&] { return window->runStateValue() == MainWindow::RunRunning; }, 20000))
        fail("the window did not reach its running state");
    window->form()->renderMethod->setCurrentIndex(method);
    if (window->renderMethod() != method)
        fail("the render method was not taken");
    const QList<AppLibrary*> libs = window->libraries();
    if (libs.size() != 1 || !waitFor([&] { return libs.first()->state() == AppLibrary::Running; }, 10000))
        fail("the frame test plug-in did not start");
    probe->arrive(VXFRAME_COLOUR);
    if (!waitFor([] { return AppDevice::current()->devid == QByteArray("Colour"); }, 10000))
        fail("the recording device was not selected");

    const QString classId = QStringLiteral("VX_FrameTest/Known");
    if (!waitFor([&] { return AppLibrary::findClass(classId) != nullptr; }, 10000))
        fail("the Known class did not arrive");
    // Polled from their setup on (so that every image arrives); the passes
    // switch polling on and off.
    probe->poll_ms = kPollMs;
    probe->animate = 0;
    std::vector<AppInstance*> instances;
    for (int i = 0; i < kObjects; ++i) {
        AppInstance* inst = new AppInstance(AppLibrary::findClass(classId), QString());
        inst->init();
        inst->requestSetupItems();
        if (!window->instanceTree()->insert(inst, QModelIndex(), QPointF(placeOf(i))))
            fail("an instance was not placed");
        instances.push_back(inst);
    }
    if (!waitFor([&] {
            return std::all_of(instances.begin(), instances.end(),
                               [](const AppInstance* i) { return !i->image.isNull(); });
        }, 20000))
        fail("the instances did not render");

    // Polling on or off for every object: its plug-in side asks the
    // plug-in for its interval again, as the plug-in's polling callback would.
    auto setPolling = [&](bool on) {
        probe->animate = on ? 1 : 0;
        probe->poll_ms = on ? kPollMs : 0;
        for (const AppInstance* inst : instances)
            inst->id.postLibEvent(new EventRequestPolling(), EventRequestPolling::priority());
        runFor(200);
    };

    QThread pluginThread;
    pluginThread.start();
    BareGui bareGui;
    auto* barePlugin = new BarePluginSide;
    barePlugin->gui = &bareGui;
    bareGui.plugin = barePlugin;
    barePlugin->moveToThread(&pluginThread);

    vxframe_slot_t& slot = probe->dev[VXFRAME_COLOUR];
    // The window running with its objects not polled: its tick and the
    // notifications it sends. Taken off both sides.
    auto idlePass = [&] {
        const int f0 = slot.frames;
        const qint64 c0 = processCpuNs();
        runFor(ms);
        return Pass{double(processCpuNs() - c0), slot.frames - f0};
    };
    auto oursPass = [&] {
        setPolling(true);
        const int f0 = slot.frames;
        const int r0 = probe->renders;
        const qint64 c0 = processCpuNs();
        runFor(ms);
        const Pass p{double(processCpuNs() - c0), slot.frames - f0};
        const int renders = probe->renders - r0;
        setPolling(false);
        if (renders < p.frames)
            fail("fewer renders than frames");
        return p;
    };
    auto barePass = [&] {
        QMetaObject::invokeMethod(barePlugin, [barePlugin] { barePlugin->start(); }, Qt::BlockingQueuedConnection);
        bareGui.start();
        runFor(200);
        const int f0 = barePlugin->frames;
        const int r0 = barePlugin->renders;
        const qint64 c0 = processCpuNs();
        runFor(ms);
        const Pass p{double(processCpuNs() - c0), barePlugin->frames - f0};
        const int renders = barePlugin->renders - r0;
        QMetaObject::invokeMethod(barePlugin, [barePlugin] { barePlugin->stop(); }, Qt::BlockingQueuedConnection);
        bareGui.stop();
        runFor(100);
        if (renders < p.frames)
            fail("fewer bare renders than frames");
        return p;
    };

    std::vector<double> idleNsPerSec, oursNs, bareNs, oursWorkPerSec;
    std::vector<double> oursFps, bareFps;
    setPolling(false);
    idlePass();
    for (int r = 0; r < kRounds; ++r) {
        // The rounds take turns at which side goes first.
        const Pass idle = idlePass();
        Pass ours{}, bare{};
        if (r % 2 == 0) {
            ours = oursPass();
            bare = barePass();
        } else {
            bare = barePass();
            ours = oursPass();
        }
        if (ours.frames <= 0 || bare.frames <= 0)
            fail("no frames were made");
        idleNsPerSec.push_back(idle.cpuNs / seconds);
        oursWorkPerSec.push_back((ours.cpuNs - idle.cpuNs) / seconds);
        oursNs.push_back((ours.cpuNs - idle.cpuNs) / ours.frames);
        bareNs.push_back((bare.cpuNs - idle.cpuNs) / bare.frames);
        oursFps.push_back(ours.frames / seconds);
        bareFps.push_back(bare.frames / seconds);
    }

    // The same frame both ways.
    QImage ours;
    {
        std::lock_guard<std::mutex> lock(slot.lock);
        ours = slot.last;
    }
    QImage bare;
    {
        QMutexLocker lock(&barePlugin->lock);
        bare = barePlugin->last;
    }
    if (ours.isNull() || bare.isNull()
        || ours.convertToFormat(QImage::Format_ARGB32) != bare.convertToFormat(QImage::Format_ARGB32))
        fail("the frames differ");

    const double o = median(oursNs);
    const double b = median(bareNs);
    const double idle = median(idleNsPerSec);
    std::printf("size: %d objects re-rendering every %d ms, frame 320x240, render method %d, %d rounds of %.1f s "
                "(median), frames compared equal\n",
                kObjects, kPollMs, window->renderMethod(), kRounds, seconds);
    std::printf("idle window (objects not polled; its tick and notifications), taken off both sides: %.2f ms of "
                "processor time a second, %.0f %% of our work's\n",
                idle / 1e6, 100 * idle / median(oursWorkPerSec));
    std::printf("ours (the window's road): %.3f ms of processor time a frame over idle, %.1f frames/s\n", o / 1e6,
                median(oursFps));
    std::printf("floor (bare threads, same hops: request, render, image, frame): %.3f ms a frame over idle, "
                "%.1f frames/s; its painter alone %.1f us a frame\n",
                b / 1e6, median(bareFps), bareGui.frames ? bareGui.paintNs / 1e3 / bareGui.frames : 0.0);
    std::printf("ratio: %.2f\n", o / b);

    barePlugin->deleteLater();
    pluginThread.quit();
    pluginThread.wait();
    window->term();
    window.reset();
    setAppHost(nullptr);
    QSettings().clear();
    return 0;
}
