/*
 * Carries SIGTERM, SIGINT and SIGHUP out of the signal handler into the Qt event loop through a
 * socket pair. The handler writes the signal number as one byte to end 1; a notifier on end 0
 * calls readSignal(), which emits quitRequested() from ordinary code. The pair and the previous
 * handlers are shared by the process, so an instance installs them only if no other holds them,
 * and puts the old handlers back when it ends.
 */
#include "QuitSignalWatcher.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
struct sigaction previousTerm;
struct sigaction previousInt;
struct sigaction previousHup;

// Only async-signal-safe work here: hand the number to the GUI thread.
void onQuitSignal(int signo)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (signalPipe[1] >= 0) {
        ssize_t r = ::write(signalPipe[1], &byte, 1);
        (void)r;
    }
    errno = saved;
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent)
    : QObject(parent)
{
    // Another instance holds the pair: this one stays inactive, and its destructor then leaves the
    // handlers and descriptors alone.
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning() << "QuitSignalWatcher: no socket pair for signals";
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);

    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalWatcher::readSignal);

    // The handlers come last, when the pair they write to is ready.
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
    // The terminal closed: the same orderly quit.
    ::sigaction(SIGHUP, &action, &previousHup);
    active_ = true;
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (!active_)
        return;
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGHUP, &previousHup, nullptr);
    // The old handlers are back by now, so a new signal no longer writes to the ends closed here.
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool QuitSignalWatcher::isActive() const
{
    return active_;
}

void QuitSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    const int signo = byte;
    qDebug() << "Quit requested by signal" << (signo == SIGTERM   ? "SIGTERM"
                                                 : signo == SIGINT ? "SIGINT"
                                                 : signo == SIGHUP ? "SIGHUP"
                                                                   : "?");
    emit quitRequested(signo);
}
