#include "CrashGuard.h"

#include <QMetaMethod>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

// Qt's signal-spy hook: exported by QtCore, its record private to Qt.
struct QSignalSpyCallbackSet
{
    typedef void (*BeginCallback)(QObject* caller, int signal_or_method_index, void** argv);
    typedef void (*EndCallback)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

// The marker of a library thread: where its crashes return to.
thread_local sigjmp_buf* t_returnPoint = nullptr;
thread_local std::unique_ptr<char[]> t_altStack;
// Set by every QThread as it starts, whoever started it (the program, Qt,
// a plug-in); a thread without it has no QThread, and what it held when it
// crashed is unknown.
thread_local bool t_qtThread = false;

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE};
constexpr size_t kAltStackSize = 256 * 1024;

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
    char data_[160] = {};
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

void markStartedThread(QObject* sender, int signal, void**)
{
    if (signal == g_startedSignal && !t_qtThread && sender->metaObject()->inherits(&QThread::staticMetaObject))
        t_qtThread = true;
}

QSignalSpyCallbackSet g_threadMarker = {markStartedThread, nullptr, nullptr, nullptr};

} // namespace

extern "C" void vx_thread_catch_sig(int sig)
{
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
    qt_register_signal_spy_callbacks(&g_threadMarker);
}

void CrashGuard::uninstallThreadMarker()
{
    qt_register_signal_spy_callbacks(nullptr);
}

void CrashGuard::setReturnPoint(sigjmp_buf* buf)
{
    if (buf && !t_altStack) {
        std::unique_ptr<char[]> stack(new char[kAltStackSize]);
        stack_t ss;
        std::memset(&ss, 0, sizeof ss);
        ss.ss_sp = stack.get();
        ss.ss_size = kAltStackSize;
        if (sigaltstack(&ss, nullptr) == 0)
            t_altStack = std::move(stack);
    } else if (!buf && t_altStack) {
        stack_t ss;
        std::memset(&ss, 0, sizeof ss);
        ss.ss_flags = SS_DISABLE;
        if (sigaltstack(&ss, nullptr) == 0)
            t_altStack.reset();
    }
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
