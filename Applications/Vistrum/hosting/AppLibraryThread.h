#ifndef APPLIBRARYTHREAD_H
#define APPLIBRARYTHREAD_H

#include "AppId.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <csetjmp>

class AppLibrary;
class LibLibrary;
class QEventLoop;
class QLibrary;

// One run of a plug-in library: loads the file, binds its LibLibrary, reads
// its classes and runs an event loop; every call into the plug-in happens
// here. The file's image stays mapped after the thread has ended. A crash inside the plug-in while it handles an event returns to that
// event's handler (LibObject::event), which ends the loop; any other crash
// returns to the start of run(). Either way the crash is recorded, the
// plug-in's objects are abandoned (nothing of it is called again) and the
// thread ends. A new thread is made at every start of the library.
class AppLibraryThread : public QThread
{
    Q_OBJECT

public:
    explicit AppLibraryThread(AppLibrary* owner);
    ~AppLibraryThread() override;

    // The bound plug-in-side library while its event loop runs, else null.
    LibLibrary* libLibrary() const { return bound_.load(); }
    // The descriptor of the file the library is loaded from (checked
    // against the image mapped), kept open while this thread is; the
    // plug-in's path names it in the loader's errors. A private copy
    // loaded from is removed once the loader has mapped it.
    void takeDescriptor(int fd, const QString& path, const QString& copy = QString());
    // Ends the event loop, also when asked before the loop has started.
    void quitLoop();
    // quitLoop() was called: the thread is on its way out.
    bool quitRequested() const;
    // Loading the file, its static initialisers, vx_create and its init.
    bool isBinding() const { return binding_.load(); }
    // A thread that does not end is left to itself: it no longer reports to
    // its owner, its plug-in objects leave the registry, and it and its
    // library file are kept (never deleted, never unloaded) until the process ends.
    static void leave(AppLibraryThread* thread, QLibrary* library);
    static int leftCount();

    // Its plug-in crashed on this run: its image is started again only where
    // no fresh one can be had. Read by the owner once the thread has ended.
    bool hasCrashed() const { return crashSignal_ != 0; }
    // The calling thread is a library thread whose plug-in has crashed.
    static bool currentHasCrashed();
    // Called on a library thread right after a crash in an event handler.
    static void crashedInEvent(int sig);
    // Called on a library thread each time a message of the host's has been
    // handled there; the count is read on the GUI thread.
    static void countHandled();
    quint64 handledCount() const { return handled_.load(std::memory_order_relaxed); }
    // This run's number (RunIds): its reports and the ids its objects
    // are handed carry it.
    int runNumber() const { return run_; }
    // The run of the library thread calling; 0 on any other thread.
    static int currentRun();

protected:
    void run() override;

private:
    void bindAndRun();
    // Maps the library's file and checks the image is the checked file's;
    // false, told to the owner, when not.
    bool loadImage();
    void crashed(int sig);
    void recordCrash();
    // The crashed plug-in's library object kept, the crash logged; its file
    // stays mapped for good, as the plug-in's own threads may still run it.
    void endAfterCrash(int sig);
    void abandonObjects();
    // Kept reachable for the life of the process: a crashed plug-in's
    // objects are never deleted.
    static void keepAbandoned(QObject* object);
    // To the owner, as the pair's other messages, while it is still the owner.
    void tellOwner(int step, const QString& error = QString());
    // The run is over, by its end, a crash or being given up on: calls of
    // its threads are refused, and after a crash its image's records too.
    void endRun(bool crashed);

    mutable QMutex mutex_;
    sigjmp_buf jumpBuffer_;
    AppLibrary* owner_;
    std::atomic<LibLibrary*> bound_{nullptr};
    QLibrary* library_;
    AppId ownerId_;
    int loadFd_ = -1;
    QString loadPath_;
    QString copyPath_;
    LibLibrary* created_ = nullptr;
    QEventLoop* loop_ = nullptr;
    bool quitRequested_ = false;
    // Read by the owner while the thread may still run.
    std::atomic<int> crashSignal_{0};
    std::atomic<bool> binding_{true};
    std::atomic<quint64> handled_{0};
    int run_ = 0;
    // The load base of the image this run maps (CrashedImages).
    quintptr imageBase_ = 0;
};

#endif // APPLIBRARYTHREAD_H
