// Processor time per frame of objects that re-render at the frame rate, on
// the program's own road: the real main window (offscreen) running its tick
// with the frame test plug-in loaded on its library thread, its recording
// 320x240 device selected, and 50 instances of the plug-in's "Known" class
// placed in the layout. Each object is polled every 33 ms and asks for a
// render at every poll (callback code 7): the request reaches the GUI side,
// which asks the plug-in side for the image, which comes back; the tick
// composes the frame and hands it to the device.
// The floor: bare Qt threads doing the same work along the same hops: a
// worker thread's 33 ms timer draws the 50 images (the same fill), posts
// them in one event to the GUI thread, which paints the frame with a bare
// QPainter and posts it to a device thread that copies it as the recording
// device does.
// Processor time is the whole process's (getrusage), per frame delivered,
// with the same window idle (its objects polled but asking for nothing)
// measured in the same run and taken off both sides. The rounds alternate.
// Usage: bench_render_cpu [seconds per pass, default 2] [render method, default: the settings' default]
#include "AppClass.h"
#include "BenchWindow.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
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
constexpr int kRounds = 3;

[[noreturn]] void fail(const char* what)
{
    benchwindow::fail("bench_render_cpu", what);
}

using benchwindow::waitFor;

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processor time of the whole process, all threads, in ns.
qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QPoint placeOf(int i)
{
    return QPoint((i % kColumns) * VXFRAME_WIDTH, (i / kColumns) * kCellHeight);
}

// ---- the floor ---------------------------------------------------------------------------

class ImagesEvent : public QEvent
{
public:
    explicit ImagesEvent(std::vector<QImage> images)
        : QEvent(QEvent::Type(QEvent::User + 601)), images(std::move(images)) {}
    std::vector<QImage> images;
};

class FrameEvent : public QEvent
{
public:
    explicit FrameEvent(const QImage& frame) : QEvent(QEvent::Type(QEvent::User + 602)), frame(frame) {}
    QImage frame;
};

// The plug-in's thread: draws every object's image at each poll.
class BareObjects : public QObject
{
public:
    QObject* gui = nullptr;
    QTimer* timer = nullptr;
    std::vector<QImage> canvases = std::vector<QImage>(kObjects);
    void start()
    {
        timer = new QTimer(this);
        timer->setTimerType(Qt::CoarseTimer);
        connect(timer, &QTimer::timeout, this, [this] {
            std::vector<QImage> out;
            out.reserve(kObjects);
            for (QImage& canvas : canvases) {
                if (canvas.isNull())
                    canvas = QImage(VXFRAME_WIDTH, VXFRAME_HEIGHT, QImage::Format_ARGB32);
                canvas.fill(QColor::fromRgba(VXFRAME_COLOR));
                out.push_back(canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            }
            QCoreApplication::postEvent(gui, new ImagesEvent(std::move(out)));
        });
        timer->start(kPollMs);
    }
    void stop()
    {
        delete timer;
        timer = nullptr;
    }
};

// The device's thread: keeps a copy of the last frame.
class BareDevice : public QObject
{
public:
    std::atomic<int> frames{0};
    QMutex lock;
    QImage last;
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User + 602)
            return QObject::event(e);
        const QImage copy = static_cast<FrameEvent*>(e)->frame.copy();
        {
            QMutexLocker hold(&lock);
            last = copy;
        }
        ++frames;
        return true;
    }
};

// The GUI thread: paints the frame from the images and sends it on.
class BareGui : public QObject
{
public:
    QObject* device = nullptr;
    int frames = 0;
    qint64 paintNs = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User + 601)
            return QObject::event(e);
        const std::vector<QImage>& images = static_cast<ImagesEvent*>(e)->images;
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
        QCoreApplication::postEvent(device, new FrameEvent(frame));
        return true;
    }
};

struct Pass
{
    double cpuNs;
    int frames;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
    // Polled from their setup on; asking for renders only while animating.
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

    QThread objectsThread;
    QThread deviceThread;
    objectsThread.start();
    deviceThread.start();
    BareGui bareGui;
    auto* bareObjects = new BareObjects;
    auto* bareDevice = new BareDevice;
    bareObjects->gui = &bareGui;
    bareGui.device = bareDevice;
    bareObjects->moveToThread(&objectsThread);
    bareDevice->moveToThread(&deviceThread);

    vxframe_slot_t& slot = probe->dev[VXFRAME_COLOUR];
    auto idlePass = [&] {
        probe->animate = 0;
        runFor(200);
        const int f0 = slot.frames;
        const qint64 c0 = processCpuNs();
        runFor(ms);
        return Pass{double(processCpuNs() - c0), slot.frames - f0};
    };
    auto oursPass = [&] {
        probe->animate = 1;
        runFor(200);
        const int f0 = slot.frames;
        const int r0 = probe->renders;
        const qint64 c0 = processCpuNs();
        runFor(ms);
        const Pass p{double(processCpuNs() - c0), slot.frames - f0};
        probe->animate = 0;
        if (probe->renders - r0 < p.frames)
            fail("fewer renders than frames");
        return p;
    };
    auto barePass = [&] {
        probe->animate = 0;
        QMetaObject::invokeMethod(bareObjects, [bareObjects] { bareObjects->start(); }, Qt::BlockingQueuedConnection);
        runFor(200);
        const int f0 = bareDevice->frames;
        const qint64 c0 = processCpuNs();
        runFor(ms);
        const Pass p{double(processCpuNs() - c0), bareDevice->frames - f0};
        QMetaObject::invokeMethod(bareObjects, [bareObjects] { bareObjects->stop(); }, Qt::BlockingQueuedConnection);
        runFor(100);
        return p;
    };

    std::vector<double> idleNsPerSec, oursNs, bareNs;
    std::vector<double> oursFps, bareFps;
    idlePass();
    for (int r = 0; r < kRounds; ++r) {
        const Pass idle = idlePass();
        const Pass ours = oursPass();
        const Pass bare = barePass();
        if (ours.frames <= 0 || bare.frames <= 0)
            fail("no frames were made");
        const double idlePerMs = idle.cpuNs / ms;
        idleNsPerSec.push_back(idle.cpuNs / seconds);
        oursNs.push_back((ours.cpuNs - idlePerMs * ms) / ours.frames);
        bareNs.push_back((bare.cpuNs - idlePerMs * ms) / bare.frames);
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
        QMutexLocker lock(&bareDevice->lock);
        bare = bareDevice->last;
    }
    if (ours.isNull() || bare.isNull()
        || ours.convertToFormat(QImage::Format_ARGB32) != bare.convertToFormat(QImage::Format_ARGB32))
        fail("the frames differ");

    const double o = median(oursNs);
    const double b = median(bareNs);
    std::printf("size: %d objects re-rendering every %d ms, frame 320x240, render method %d, %d rounds of %.1f s "
                "(median), frames compared equal\n",
                kObjects, kPollMs, window->renderMethod(), kRounds, seconds);
    std::printf("idle window (objects polled, asking for nothing): %.2f ms of processor time a second\n",
                median(idleNsPerSec) / 1e6);
    std::printf("ours (the window's road): %.3f ms of processor time a frame over idle, %.1f frames/s\n", o / 1e6,
                median(oursFps));
    std::printf("floor (bare threads, same hops): %.3f ms a frame over idle, %.1f frames/s; its painter alone "
                "%.1f us a frame\n",
                b / 1e6, median(bareFps), bareGui.frames ? bareGui.paintNs / 1e3 / bareGui.frames : 0.0);
    std::printf("ratio: %.2f\n", o / b);

    bareObjects->deleteLater();
    objectsThread.quit();
    objectsThread.wait();
    bareDevice->deleteLater();
    deviceThread.quit();
    deviceThread.wait();
    window->term();
    window.reset();
    setAppHost(nullptr);
    QSettings().clear();
    return 0;
}
