#include "CrashGuard.h"

#include "SignalSpyHook.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QString>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>


namespace {

// The marker of a library thread: where its crashes return to.
thread_local sigjmp_buf* t_returnPoint = nullptr;

// A stack of the thread's own for the handler, so that it runs also when the
// thread's stack is exhausted; given back when the thread ends. Through a
// thread key, not a thread_local with a destructor: registering that takes
// the loader's lock, and a thread started while a static constructor holds
// it (one waiting for the thread it starts) would never get going.
constexpr size_t kAltStackSize = 64 * 1024;

void releaseAltStack(void* stack)
{
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    delete[] static_cast<char*>(stack);
}

pthread_key_t altStackKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t k;
        return pthread_key_create(&k, releaseAltStack) == 0 ? k : pthread_key_t(-1);
    }();
    return key;
}

thread_local bool t_hasAltStack = false;

void ensureAltStack()
{
    if (t_hasAltStack)
        return;
    const pthread_key_t key = altStackKey();
    if (key == pthread_key_t(-1))
        return;
    char* stack = new (std::nothrow) char[kAltStackSize];
    if (!stack)
        return;
    stack_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) == 0 && pthread_setspecific(key, stack) == 0) {
        t_hasAltStack = true;
    } else {
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        delete[] stack;
    }
}

// The plug-in file the thread is loading or unloading, empty when none.
constexpr size_t kLoaderNameSize = 128;
thread_local char t_inLoader[kLoaderNameSize] = {};

std::atomic<bool> g_threadParked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by the handler");

// The quit's status once the program's end has begun; negative before.
std::atomic<int> g_endStatus{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read by the handler");

// What the handler hands the thread that ends the program.
struct LoaderCrashRecord
{
    int sig;
    char name[kLoaderNameSize];
};
static_assert(sizeof(LoaderCrashRecord) <= PIPE_BUF, "one write, never split");

std::atomic<CrashGuard::LoaderCrashEnd*> g_loaderCrashEnd{nullptr};
pthread_t g_loaderCrashEndThread;
int g_loaderCrashPipe[2] = {-1, -1};
// Set by every QThread as it starts, whoever started it (the program, Qt,
// a plug-in); a thread without it has no QThread, and what it held when it
// crashed is unknown.
thread_local bool t_qtThread = false;

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE};

// Taken while the program loads, on the thread that runs main: the handler
// may not ask Qt which thread it is on, since that can allocate.
const pthread_t g_mainThread = pthread_self();

// The handler may have interrupted malloc or a lock holder: from here on only
// async-signal-safe calls and buffers on the stack.
void writeAll(int fd, const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= size_t(n);
    }
}

class LineBuffer
{
public:
    void add(const char* text)
    {
        while (*text && used_ < sizeof data_ - 1)
            data_[used_++] = *text++;
    }
    void add(long value)
    {
        char digits[24];
        size_t n = 0;
        unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < sizeof digits);
        if (value < 0)
            add("-");
        while (n > 0 && used_ < sizeof data_ - 1)
            data_[used_++] = digits[--n];
    }
    void write(int fd) const { writeAll(fd, data_, used_); }

private:
    char data_[256] = {};
    size_t used_ = 0;
};

void endWithSignal(int sig)
{
    // The default action ends the process once the handler returns.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);
}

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
        ensureAltStack();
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
void registerThreadMarker()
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

long monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Returns only when the program has no end of its own to run: the signal
// then ends it, as a crash on a thread without a QThread does.
void endAfterLoaderCrash(int sig)
{
    LineBuffer line;
    line.add("\"");
    line.add(t_inLoader);
    line.add("\" ");
    line.add(CrashGuard::loaderCrashText());
    line.add(" (signal ");
    line.add(long(sig));
    line.add(")\n");
    line.write(STDERR_FILENO);

    CrashGuard::LoaderCrashEnd* end = g_loaderCrashEnd.load();
    if (!end) {
        endWithSignal(sig);
        return;
    }
    if (pthread_equal(pthread_self(), g_loaderCrashEndThread)) {
        // The thread that would end the program is the one that crashed:
        // the end runs here, bounded by the alarm in case what it needs is
        // what the crash left locked.
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        alarm(unsigned((CrashGuard::kLoaderCrashBoundMs + 999) / 1000));
        char name[kLoaderNameSize];
        std::memcpy(name, t_inLoader, sizeof name);
        // A crash inside the end itself ends the process with the signal.
        std::memset(t_inLoader, 0, sizeof t_inLoader);
        (*end)(QString::fromUtf8(name), sig);
        _exit(EXIT_FAILURE);
    }
    if (g_loaderCrashPipe[1] >= 0) {
        LoaderCrashRecord record;
        std::memset(&record, 0, sizeof record);
        record.sig = sig;
        std::memcpy(record.name, t_inLoader, sizeof record.name - 1);
        writeAll(g_loaderCrashPipe[1], reinterpret_cast<const char*>(&record), sizeof record);
        const long until = monotonicMs() + CrashGuard::kLoaderCrashBoundMs;
        while (monotonicMs() < until) {
            timespec step = {0, 50 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
        LineBuffer late;
        late.add("The program did not end within ");
        late.add(long(CrashGuard::kLoaderCrashBoundMs));
        late.add(" ms of the crash inside the dynamic loader\n");
        late.write(STDERR_FILENO);
    }
    _exit(EXIT_FAILURE);
}

void readLoaderCrash()
{
    LoaderCrashRecord record;
    const ssize_t n = ::read(g_loaderCrashPipe[0], &record, sizeof record);
    if (n != ssize_t(sizeof record))
        return;
    record.name[sizeof record.name - 1] = 0;
    if (CrashGuard::LoaderCrashEnd* end = g_loaderCrashEnd.load())
        (*end)(QString::fromUtf8(record.name), record.sig);
    _exit(EXIT_FAILURE);
}

// Every thread the process starts gets a stack for the handler before its
// own code runs: a plain thread of a plug-in's that overflows its stack is
// reported as any crash on such a thread is, not ended by the kernel with no
// word. Threads are started through this one (the program defines the
// symbol, so the loader binds every library's calls to it).
struct ThreadStart
{
    void* (*routine)(void*);
    void* arg;
};

void* startWithAltStack(void* data)
{
    const ThreadStart start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    ensureAltStack();
    return start.routine(start.arg);
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

} // namespace

// A sanitizer linked into the program defines pthread_create as a weak alias
// of its interceptor, which this definition replaces: its threads must still
// start through the interceptor (the name differs between its versions), and
// past it the next definition is the C library's.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));
extern "C" int ___interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

namespace {

PthreadCreate realPthreadCreate()
{
    static const PthreadCreate real = [] {
        if (___interceptor_pthread_create)
            return PthreadCreate(___interceptor_pthread_create);
        if (__interceptor_pthread_create)
            return PthreadCreate(__interceptor_pthread_create);
        return reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return real;
}

} // namespace

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*routine)(void*), void* __restrict arg) noexcept
{
    const PthreadCreate real = realPthreadCreate();
    if (!real)
        return EAGAIN;
    auto* start = new (std::nothrow) ThreadStart{routine, arg};
    if (!start)
        return real(thread, attr, routine, arg);
    const int result = real(thread, attr, startWithAltStack, start);
    if (result != 0)
        delete start;
    return result;
}

extern "C" void vx_thread_catch_sig(int sig)
{
    // First of all: past the end nothing is left to contain or to report
    // to, and a jump back would run a plug-in's thread on.
    const int endStatus = g_endStatus.load();
    if (endStatus >= 0) {
        LineBuffer line;
        line.add("Exception ");
        line.add(long(sig));
        line.add(" while static destructors ran at the program's end: it ends with status ");
        line.add(long(endStatus));
        line.add("\n");
        line.write(STDERR_FILENO);
        _exit(endStatus);
    }
    // Before the return point: jumping back from inside the loader would
    // leave its lock held.
    if (t_inLoader[0]) {
        endAfterLoaderCrash(sig);
        return;
    }
    if (sigjmp_buf* buf = t_returnPoint)
        siglongjmp(*buf, sig);

    const int savedErrno = errno;
    LineBuffer line;
    if (pthread_equal(pthread_self(), g_mainThread)) {
        line.add("Exception in main thread\n");
        line.write(STDERR_FILENO);
        errno = savedErrno;
        endWithSignal(sig);
        return;
    }
    if (!t_qtThread) {
        line.add("Exception ");
        line.add(long(sig));
        line.add(" in unknown OS thread\n");
        line.write(STDERR_FILENO);
        errno = savedErrno;
        endWithSignal(sig);
        return;
    }
    // Another of the program's Qt threads is parked: the rest of the
    // program goes on.
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    line.add("Exception ");
    line.add(long(sig));
    line.add(" in unknown QThread ");
    line.add(long(syscall(SYS_gettid)));
    line.add(" \"");
    line.add(name);
    line.add("\"\n");
    line.write(STDERR_FILENO);
    g_threadParked = true;
    for (;;)
        pause();
}

void CrashGuard::install()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = vx_thread_catch_sig;
    sigemptyset(&sa.sa_mask);
    // No SA_RESETHAND: the handler stays for the next crash.
    sa.sa_flags = SA_ONSTACK;
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
    registerThreadMarker();
    // The first call comes from main, on the main thread, which no marking
    // hook sees start.
    ensureAltStack();
}

void CrashGuard::uninstallThreadMarker()
{
    // What the marker took over gets its slot back.
    if (qt_signal_spy_callback_set.loadAcquire() == &g_threadMarker)
        qt_register_signal_spy_callbacks(g_previousSet);
}

void CrashGuard::setReturnPoint(sigjmp_buf* buf)
{
    // Also where the marking hook is not installed (a test, a benchmark).
    if (buf)
        ensureAltStack();
    t_returnPoint = buf;
}

bool CrashGuard::hasReturnPoint()
{
    return t_returnPoint != nullptr;
}

sigjmp_buf* CrashGuard::returnPoint()
{
    return t_returnPoint;
}

void CrashGuard::unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const char* CrashGuard::crashText(int sig)
{
    switch (sig) {
    case SIGFPE:
        return "tried to divide by zero";
    case SIGSEGV:
        return "caused a segmentation violation";
    case SIGILL:
        return "executed an illegal instruction";
    default:
        return "raised an unexpected signal";
    }
}

bool CrashGuard::threadParked()
{
    return g_threadParked.load();
}

void CrashGuard::setInLoader(const char* name)
{
    std::memset(t_inLoader, 0, sizeof t_inLoader);
    if (name && *name)
        std::strncpy(t_inLoader, name, sizeof t_inLoader - 1);
}

void CrashGuard::setEndStatus(int status)
{
    g_endStatus.store(status < 0 ? EXIT_FAILURE : status);
}

void CrashGuard::setLoaderCrashEnd(LoaderCrashEnd end)
{
    if (g_loaderCrashPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_loaderCrashPipe) != 0) {
            g_loaderCrashPipe[0] = g_loaderCrashPipe[1] = -1;
            return;
        }
        // The application object ends the notifier; the pair stays for the
        // process's life, since a crash may come at any time.
        auto* notifier = new QSocketNotifier(g_loaderCrashPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { readLoaderCrash(); });
    }
    g_loaderCrashEndThread = pthread_self();
    // Never freed, and kept reachable when replaced: a crash on another
    // thread may be using the one it replaces.
    static auto* kept = new std::vector<std::unique_ptr<LoaderCrashEnd>>;
    LoaderCrashEnd* current = nullptr;
    if (end) {
        kept->push_back(std::make_unique<LoaderCrashEnd>(std::move(end)));
        current = kept->back().get();
    }
    g_loaderCrashEnd.store(current);
}

const char* CrashGuard::loaderCrashText()
{
    return "crashed inside the dynamic loader, which stays locked: the program ends";
}
