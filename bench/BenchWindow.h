#ifndef BENCHWINDOW_H
#define BENCHWINDOW_H

// What the benchmarks share: their figures' medians, clocks and waits, and
// the real main window for benchmarks: offscreen, shown, through its first
// run state, in a home of its own, with the shipped Logic plug-in started on
// its library thread as the window starts a trusted plug-in; and generated
// layouts of its Logic Boxes, flat (all under the root) or nested (tops of
// 100: one box, 9 children, 10 grandchildren each), each box referring to
// the one before it (or its parent) for x and to its parent for y.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "LibLibrary.h"
#include "AppState.h"
#include "MainWindow.h"
#include "PluginInfo.h"
#include "WindowStep.h"

namespace benchwindow {

[[noreturn]] inline void fail(const char* bench, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", bench, what);
    std::exit(1);
}

// The middle of the figures; of an even number the upper one.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Of an even number of figures the lower middle one (of two: the faster).
inline double lowerMedian(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

// Processor time in ns: of the whole process (all threads), of the calling thread.
inline qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Processor time in ns of the thread whose clock is given (pthread_getcpuclockid).
inline qint64 clockNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Nanoseconds per call of the best of the passes, the two sides taking turns.
template <typename A, typename B>
void bestOfBoth(int passes, int n, A&& a, B&& b, double& aNs, double& bNs)
{
    aNs = bNs = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < n; ++i)
            a();
        aNs = std::min(aNs, double(clock.nsecsElapsed()) / n);
        clock.restart();
        for (int i = 0; i < n; ++i)
            b();
        bNs = std::min(bNs, double(clock.nsecsElapsed()) / n);
    }
}

// Runs the calling thread's event loop for ms.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}


// The lines of a text file.
inline qint64 fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

// The process's resident size in MiB (0 where it cannot be read).
inline double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Debug lines (the window's own, such as "loading layout") would bury the
// figures; warnings and worse still show.
inline void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Before the QApplication: offscreen, and settings and data in a folder of
// the benchmark's own, never the user's.
inline QTemporaryDir& prepareEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vistrum-bench-XXXXXX"));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qInstallMessageHandler(quietDebug);
    return home;
}

// Runs the event loop until done() holds; false after ms.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets every queue run dry (the GUI thread's and, by waiting, the library's).
inline void drain(int ms = 50)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline QString logicClass()
{
    return QStringLiteral("VX_Logic/LogicBox");
}

// One layout instance element, its children written by inner.
inline void writeBox(QByteArray& out, int id, int xRef, int yRef, int z, const std::function<void()>& inner)
{
    out += "<instance class=\"VX_Logic/LogicBox\">\n";
    out += QStringLiteral("<identity name=\"Logic Box [%1]\" id=\"%1\"/>\n").arg(id).toUtf8();
    out += "<state modifiable=\"1\" selectable=\"1\" alerts=\"1\"/>\n<origin x=\"0\" y=\"0\"/>\n"
           "<size w=\"1\" h=\"1\"/>\n<plugin_size w=\"1\" h=\"1\"/>\n";
    out += QStringLiteral("<pos x=\"%1\" y=\"%2\" z=\"%3\"/>\n").arg(id % 300).arg(id % 200).arg(z).toUtf8();
    out += QStringLiteral("<x_ref id=\"%1\" align=\"0\" ref_align=\"0\"/>\n<y_ref id=\"%2\" align=\"0\" ref_align=\"0\"/>\n")
               .arg(xRef)
               .arg(yRef)
               .toUtf8();
    out += "<w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n<h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n";
    if (inner)
        inner();
    out += "</instance>\n";
}

inline QByteArray layoutXml(int count, bool nested)
{
    QByteArray out;
    out.reserve(count * 420 + 1024);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"G19\" id=\"1\"/>\n"
           "<state modifiable=\"0\" selectable=\"0\" alerts=\"1\"/>\n<origin x=\"0\" y=\"0\"/>\n"
           "<size w=\"320\" h=\"240\"/>\n<plugin_size w=\"-1\" h=\"-1\"/>\n<pos x=\"0\" y=\"0\" z=\"0\"/>\n"
           "<x_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n<y_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
           "<w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n<h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n";
    int next = 2;
    if (!nested) {
        for (int i = 0; i < count; ++i) {
            const int id = next++;
            writeBox(out, id, i == 0 ? 1 : id - 1, 1, i, nullptr);
        }
    } else {
        for (int t = 0; t < count / 100; ++t) {
            const int top = next++;
            writeBox(out, top, 1, 1, t, [&] {
                int prevChild = top;
                for (int c = 0; c < 9; ++c) {
                    const int child = next++;
                    writeBox(out, child, prevChild, top, c, [&] {
                        int prevGrand = child;
                        for (int g = 0; g < 10; ++g) {
                            const int grand = next++;
                            writeBox(out, grand, prevGrand, child, g, nullptr);
                            prevGrand = grand;
                        }
                    });
                    prevChild = child;
                }
            });
        }
    }
    out += "</instance>\n";
    return out;
}

// Until the library's thread has handled everything posted to it, and the
// GUI thread what that thread posted back (three rounds: answers post more).
inline void drainLibrary(AppLibrary* library, const char* bench)
{
    LibLibrary* lib = library && library->libThread() ? library->libThread()->libLibrary() : nullptr;
    if (!lib)
        fail(bench, "the library has no thread");
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QMetaObject::invokeMethod(lib, [] {}, Qt::BlockingQueuedConnection);
    }
    QCoreApplication::processEvents();
}

// The processor-time clock of the library's thread.
inline clockid_t libraryClock(AppLibrary* library, const char* bench)
{
    LibLibrary* lib = library && library->libThread() ? library->libThread()->libLibrary() : nullptr;
    if (!lib)
        fail(bench, "the library has no thread");
    clockid_t clock{};
    int r = -1;
    QMetaObject::invokeMethod(
        lib, [&] { r = pthread_getcpuclockid(pthread_self(), &clock); }, Qt::BlockingQueuedConnection);
    if (r != 0)
        fail(bench, "no processor clock for the library's thread");
    return clock;
}

#ifdef VX_BIN_DIR
// Needs the program folder (VX_BIN_DIR), where the shipped plug-ins are.
class Window
{
public:
    explicit Window(const char* bench)
        : bench_(bench)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
        QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
        if (!data_.isValid())
            fail(bench_, "no temporary folder");
        // The program folder: a plug-in's library id is its file's path below it.
        AppState::setFolderOverride(QStringLiteral(VX_BIN_DIR), data_.path());
        window.reset(new MainWindow);
        window->trayDisabled = true;
        setAppHost(window.get());
        step(); // RunInit: scene, models, plug-in root, AppState
        window->show();
        drain();
    }

    ~Window()
    {
        if (window && window->instanceTree())
            window->clearLayout();
        drain();
        if (library) {
            library->abort();
            delete library;
        }
        window.reset();
        setAppHost(nullptr);
    }

    // One run-state step, as one tick of the window's timer makes it.
    void step() { runStep(*window); }

    // The shipped Logic plug-in from the program folder, started as the
    // window starts a trusted one.
    void startLogic()
    {
        const QFileInfo file(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"));
        if (!file.exists())
            fail(bench_, "build/bin/VX_Logic.so is missing (build the target VX_Logic)");
        PluginInfo info;
        info.read(file);
        if (info.signatureState() == PluginInfo::Signed)
            info.verify();
        library = new AppLibrary(info, window->pluginRoot());
        library->init();
        library->start();
        if (!waitFor([] { return AppLibrary::findClass(logicClass()) != nullptr; }, 10000))
            fail(bench_, "the Logic plug-in offers no Logic Box");
        drain();
    }

    // Writes the layout into the layout folder; its path.
    QString writeLayout(const QString& name, const QByteArray& xml)
    {
        const QString path = data_.path() + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
            fail(bench_, "cannot write the layout");
        return path;
    }

    // Loads through the window's own command and waits until every
    // instance has its plug-in side and has finished its setup.
    void load(const QString& path, int count)
    {
        window->setLayoutPath(QFileInfo(path).absolutePath());
        window->setLayoutName(QFileInfo(path).fileName());
        if (!window->loadLayout())
            fail(bench_, "the layout did not load");
        const QList<AppInstance*> all = window->instanceTree()->allInstances();
        if (all.size() != count)
            fail(bench_, "the layout loaded another number of instances");
        if (!waitFor(
                [&all] {
                    for (const AppInstance* inst : all) {
                        if (!inst->setupDone)
                            return false;
                    }
                    return true;
                },
                60000))
            fail(bench_, "the instances did not finish their setup");
        drain();
    }

    std::unique_ptr<MainWindow> window;
    AppLibrary* library = nullptr;

private:
    const char* bench_;
    QTemporaryDir data_;
};
#endif // VX_BIN_DIR

} // namespace benchwindow

#endif // BENCHWINDOW_H
