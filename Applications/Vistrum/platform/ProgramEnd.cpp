#include "ProgramEnd.h"

#include "CrashGuard.h"

#include <QDebug>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VX_LEAK_CHECK 1
#endif
#endif
#if !defined(VX_LEAK_CHECK) && defined(__SANITIZE_ADDRESS__)
#define VX_LEAK_CHECK 1
#endif
#ifdef VX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

int g_status = 0;

// Touches nothing a static destructor may have ended: the clock, write, _exit.
void* watch(void*)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ProgramEnd::kStaticEndBoundMs / 1000;
    until.tv_nsec += long(ProgramEnd::kStaticEndBoundMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    static const char line[] = "The static destructors did not end in time: the program ends without them\n";
    const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    _exit(g_status);
}

bool startWatch()
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // No quit signal is taken here: the bound is all this thread is for.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT})
        sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return started;
}

} // namespace

void ProgramEnd::finish(int status)
{
#ifdef VX_LEAK_CHECK
    // Now, not in the bounded end, whose bound it would not fit on a slow
    // machine; the check at the process's end is then skipped.
    __lsan_do_leak_check();
#endif
    g_status = status;
    const bool watched = startWatch();
    if (!watched)
        qWarning() << "No thread to bound the static destructors: the program ends without them";
    CrashGuard::setEndStatus(status);
    std::fflush(nullptr);
    if (!watched)
        _exit(status);
    std::exit(status);
}
