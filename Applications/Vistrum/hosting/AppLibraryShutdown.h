#ifndef APPLIBRARYSHUTDOWN_H
#define APPLIBRARYSHUTDOWN_H

#include <QList>
#include <QPointer>

class AppLibrary;
class QObject;

// The shut-down's steps for the libraries below the plug-in root: ask them
// to unload, wait for their threads within the hang limit, end and delete
// those that stopped, and report what is left; then the objects still alive.
// Each step returns: the run state machine moves on between them.
class AppLibraryShutdown
{
public:
    explicit AppLibraryShutdown(QObject* root = nullptr)
        : root_(root)
    {
    }
    void setRoot(QObject* root) { root_ = root; }

    // Every library with a thread is asked: one still binding ends once it
    // can; one on its way out already says so in the log.
    void requestUnload() const;
    // One wait for all library threads, at most AppLibrary::hangLimitMs in
    // all; those still running then are left to themselves, so the program
    // can end. The waits of waitStep count from here.
    void waitForThreads();
    // Ends the libraries no longer running; true once none runs, or after
    // ten steps that found one still running.
    bool waitStep();
    void deleteStopped() const;
    // Removes the copies the kept images were loaded from, logs the
    // libraries still there and ends them.
    void checkAllEnded() const;
    // Waits up to a second each for the objects and plug-in objects to go,
    // and logs those still alive.
    static void reportLiveObjects();

private:
    // Found afresh; entries go null when a library is deleted during a wait.
    QList<QPointer<AppLibrary>> libraries() const;

    QPointer<QObject> root_;
    int waitCount_ = 0;
};

#endif // APPLIBRARYSHUTDOWN_H
