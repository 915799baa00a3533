#ifndef APPLIBRARY_H
#define APPLIBRARY_H

#include "AppObject.h"
#include "ImageChoice.h"
#include "PluginInfo.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>

class AppClass;
class AppLibraryThread;
class EventLibraryThread;
class PluginFileCheck;
class QFileInfo;
class QLibrary;

// GUI-side object of one plug-in file: what the catalogue read from it, the
// library's thread (started, stopped and aborted here), its state, crash
// count, watchdog counter, error text and logo, its settings group, and as
// children its classes, output devices and the layout instances of its
// classes. One further object, the orphanage, stands for no file and keeps
// the layout instances whose class is not loaded. State, error and counters
// change on the GUI thread only; the library thread tells it by messages.
class AppLibrary : public AppObject
{
    Q_OBJECT

public:
    // The numbers are shown (the plug-in list's pictures, the debug dialog).
    enum State { LoadFailed = 0, Stopped = 1, Crashed = 2, Running = 3, Orphanage = 4 };
    Q_ENUM(State)

    AppLibrary(const PluginInfo& info, QObject* parent);
    // The orphanage.
    explicit AppLibrary(QObject* parent);
    ~AppLibrary() override;

    // Made at the first call, a child of the main window.
    static AppLibrary* orphanage();
    // A listed library by name: exact match, then the orphanage (any case),
    // then a listed library ignoring case; else null.
    static AppLibrary* fromId(const QString& id);
    // The file's base name (up to the first "."), with the folder relative to
    // the plug-in folder in front when the file lies elsewhere.
    static QString idFromPath(const QFileInfo& file);
    // The class with that id below the plug-in root, null when none.
    static AppClass* findClass(const QString& id);
    QList<AppClass*> classes() const;

    void init() override;
    void term() override;
    QString path() const override;

    // What the window asks of a library; the library decides the steps from
    // its state and its thread's: a load starts a thread, or once the ending
    // one has ended; an unload asks a live thread to end; a restart does
    // both; an abort stops the thread and waits for it. A request that
    // cannot be carried out is refused in the log, and the error text the
    // plug-in list shows says why while the thread is still there.
    enum Request { Load, Unload, Restart, Abort };
    Q_ENUM(Request)
    // False when refused (an abort: when the thread has not ended).
    bool request(Request what);
    // The requests by the names the window and the tests know them.
    void start() { request(Load); }
    void stop() { request(Unload); }
    void restart() { request(Restart); }
    // Stops the thread and waits for it, processing events, at most
    // hangLimitMs; a thread still running then is reported not responding
    // (state 2) and left to end by itself.
    void abort() { request(Abort); }
    static constexpr int hangLimitMs = 5000;
    // How long a start waits for the previous thread to end before it is
    // refused with a warning. Test seam; 30000 unless a test sets it.
    static int pendingStartLimitMs();
    static void setPendingStartLimitMs(int ms);
    // The one table of the state changes setState allows.
    static bool mayChange(State from, State to);
    // Asks the thread to end and waits at most msecs; true once it has ended.
    bool waitForThread(int msecs);
    // One second of the watchdog: counted while the library is watched;
    // past five seconds without an answer it is given up on.
    void watchdogSecond();
    // The watchdog's verdict, without waiting: said, state 2, crash counted,
    // the thread asked to quit; it is cleaned up if it ever ends.
    void markNotResponding();
    // Counted by the watchdog: running, or still being bound.
    bool isWatched() const;
    // The watchdog's second without a heartbeat; true once more than five
    // have passed in a row. A second in which the thread went on handling
    // the host's messages counts as answered.
    bool missSecond();
    // Gives up on a thread that does not end (shut-down): it is kept, never
    // deleted or unloaded, and this object forgets it.
    void leaveThread();
    // An image of the file is mapped: every image stays until the process ends.
    bool imageStillMapped() const;
    // The description of the code the library runs (or ran last): the
    // file's, unless its start found an older image still mapped.
    const PluginInfo& runningInfo() const { return images_.runningInfo(pluginInfo); }

    // How a start ended: running the file's code, or still the image an
    // earlier run left mapped (another revision than the file); or not at
    // all: the loader or the binding refused, it crashed or was given up on
    // while starting, or its thread ended without running.
    // Stopped: asked to end (the program's end, a stop) before it ran; no
    // verdict on the file.
    enum class StartOutcome { Running, KeptOldImage, Failed, Crashed, Ended, Stopped };
    Q_ENUM(StartOutcome)
    // Why the library has no thread to wait for any more: it ended and was
    // let go of, after a crash or not; or it did not end when asked and is
    // left to end by itself.
    enum class ReleaseReason { Ended, Crashed, Hung };
    Q_ENUM(ReleaseReason)

    State state() const { return state_; }
    // The error text the plug-in list shows.
    QString error() const;
    void setError(const QString& text);
    // The trusted digest is set and equals the file's digest.
    bool isTrusted() const;
    // Verified or trusted: the only files start() loads. Each start reads
    // and checks the file again first when it changed since it was read.
    bool mayStart() const;

    // A crash the program does not outlive (inside the dynamic loader):
    // counted, the automatic start taken back, the settings written at once.
    void recordFatalCrash();

    QLibrary* library() const { return library_; }
    AppLibraryThread* libThread() const { return thread_; }

    PluginInfo pluginInfo;
    QImage logo;
    std::atomic<int> missedSeconds{0};
    std::atomic<unsigned> crashCount{0};
    bool hasDevices = false;
    bool hasClasses = false;

signals:
    void stateChanged(AppId id);
    // Once for each thread started, after the state change that decides it.
    void started(AppLibrary::StartOutcome outcome);
    // Once for each thread started, the first way its run went: it ended
    // and is deleted (after a crash or not), or it was given up on (Hung:
    // it may still end, or be left to end by itself, unannounced).
    void released(AppLibrary::ReleaseReason reason);
    void classAdded(QStringList path, QString id);
    void classRemoved(QStringList path, QString id);

public slots:
    void layoutChanged(QString dir, QString name);
    void requestWebUpdate();
    void threadFinished();

protected:
    bool event(QEvent* event) override;

private:
    // Sets up libraries that report running without a thread.
    friend class tst_RunStates;
    // Sets states by hand to try every change against the table.
    friend class tst_Lifecycle;
    // What the library thread reports (EventLibraryThread), on the GUI thread.
    void threadReported(const EventLibraryThread* report);
    void threadLoadFailed();
    void threadBound();
    void threadLoopEnded();
    void threadCrashed();
    void enterRunning();
    // The one place the state changes; a change the table does not allow
    // is logged and changes nothing.
    void setState(State to);
    void settleStart(StartOutcome outcome);

    void loadSettings();
    void saveSettings();
    void classLoaded(QEvent* event);
    void removeClass(const QString& id);
    void adoptInstances(const AppClass* cls);
    void releaseDevices();
    void forgetTwins();
    // Releases the thread once it has wholly ended, checking again for a
    // while; a thread that does not end is left.
    void releaseWhenEnded();
    // Deletes the wholly ended thread and lets go of the library, whose
    // image stays mapped; true when there was a library.
    bool releaseThreadAndLibrary();
    // The ended thread's reports still queued, taken in order; false when
    // that took the thread away (or this object).
    bool takeLastReports();
    // The one place released() is emitted.
    void announceRelease(int run, ReleaseReason reason);
    void startGivenUp();
    // The image loaded is kept for the process's life; crashed: it never runs again.
    // left: its thread was given up on and may still run in it.
    void keepImage(bool crashed, bool left = false);
    // The steps the requests are made of.
    // The thread loads the file through the descriptor that was checked.
    bool startThread(PluginFileCheck& file);
    void quitThread();
    bool stopAndWait();
    void startWhenThreadEnds();
    // Binding or bound, and not asked to end.
    bool threadLive() const;
    // The checks every start passes first; a start that passes enables.
    bool mayStartNow(Request what, PluginFileCheck& file);
    bool refuse(Request what, const QString& why, bool onRow);
    // A reason shown in the error text while the thread is there.
    void setNote(const QString& text);
    void clearNote();
    void endOverdue();

    QString error_;
    QLibrary* library_ = nullptr;
    AppLibraryThread* thread_ = nullptr;
    State state_ = Stopped;
    // Runs while a start waits for the previous thread to end.
    QTimer pendingStart_;
    // The thread's handled messages at the watchdog's last look.
    quint64 handledSeen_ = 0;
    // Runs from the request to end until the thread has ended.
    QTimer endLimit_;
    QString note_;
    QString errorBeforeNote_;
    // From finished() until the thread has wholly ended.
    QTimer releaseCheck_;
    QElapsedTimer releaseClock_;
    // Which image the next start runs, and what the last one ran.
    ImageChoice images_;
    // A thread was started and its start has no outcome yet.
    bool startOpen_ = false;
    // The run whose release was announced last.
    int releasedRun_ = 0;
};

#endif // APPLIBRARY_H
