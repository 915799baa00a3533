#include "CrashGuard.h"

#include "CrashCharge.h"
#include "ThreadCreate.h"
#include "ThreadMarker.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ctime>
#include <fcntl.h>
#include <ucontext.h>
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

} // namespace

void CrashGuard::ensureAltStack()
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

namespace {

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
    bool inLoader;
    char name[kLoaderNameSize];
};
static_assert(sizeof(LoaderCrashRecord) <= PIPE_BUF, "one write, never split");

std::atomic<CrashGuard::LoaderCrashEnd*> g_loaderCrashEnd{nullptr};
pthread_t g_loaderCrashEndThread;
int g_loaderCrashPipe[2] = {-1, -1};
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

long monotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The charge, for the next start: which plug-in ended the program, how,
// and how long after its start (-1: unknown).
void writeCharge(const char* name, int sig, long ms, bool inLoader)
{
    const char* path = CrashCharge::file();
    if (!path[0])
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    LineBuffer line;
    line.add(name);
    line.add("\n");
    line.add(long(sig));
    line.add("\n");
    line.add(ms);
    line.add(inLoader ? "\nloader\n" : "\nthread\n");
    line.write(fd);
    ::close(fd);
}

// The program's end after a crash it cannot contain, charged to the named
// plug-in. Returns only when the program has no end of its own to run: the
// signal then ends it, as an uncharged crash on a thread without a QThread
// does.
void endCharged(const char* chargedName, int sig, bool inLoader)
{
    char name[kLoaderNameSize] = {};
    std::strncpy(name, chargedName, sizeof name - 1);
    const char* text = inLoader ? CrashGuard::loaderCrashText() : CrashGuard::threadCrashText();
    LineBuffer line;
    line.add("\"");
    line.add(name);
    line.add("\" ");
    line.add(text);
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
        // A crash inside the end itself ends the process with the signal.
        std::memset(t_inLoader, 0, sizeof t_inLoader);
        (*end)(QString::fromUtf8(name), sig, inLoader);
        _exit(EXIT_FAILURE);
    }
    if (g_loaderCrashPipe[1] >= 0) {
        LoaderCrashRecord record;
        std::memset(&record, 0, sizeof record);
        record.sig = sig;
        record.inLoader = inLoader;
        std::memcpy(record.name, name, sizeof record.name - 1);
        writeAll(g_loaderCrashPipe[1], reinterpret_cast<const char*>(&record), sizeof record);
        const long until = monotonicMs() + CrashGuard::kLoaderCrashBoundMs;
        while (monotonicMs() < until) {
            timespec step = {0, 50 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
        LineBuffer late;
        late.add("The program did not end within ");
        late.add(long(CrashGuard::kLoaderCrashBoundMs));
        late.add(" ms of the crash\n");
        late.write(STDERR_FILENO);
    }
    _exit(EXIT_FAILURE);
}

// The faulting instruction of the crash being handled on this thread.
thread_local std::uintptr_t t_faultPc = 0;

// The plug-in charged with this thread's crash: the image of the faulting
// instruction, else the thread's maker (a crash in the C library on its
// thread is still its own); -1 for none.
int chargedSlot(bool mainThread)
{
    const int slot = CrashCharge::slotOf(t_faultPc);
    if (slot >= 0 || mainThread)
        return slot;
    return CrashCharge::threadSlot();
}

// Ends the program when a plug-in is charged with the crash; returns when none is.
void endIfCharged(int sig, bool mainThread)
{
    const int slot = chargedSlot(mainThread);
    if (slot < 0)
        return;
    const long since = CrashCharge::monotonicMs() - CrashCharge::startMsOf(slot);
    writeCharge(CrashCharge::nameOf(slot), sig, since, false);
    endCharged(CrashCharge::nameOf(slot), sig, false);
}

void readLoaderCrash()
{
    LoaderCrashRecord record;
    const ssize_t n = ::read(g_loaderCrashPipe[0], &record, sizeof record);
    if (n != ssize_t(sizeof record))
        return;
    record.name[sizeof record.name - 1] = 0;
    if (CrashGuard::LoaderCrashEnd* end = g_loaderCrashEnd.load())
        (*end)(QString::fromUtf8(record.name), record.sig, record.inLoader);
    _exit(EXIT_FAILURE);
}

} // namespace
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
        writeCharge(t_inLoader, sig, -1, true);
        endCharged(t_inLoader, sig, true);
        return;
    }
    if (sigjmp_buf* buf = t_returnPoint)
        siglongjmp(*buf, sig);

    const int savedErrno = errno;
    LineBuffer line;
    if (pthread_equal(pthread_self(), g_mainThread)) {
        line.add("Exception in main thread\n");
        line.write(STDERR_FILENO);
        endIfCharged(sig, true);
        errno = savedErrno;
        endWithSignal(sig);
        return;
    }
    if (!ThreadMarker::isQtThread()) {
        line.add("Exception ");
        line.add(long(sig));
        line.add(" in unknown OS thread\n");
        line.write(STDERR_FILENO);
        endIfCharged(sig, false);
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

namespace {

void catchWithContext(int sig, siginfo_t*, void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    t_faultPc = std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    t_faultPc = std::uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    t_faultPc = 0;
#endif
    vx_thread_catch_sig(sig);
}

} // namespace

void CrashGuard::install()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = catchWithContext;
    sigemptyset(&sa.sa_mask);
    // No SA_RESETHAND: the handler stays for the next crash.
    sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
    ThreadCreate::prepare();
    ThreadMarker::install();
    // The first call comes from main, on the main thread, which no marking
    // hook sees start.
    ensureAltStack();
}

void CrashGuard::uninstallThreadMarker()
{
    ThreadMarker::uninstall();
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

const char* CrashGuard::threadCrashText()
{
    return "crashed on a thread of its own, which the program cannot contain: the program ends";
}

const char* CrashGuard::loaderCrashText()
{
    return "crashed inside the dynamic loader, which stays locked: the program ends";
}
