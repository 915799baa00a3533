#ifndef CRASHGUARD_H
#define CRASHGUARD_H

#include <csetjmp>
#include <functional>

class QString;

// Containment of plug-in crashes: one process-wide handler for segmentation
// violations, illegal instructions and floating-point errors. A thread that
// has set a return point (a library thread) jumps back to it; a crash on the
// main thread, or on a thread without a QThread (a plain thread a plug-in
// started itself), is reported and ends the program with the signal; a
// crash on any other QThread (the program's, Qt's own, a plug-in's) is
// reported and that thread is parked for good. The reports are written to
// stderr by the handler itself, which allocates nothing: the crash may have
// come from inside malloc, so it tells the threads apart by a thread-local
// mark that every QThread sets as it starts (ThreadMarker). Every thread
// the process starts (through ThreadCreate's pthread_create) has a stack of
// its own for the handler, so a stack overflow is reported as well.
class CrashGuard
{
public:
    // Installs the handler for SIGSEGV, SIGILL and SIGFPE and the hook that
    // marks every QThread as it starts; repeating it is harmless. Call before
    // any thread starts (the program does so first thing in main).
    static void install();
    // Takes the marking hook away again (for the benchmark that weighs it).
    static void uninstallThreadMarker();
    // Sets the calling thread's return point (filled by sigsetjmp(buf, 1));
    // null clears it. While one is set the thread also has a stack of its own
    // for the handler, so a stack overflow can be caught too.
    static void setReturnPoint(sigjmp_buf* buf);
    // True while the calling thread has a return point.
    static bool hasReturnPoint();
    static sigjmp_buf* returnPoint();
    // After a jump made without restoring the signal mask: the caught signal
    // is blocked in the handler and would stay blocked.
    static void unblock(int sig);
    // Gives the calling thread a stack of its own for the handler, once.
    static void ensureAltStack();
    // The log text of a caught signal ("caused a segmentation violation", ...).
    static const char* crashText(int sig);

    // True once a crash has parked a thread: whatever waits for threads at
    // the program's end (Qt's thread pool, its bus connection) would wait
    // for it for ever.
    static bool threadParked();

    // The calling thread is inside the dynamic loader, loading or unloading
    // the named plug-in file (null: no longer). A crash there (a plug-in's
    // static constructor or destructor) cannot be contained: the loader's
    // lock stays with the crashed thread, so no file can be loaded or
    // unloaded again. Such a crash ends the program through the loader-crash
    // end. The name is copied.
    static void setInLoader(const char* name);
    // The mark for the span of one loader call (load, resolve, unload, a
    // lookup of a mapped image): set on entry, cleared on every way out.
    class InLoader
    {
    public:
        explicit InLoader(const char* name) { setInLoader(name); }
        ~InLoader() { setInLoader(nullptr); }
        InLoader(const InLoader&) = delete;
        InLoader& operator=(const InLoader&) = delete;
    };
    // The end after a crash inside the loader, run on the thread that called
    // this (the GUI thread) with the plug-in's name and the signal: writes
    // what must be kept and leaves the process. A crash on that thread itself
    // runs it inside the handler. When it has not ended the process within
    // kLoaderCrashBoundMs, the process ends with EXIT_FAILURE; with none
    // set, the signal ends it.
    // A crash the program cannot contain on a thread of a plug-in's own
    // (CrashCharge names the plug-in) ends the program the same way.
    using LoaderCrashEnd = std::function<void(const QString& name, int sig, bool inLoader)>;
    static void setLoaderCrashEnd(LoaderCrashEnd end);
    static constexpr int kLoaderCrashBoundMs = 5000;
    // The line of a crash inside the loader, without the name in front.
    static const char* loaderCrashText();
    // The line of a crash charged to a plug-in on a thread of its own.
    static const char* threadCrashText();

    // The program's own end is done (settings, layout and log written) and
    // only static destructors are left: from now on a crash on any thread
    // ends the process at once with status, changing nothing on disk.
    static void setEndStatus(int status);
};

// The handler itself; returns only into a thread's return point.
extern "C" void vx_thread_catch_sig(int sig);

#endif // CRASHGUARD_H
