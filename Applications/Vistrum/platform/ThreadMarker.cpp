#include "ThreadMarker.h"

#include "CrashGuard.h"
#include "SignalSpyHook.h"

#include <QMetaMethod>
#include <QThread>

#include <atomic>
#include <mutex>

namespace {

// Set by every QThread as it starts, whoever started it (the program, Qt,
// a plug-in); a thread without it has no QThread, and what it held when it
// crashed is unknown.
thread_local bool t_qtThread = false;

// QThread::started is emitted on the new thread itself, before its run():
// Qt's signal-spy hook sees it for every QThread, of any origin. The hook
// is called for every signal the program emits, hence the cheap test first
// (bench_signal_spy weighs it).
int startedSignalIndex()
{
    const QMetaObject& mo = QThread::staticMetaObject;
    const int method = QMetaMethod::fromSignal(&QThread::started).methodIndex();
    int index = 0;
    for (int i = 0; i < method; ++i) {
        if (mo.method(i).methodType() == QMetaMethod::Signal)
            ++index;
    }
    return index;
}

const int g_startedSignal = startedSignalIndex();

// What held the hook's slot before the marker (QtTest's -vs signal dump,
// say): called on from the marker's own callbacks.
QSignalSpyCallbackSet* g_previousSet = nullptr;
// Read at every signal on every thread, while a library thread's guard may
// be the one that installs the marker: atomics, so each reader sees them
// set before the marker's slot is taken.
std::atomic<QSignalSpyCallbackSet::BeginCallback> g_previousSignalBegin{nullptr};
std::atomic<QSignalSpyCallbackSet::BeginCallback> g_previousSlotBegin{nullptr};
std::atomic<QSignalSpyCallbackSet::EndCallback> g_previousSignalEnd{nullptr};
std::atomic<QSignalSpyCallbackSet::EndCallback> g_previousSlotEnd{nullptr};

void markStartedThread(QObject* sender, int signal, void** argv)
{
    if (signal == g_startedSignal && !t_qtThread && sender->metaObject()->inherits(&QThread::staticMetaObject)) {
        t_qtThread = true;
        CrashGuard::ensureAltStack();
    }
    if (auto previous = g_previousSignalBegin.load(std::memory_order_acquire))
        previous(sender, signal, argv);
}

void previousSlotBegin(QObject* caller, int index, void** argv)
{
    g_previousSlotBegin.load(std::memory_order_acquire)(caller, index, argv);
}

void previousSignalEnd(QObject* caller, int index)
{
    g_previousSignalEnd.load(std::memory_order_acquire)(caller, index);
}

void previousSlotEnd(QObject* caller, int index)
{
    g_previousSlotEnd.load(std::memory_order_acquire)(caller, index);
}

QSignalSpyCallbackSet g_threadMarker = {markStartedThread, nullptr, nullptr, nullptr};

// The hook has one slot, and whoever registers replaces what was there
// without a word. So the marker takes over the callbacks it finds and calls
// them on (only those set: Qt skips a null one, so a signal costs no more);
// one registered after it (QtTest's -vs when the guard is installed before
// QTest::qExec) replaces the marking, and the threads it starts are then
// not told apart. The program itself registers nothing else.
} // namespace

void ThreadMarker::install()
{
    // Each library thread's guard installs too, two at once at times.
    static std::mutex registering;
    const std::lock_guard<std::mutex> lock(registering);
    QSignalSpyCallbackSet* current = qt_signal_spy_callback_set.loadAcquire();
    if (current == &g_threadMarker)
        return;
    g_previousSet = current;
    const QSignalSpyCallbackSet previous = current ? *current : QSignalSpyCallbackSet{nullptr, nullptr, nullptr, nullptr};
    g_previousSignalBegin.store(previous.signal_begin_callback, std::memory_order_release);
    g_previousSlotBegin.store(previous.slot_begin_callback, std::memory_order_release);
    g_previousSignalEnd.store(previous.signal_end_callback, std::memory_order_release);
    g_previousSlotEnd.store(previous.slot_end_callback, std::memory_order_release);
    g_threadMarker.slot_begin_callback = previous.slot_begin_callback ? previousSlotBegin : nullptr;
    g_threadMarker.signal_end_callback = previous.signal_end_callback ? previousSignalEnd : nullptr;
    g_threadMarker.slot_end_callback = previous.slot_end_callback ? previousSlotEnd : nullptr;
    qt_register_signal_spy_callbacks(&g_threadMarker);
}

void ThreadMarker::uninstall()
{
    // What the marker took over gets its slot back.
    if (qt_signal_spy_callback_set.loadAcquire() == &g_threadMarker)
        qt_register_signal_spy_callbacks(g_previousSet);
}

bool ThreadMarker::isQtThread()
{
    return t_qtThread;
}
