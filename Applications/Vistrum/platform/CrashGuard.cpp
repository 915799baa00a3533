#include "CrashGuard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace {

// The marker of a library thread: where its crashes return to.
thread_local sigjmp_buf* t_returnPoint = nullptr;
thread_local std::unique_ptr<char[]> t_altStack;

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE};
constexpr size_t kAltStackSize = 256 * 1024;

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

// Qt gives a thread it did not start an adopted thread object on first use;
// such a thread has no thread object of its own.
bool isForeignThread(QThread* thread)
{
    return !thread || std::strcmp(typeid(*thread).name(), "14QAdoptedThread") == 0;
}

} // namespace

extern "C" void vx_thread_catch_sig(int sig)
{
    if (sigjmp_buf* buf = t_returnPoint)
        siglongjmp(*buf, sig);

    QThread* current = QThread::currentThread();
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && current == app->thread()) {
        qWarning("Exception in main thread");
        endWithSignal(sig);
        return;
    }
    if (isForeignThread(current)) {
        qWarning() << "Exception" << sig << "in unknown OS thread";
        endWithSignal(sig);
        return;
    }
    qWarning() << "Exception" << sig << "in unknown QThread" << QThread::currentThreadId() << current->objectName();
    for (;;)
        QThread::sleep(1000);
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
