#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include "AppClass.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppState.h"
#include "CrashGuard.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "SignalSpyHook.h"
#include "TransferThread.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_TRAPS_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_TRAPS_MALLOC 0
#endif
#endif
#ifndef VX_TRAPS_MALLOC
#define VX_TRAPS_MALLOC 1
#endif

namespace {
// Set on a thread right before it crashes: the crash may have hit malloc
// itself, so the handler that follows must not allocate.
thread_local bool t_noAllocation = false;
} // namespace

#if VX_TRAPS_MALLOC
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
void allocationTrapped()
{
    static const char text[] = "allocation inside the crash handler\n";
    ssize_t r = ::write(STDERR_FILENO, text, sizeof text - 1);
    (void)r;
    _exit(7);
}
} // namespace

extern "C" void* malloc(size_t size)
{
    if (t_noAllocation)
        allocationTrapped();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (t_noAllocation)
        allocationTrapped();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* old, size_t size)
{
    if (t_noAllocation)
        allocationTrapped();
    return __libc_realloc(old, size);
}
#endif


namespace {

// The kernel's id of the thread that went to crash last.
std::atomic<long> g_crashTid{0};

void noAllocationFromHere()
{
    t_noAllocation = true;
}

void crashHere()
{
    g_crashTid = long(syscall(SYS_gettid));
    noAllocationFromHere();
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int recurseForEver(int depth)
{
    volatile char pad[4096];
    pad[0] = char(depth);
    return recurseForEver(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Child mode, set up as the program's main is: the handler and the thread
// marks come first, a library runs; then the crash comes on the thread
// named. Each line on stdin is answered from the main thread with "pong"
// and the id of the thread that crashed.
int crashChild(int argc, char** argv, const QString& where)
{
    CrashGuard::install();
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    QCoreApplication app(argc, argv);
    AppState::setFolderOverride(crashPluginDir(), QDir::homePath() + QStringLiteral("/data"));
    AppState state;
    QObject root;
    const QString path = crashPlugin(QStringLiteral("VX_CrashA"));
    ProbeHold probe(path);
    if (!probe.get())
        return 5;
    AppLibrary* lib = makeLibrary(path, &root);
    lib->start();
    if (!waitFor([lib] { return lib->state() == AppLibrary::Running && lib->id.hasLibObject(); }))
        return 3;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[64];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::exit(4);
            return;
        }
        if (QByteArray(buf, int(n)).startsWith("quit")) {
            QCoreApplication::exit(0);
            return;
        }
        const long tid = g_crashTid ? g_crashTid.load() : probe->own_thread_tid.load();
        const QByteArray answer = "pong " + QByteArray::number(qlonglong(tid)) + "\n";
        if (::write(STDOUT_FILENO, answer.constData(), size_t(answer.size())) < 0)
            QCoreApplication::exit(8);
    });

    QTcpServer silent;
    // A parked thread never ends: nothing waits for it, and it is never deleted.
    TransferThread* transfers = nullptr;
    if (where == QLatin1String("library")) {
        probe->crash_in_notify = SIGSEGV;
        lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
        if (!waitFor([lib] { return lib->crashCount != 0 && !lib->libThread(); }))
            return 6;
    } else if (where == QLatin1String("plug-in qthread") || where == QLatin1String("plug-in thread")) {
        probe->before_own_crash = noAllocationFromHere;
        (where.endsWith(QLatin1String("qthread")) ? probe->crash_on_qthread : probe->crash_on_thread) = SIGSEGV;
        lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    } else if (where == QLatin1String("plug-in thread overflow")) {
        probe->crash_on_thread = VXCRASH_STACK_OVERFLOW;
        lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    } else if (where == QLatin1String("plug-in qthread overflow")) {
        probe->before_own_crash = noAllocationFromHere;
        probe->crash_on_qthread = VXCRASH_STACK_OVERFLOW;
        lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    } else if (where == QLatin1String("main overflow")) {
        g_crashTid = long(syscall(SYS_gettid));
        recurseForEver(0);
    } else if (where == QLatin1String("qt pool")) {
        QThreadPool::globalInstance()->start(crashHere);
    } else if (where == QLatin1String("unnamed qthread")) {
        QThread::create(crashHere)->start();
    } else if (where == QLatin1String("transfer")) {
        // A server that takes the connection and never answers: the
        // transfer asks on its thread whether it is overdue.
        if (!silent.listen(QHostAddress::LocalHost))
            return 9;
        CURL* easy = curl_easy_init();
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/";
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        transfers = new TransferThread;
        transfers->add(easy, [] { crashHere(); return false; }, [](CURL*, CURLcode) {});
    } else if (where == QLatin1String("main")) {
        crashHere();
    } else {
        return 10;
    }
    const int result = app.exec();
    // The transfer thread's owner lets go of it as the program's end does.
    QElapsedTimer ending;
    ending.start();
    TransferThread::dispose(transfers);
    const QByteArray ended = "ended after " + QByteArray::number(ending.elapsed()) + " ms\n";
    if (::write(STDOUT_FILENO, ended.constData(), size_t(ended.size())) < 0)
        _exit(8);
    // A parked thread never ends: nothing else may wait for it.
    _exit(result);
}

} // namespace

// Child mode: a callback set that held the spy hook before the guard was
// installed (QtTest's -vs dump, say) is still called after it, a repeated
// install does not chain the marker to itself, and taking the marker away
// gives the slot back. The exit code says which step failed.
int spyChainChild(int argc, char** argv)
{
    static int signalsSeen = 0;
    static int slotsSeen = 0;
    static QSignalSpyCallbackSet counting = {[](QObject*, int, void**) { ++signalsSeen; },
                                             [](QObject*, int, void**) { ++slotsSeen; }, nullptr, nullptr};
    QCoreApplication app(argc, argv);
    qt_register_signal_spy_callbacks(&counting);
    CrashGuard::install();
    CrashGuard::install();
    if (qt_signal_spy_callback_set.loadAcquire() == &counting)
        return 2;
    QObject sender;
    QTimer receiver;
    QObject::connect(&sender, SIGNAL(objectNameChanged(QString)), &receiver, SLOT(stop()));
    sender.setObjectName(QStringLiteral("renamed"));
    if (signalsSeen == 0 || slotsSeen == 0)
        return 3;
    CrashGuard::uninstallThreadMarker();
    if (qt_signal_spy_callback_set.loadAcquire() != &counting)
        return 4;
    qt_register_signal_spy_callbacks(nullptr);
    return 0;
}

class tst_LibraryCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void crashIsContained_data();
    void crashIsContained();
    void twoCrashesAtOnce();
    void hangingLibraryIsReported();
    void termWhileRunningEndsTheThreadOnce();
    void instancesWaitInTheOrphanage();
    void crashOnAThread_data();
    void crashOnAThread();
    void parkedTransferThreadIsGivenUp();
    void earlierSignalSpyIsChained();

private:
    std::unique_ptr<AppState> state;
    std::unique_ptr<QObject> root;
};

void tst_LibraryCrash::initTestCase()
{
    QVERIFY(QFileInfo::exists(crashPlugin(QStringLiteral("VX_CrashA"))));
    QSettings().remove(QStringLiteral("plugins"));
    AppState::setFolderOverride(crashPluginDir(), QDir::homePath() + QStringLiteral("/data"));
    state.reset(new AppState);
    root.reset(new QObject);
}

void tst_LibraryCrash::cleanup()
{
    // Libraries abort their threads when deleted; their crash counts are forgotten.
    qDeleteAll(root->children());
    QSettings().remove(QStringLiteral("plugins"));
}

void tst_LibraryCrash::crashIsContained_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("inInit");
    QTest::addColumn<QString>("text");

    QTest::newRow("segv in notify") << int(SIGSEGV) << false << QStringLiteral("caused a segmentation violation");
    QTest::newRow("fpe in notify") << int(SIGFPE) << false << QStringLiteral("tried to divide by zero");
    QTest::newRow("ill in notify") << int(SIGILL) << false << QStringLiteral("executed an illegal instruction");
    QTest::newRow("stack overflow") << int(VXCRASH_STACK_OVERFLOW) << false
                                    << QStringLiteral("caused a segmentation violation");
    QTest::newRow("segv in init") << int(SIGSEGV) << true << QStringLiteral("caused a segmentation violation");
}

void tst_LibraryCrash::crashIsContained()
{
    QFETCH(int, kind);
    QFETCH(bool, inInit);
    QFETCH(QString, text);

    const QString path = crashPlugin(QStringLiteral("VX_CrashA"));
    ProbeHold probe(path);
    QVERIFY(probe.get());
    probe->term_calls = 0;
    probe->destroy_calls = 0;

    MessageRecorder log;
    AppLibrary* lib = makeLibrary(path, root.get());
    QVector<int> states;
    // Gone with this function: the library outlives it until cleanup().
    QObject scope;
    connect(lib, &AppLibrary::stateChanged, &scope, [&] { states << lib->state(); });

    if (inInit)
        probe->crash_in_init = kind;
    lib->start();
    if (!inInit) {
        QTRY_COMPARE(log.count(QStringLiteral("\"VX_CrashA\" loaded with 1 classes")), 1);
        QTRY_COMPARE(lib->state(), AppLibrary::Running);
        QVERIFY(lib->id.hasLibObject());
        // The class arrives in a message of its own, after the line.
        QTRY_COMPARE(lib->classes().size(), 1);
        probe->crash_in_notify = kind;
        lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    }

    QTRY_VERIFY(!lib->libThread());
    const QString warning = QStringLiteral("\"VX_CrashA\" ") + text;
    QCOMPARE(log.count(warning), 1);
    QCOMPARE(lib->crashCount.load(), 1u);
    QVERIFY(states.contains(int(AppLibrary::Crashed)));
    QCOMPARE(states.last(), int(AppLibrary::Stopped));
    QVERIFY(!lib->library());
    // Nothing of the plug-in was called on the way out, and its objects left the registry.
    QCOMPARE(probe->term_calls.load(), 0);
    QCOMPARE(probe->destroy_calls.load(), 0);
    QCOMPARE(log.count(QStringLiteral("unloading")), 0);
    QVERIFY(!lib->id.hasLibObject());
    const int notified = probe->notify_calls;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    QCoreApplication::processEvents();
    QCOMPARE(probe->notify_calls.load(), notified);

    // The library starts again with a new thread; its class is not doubled.
    lib->start();
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QTRY_COMPARE(log.count(QStringLiteral("\"VX_CrashA\" loaded with 1 classes")), inInit ? 1 : 2);
    QTRY_VERIFY(lib->id.hasLibObject());
    QTRY_COMPARE(lib->classes().size(), 1);
    lib->stop();
    QTRY_VERIFY(!lib->libThread());
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashA\" unloading")), 1);
    QCOMPARE(probe->term_calls.load(), 1);
    QCOMPARE(probe->destroy_calls.load(), 1);
    QCOMPARE(lib->crashCount.load(), 1u);
}

void tst_LibraryCrash::twoCrashesAtOnce()
{
    ProbeHold probeA(crashPlugin(QStringLiteral("VX_CrashA")));
    ProbeHold probeB(crashPlugin(QStringLiteral("VX_CrashB")));
    QVERIFY(probeA.get() && probeB.get() && probeA.get() != probeB.get());

    MessageRecorder log;
    AppLibrary* a = makeLibrary(crashPlugin(QStringLiteral("VX_CrashA")), root.get());
    AppLibrary* b = makeLibrary(crashPlugin(QStringLiteral("VX_CrashB")), root.get());
    a->start();
    b->start();
    QTRY_COMPARE(a->state(), AppLibrary::Running);
    QTRY_COMPARE(b->state(), AppLibrary::Running);
    QTRY_VERIFY(a->id.hasLibObject() && b->id.hasLibObject());

    // Both wait at one gate and crash the moment it opens.
    std::atomic<int> gate{0};
    probeA->gate = &gate;
    probeB->gate = &gate;
    probeA->in_notify = 0;
    probeB->in_notify = 0;
    probeA->crash_in_notify = SIGSEGV;
    probeB->crash_in_notify = SIGFPE;
    a->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    b->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    QTRY_VERIFY(probeA->in_notify && probeB->in_notify);
    gate = 1;

    QTRY_VERIFY(!a->libThread() && !b->libThread());
    probeA->gate = nullptr;
    probeB->gate = nullptr;
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashA\" caused a segmentation violation")), 1);
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashB\" tried to divide by zero")), 1);
    QCOMPARE(a->crashCount.load(), 1u);
    QCOMPARE(b->crashCount.load(), 1u);
    QCOMPARE(a->state(), AppLibrary::Stopped);
    QCOMPARE(b->state(), AppLibrary::Stopped);

    a->start();
    b->start();
    QTRY_COMPARE(a->state(), AppLibrary::Running);
    QTRY_COMPARE(b->state(), AppLibrary::Running);
}

void tst_LibraryCrash::hangingLibraryIsReported()
{
    const QString path = crashPlugin(QStringLiteral("VX_CrashA"));
    ProbeHold probe(path);
    MessageRecorder log;
    AppLibrary* lib = makeLibrary(path, root.get());
    QVector<QPair<qint64, int>> states;
    QObject scope;
    connect(lib, &AppLibrary::stateChanged, &scope, [&] { states << qMakePair(log.now(), lib->state()); });
    lib->start();
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QTRY_VERIFY(lib->id.hasLibObject());

    // Stops answering for 7 s: long enough for two reports. The image may
    // still hold the mark of an earlier test's crash in a notification.
    probe->in_notify = 0;
    probe->hang_ms = 7000;
    lib->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
    QTRY_VERIFY(probe->in_notify);

    const qint64 begin = log.now();
    lib->abort();
    const qint64 end = log.now();
    const QString message = QStringLiteral("'VX_CrashA' is not responding");
    const QVector<qint64> reports = log.times(message);
    // Waited for about 5 s, then reported once and left to end by itself.
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0] - begin >= 4900, qPrintable(QString::number(reports[0] - begin)));
    QVERIFY2(end - begin < 6500, qPrintable(QString::number(end - begin)));
    QCOMPARE(lib->state(), AppLibrary::Crashed);
    QVERIFY(lib->libThread());
    bool crashedWhileWaiting = false;
    for (const auto& s : states)
        crashedWhileWaiting |= s.second == AppLibrary::Crashed && s.first >= reports[0];
    QVERIFY(crashedWhileWaiting);
    // The thread ended by itself; it was never killed.
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashA\" unloading")), 1);
}

void tst_LibraryCrash::termWhileRunningEndsTheThreadOnce()
{
    // The plug-in side's destroy ends the loop; the thread then unbinds and
    // deletes its library object, once.
    const QString path = crashPlugin(QStringLiteral("VX_CrashB"));
    ProbeHold probe(path);
    const int terms = probe->term_calls;
    const int destroys = probe->destroy_calls;
    MessageRecorder log;
    QPointer<AppLibrary> lib = makeLibrary(path, root.get());
    lib->start();
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QTRY_VERIFY(lib->id.hasLibObject());
    lib->term();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(probe->term_calls.load(), terms + 1);
    QCOMPARE(probe->destroy_calls.load(), destroys + 1);
    QCOMPARE(log.count(QStringLiteral("has no id")), 0);
    QCOMPARE(log.count(QStringLiteral("has not been terminated")), 0);
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashB\" unloading")), 1);
    QVERIFY(!lib->id.hasLibObject());
    delete lib.data();
}

void tst_LibraryCrash::instancesWaitInTheOrphanage()
{
    // A layout instance whose class is not loaded yet, and one of another class.
    std::unique_ptr<AppInstance> waiting(new AppInstance(QStringLiteral("VX_CrashA/Crashy")));
    std::unique_ptr<AppInstance> other(new AppInstance(QStringLiteral("VX_CrashB/Crashy")));
    waiting->init();
    other->init();
    AppLibrary* orphanage = AppLibrary::orphanage();
    QCOMPARE(waiting->parent(), orphanage);

    QPointer<AppLibrary> lib = makeLibrary(crashPlugin(QStringLiteral("VX_CrashA")), root.get());
    QSignalSpy added(lib.data(), &AppLibrary::classAdded);
    lib->start();
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(1).toString(), QStringLiteral("VX_CrashA/Crashy"));
    QVERIFY(lib->hasClasses);
    // Taken over by the class's library, with the class's default size.
    QCOMPARE(waiting->parent(), lib.data());
    QCOMPARE(waiting->classSize, QSize(20, 10));
    QCOMPARE(other->parent(), orphanage);

    // A library that goes hands its instances back first.
    delete lib.data();
    QVERIFY(!lib);
    QCOMPARE(waiting->parent(), orphanage);
    waiting->term();
    other->term();
}

// The line comes from the handler itself, without an allocation. A crash on
// a QThread other than the main thread and the library threads parks that
// thread, whoever started it, and the program goes on; a thread without a
// QThread may hold anything, so its crash ends the program, as does one on
// the main thread.
void tst_LibraryCrash::crashOnAThread_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("threadName");
    QTest::addColumn<bool>("ends");

    const QString parked = QStringLiteral("Exception 11 in unknown QThread ");
    QTest::newRow("library thread") << QStringLiteral("library")
                                    << QStringLiteral("\"VX_CrashA\" caused a segmentation violation") << QString()
                                    << false;
    QTest::newRow("plug-in's QThread") << QStringLiteral("plug-in qthread") << parked
                                       << QStringLiteral("VX_CrashWorker") << false;
    QTest::newRow("Qt's pool thread") << QStringLiteral("qt pool") << parked << QStringLiteral("Thread (pooled)")
                                      << false;
    QTest::newRow("QThread without a name") << QStringLiteral("unnamed qthread") << parked
                                            << QStringLiteral("QThread") << false;
    QTest::newRow("TransferThread") << QStringLiteral("transfer") << parked << QStringLiteral("Transfers") << false;
    // The handler runs on a stack of the thread's own.
    QTest::newRow("plug-in's QThread, stack overflow")
        << QStringLiteral("plug-in qthread overflow") << parked << QStringLiteral("VX_CrashWorker") << false;
    QTest::newRow("main thread, stack overflow") << QStringLiteral("main overflow")
                                                 << QStringLiteral("Exception in main thread") << QString() << true;
    QTest::newRow("plug-in's std::thread") << QStringLiteral("plug-in thread")
                                           << QStringLiteral("Exception 11 in unknown OS thread") << QString() << true;
    // Every thread has a stack of its own for the handler, a plain one too.
    QTest::newRow("plug-in's std::thread, stack overflow")
        << QStringLiteral("plug-in thread overflow") << QStringLiteral("Exception 11 in unknown OS thread") << QString()
        << true;
    QTest::newRow("main thread") << QStringLiteral("main") << QStringLiteral("Exception in main thread") << QString()
                                 << true;
}

void tst_LibraryCrash::crashOnAThread()
{
    QFETCH(QString, where);
    QFETCH(QString, line);
    QFETCH(QString, threadName);
    QFETCH(bool, ends);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-in"), where});
    QVERIFY(child.waitForStarted());
    QString err;
    auto lineSeen = [&] {
        err += QString::fromLocal8Bit(child.readAllStandardError());
        const int at = err.indexOf(line);
        return at >= 0 && err.indexOf(QLatin1Char('\n'), at) > at;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lineSeen() || child.state() == QProcess::NotRunning, qPrintable(err), 30000);
    QVERIFY2(lineSeen(), qPrintable(err));
    const QString seen = err.mid(err.indexOf(line)).section(QLatin1Char('\n'), 0, 0);

    if (ends) {
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 30000);
        err += QString::fromLocal8Bit(child.readAllStandardError());
        QCOMPARE(seen, line);
        QVERIFY2(!err.contains(QStringLiteral("allocation inside")), qPrintable(err));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGSEGV);
        return;
    }

    // The rest of the program goes on: the main thread answers every ping
    // until 3 s after the line, and the last answer comes after that.
    QElapsedTimer sinceLine;
    sinceLine.start();
    QByteArray answer;
    bool last = false;
    while (!last) {
        last = sinceLine.elapsed() >= 3000;
        answer.clear();
        child.write("ping\n");
        QTRY_VERIFY_WITH_TIMEOUT((answer += child.readAllStandardOutput()).contains('\n')
                                     || child.state() != QProcess::Running,
                                 10000);
        QVERIFY2(child.state() == QProcess::Running, qPrintable(err + QString::fromLocal8Bit(child.readAllStandardError())));
        QVERIFY2(answer.startsWith("pong "), answer.constData());
        if (!last)
            QTest::qWait(100);
    }
    err += QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(!err.contains(QStringLiteral("allocation inside")), qPrintable(err));
    if (threadName.isEmpty()) {
        QCOMPARE(seen, line);
        QVERIFY2(!err.contains(QStringLiteral("Exception")), qPrintable(err));
    } else {
        // The id is that of the thread that crashed.
        const QString tid = QString::fromLatin1(answer).section(QLatin1Char(' '), 1).trimmed();
        QCOMPARE(seen, line + tid + QStringLiteral(" \"") + threadName + QLatin1Char('"'));
    }
    child.kill();
    child.waitForFinished(5000);
}

// A crash in a transfer parks the transfer thread; its owner's end waits a
// bounded time for it and then leaves it.
void tst_LibraryCrash::parkedTransferThreadIsGivenUp()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-in"), QStringLiteral("transfer")});
    QVERIFY(child.waitForStarted());
    QString err;
    const QString parked = QStringLiteral(" \"Transfers\"\n");
    QTRY_VERIFY2_WITH_TIMEOUT((err += QString::fromLocal8Bit(child.readAllStandardError())).contains(parked)
                                  || child.state() == QProcess::NotRunning,
                              qPrintable(err), 30000);
    QVERIFY2(err.contains(parked), qPrintable(err));
    QElapsedTimer clock;
    clock.start();
    child.write("quit\n");
    // The "left running" line decides it; the limit only bounds a hang.
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    err += QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains("ended after "), out.constData());
    QVERIFY2(err.contains(QStringLiteral("The transfer thread did not end within 1000 ms: left running")), qPrintable(err));
    qDebug() << "ended" << clock.elapsed() << "ms after the quit";
}

void tst_LibraryCrash::earlierSignalSpyIsChained()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spy-chain")});
    QVERIFY(child.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 30000);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--spy-chain") == 0)
        return spyChainChild(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--crash-in") == 0)
            return crashChild(argc, argv, QString::fromLatin1(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    tst_LibraryCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_librarycrash.moc"
