#include "AppLibrary.h"

#include "CrashCharge.h"

#include "AppClass.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "ClassInstance.h"
#include "AppLibraryThread.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "LogHtml.h"
#include "CoreHost.h"
#include "CrashGuard.h"
#include "FileTrust.h"
#include "HostFit.h"
#include "ImageChoice.h"
#include "KeptImages.h"
#include "PluginFileCheck.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaEnum>
#include <QPointer>
#include <QSettings>

namespace {

QPointer<AppLibrary> g_orphanage;
int g_pendingStartLimitMs = 30000;
// Wholly ended: past finished(), QThread's own end is over as well.
bool threadEnded(QThread* thread)
{
    return thread->wait(0ul);
}

QObject* pluginRootObject()
{
    CoreHost* host = coreHost();
    return host ? host->pluginRoot() : nullptr;
}

} // namespace

AppLibrary::AppLibrary(const PluginInfo& info, QObject* parent)
    : AppObject(parent)
{
    pluginInfo = info;
    setObjectName(idFromPath(pluginInfo.fileInfo()));
    loadSettings();
    pendingStart_.setSingleShot(true);
    connect(&pendingStart_, &QTimer::timeout, this, &AppLibrary::startGivenUp);
    releaseCheck_.setSingleShot(true);
    connect(&releaseCheck_, &QTimer::timeout, this, &AppLibrary::releaseWhenEnded);
    endLimit_.setSingleShot(true);
    // Not early: a coarse timer may fire a twentieth of its time before.
    endLimit_.setTimerType(Qt::PreciseTimer);
    connect(&endLimit_, &QTimer::timeout, this, &AppLibrary::endOverdue);
}

AppLibrary::AppLibrary(QObject* parent)
    : AppObject(parent)
    , state_(Orphanage)
{
    setObjectName(QStringLiteral("orphanage"));
}

AppLibrary::~AppLibrary()
{
    stopAndWait();
    if (thread_ && !threadEnded(thread_)) {
        qWarning() << objectName() << "is not responding: left running";
        keepImage(true, true);
        AppLibraryThread::leave(thread_, library_);
        thread_ = nullptr;
        library_ = nullptr;
    }
    saveSettings();

    // The layout keeps its instances: they wait in the orphanage.
    if (state_ != Orphanage) {
        const QList<ClassInstance*> instances = findChildren<ClassInstance*>(QString(), Qt::FindDirectChildrenOnly);
        for (ClassInstance* inst : instances)
            inst->setParent(orphanage());
    }

    // Ended, but its finished() was not delivered yet.
    releaseThreadAndLibrary();
}

AppLibrary* AppLibrary::orphanage()
{
    if (!g_orphanage)
        g_orphanage = new AppLibrary(coreHost() ? coreHost()->eventTarget() : nullptr);
    return g_orphanage;
}

AppLibrary* AppLibrary::fromId(const QString& id)
{
    QObject* root = pluginRootObject();
    QList<AppLibrary*> listed;
    if (root)
        listed = root->findChildren<AppLibrary*>(QString(), Qt::FindDirectChildrenOnly);
    for (AppLibrary* lib : qAsConst(listed)) {
        if (lib->objectName() == id)
            return lib;
    }
    if (g_orphanage && id.compare(g_orphanage->objectName(), Qt::CaseInsensitive) == 0)
        return g_orphanage;
    for (AppLibrary* lib : qAsConst(listed)) {
        if (lib->objectName().compare(id, Qt::CaseInsensitive) == 0)
            return lib;
    }
    return nullptr;
}

QString AppLibrary::idFromPath(const QFileInfo& file)
{
    const QString base = file.baseName().trimmed();
    const AppState* state = AppState::instance();
    if (!state)
        return base;
    const QString pluginDir = QDir::cleanPath(state->dirPlugins());
    const QString folder = QDir::cleanPath(file.absolutePath());
    if (folder == pluginDir)
        return base;
    return QDir(pluginDir).relativeFilePath(folder) + QLatin1Char('/') + base;
}

AppClass* AppLibrary::findClass(const QString& id)
{
    QObject* root = pluginRootObject();
    if (!root)
        return nullptr;
    // Classes are children of their libraries, which are children of the
    // root: a search through the whole tree would also walk every layout
    // instance and setup item the libraries own, once per look-up.
    for (QObject* child : root->children()) {
        if (AppClass* cls = qobject_cast<AppClass*>(child)) {
            if (cls->objectName() == id)
                return cls;
        }
        if (!qobject_cast<AppLibrary*>(child))
            continue;
        for (QObject* grandchild : child->children()) {
            AppClass* cls = qobject_cast<AppClass*>(grandchild);
            if (cls && cls->objectName() == id)
                return cls;
        }
    }
    return nullptr;
}

QList<AppClass*> AppLibrary::classes() const
{
    return findChildren<AppClass*>();
}

void AppLibrary::init()
{
    AppObject::init();
    if (CoreHost* host = coreHost())
        host->attachLibrary(this);
    requestSetupItems();
}

void AppLibrary::term()
{
    if (!id.hasAppObject()) {
        qWarning() << "AppLibrary::term()" << metaObject()->className() << objectName() << "not initialized";
        return;
    }
    const QList<AppDevice*> devices = findChildren<AppDevice*>(QString(), Qt::FindDirectChildrenOnly);
    for (AppDevice* dev : devices)
        dev->term();
    AppObject::term();
}

QString AppLibrary::error() const
{
    return error_.isEmpty() ? images_.rowText() : error_;
}

QString AppLibrary::path() const
{
    return QStringLiteral("/plugin/") + objectName();
}

bool AppLibrary::isTrusted() const
{
    return FileTrust::trustedByDigest(pluginInfo, pluginInfo.trustHash());
}

bool AppLibrary::mayStart() const
{
    return state_ != Orphanage && FileTrust::of(pluginInfo).mayStart();
}

// ---- requests ---------------------------------------------------------------
// The thread is live from its start until it is asked to end (or its
// plug-in crashes, or its loop ends by itself); after that it is ending
// until it has ended. With no thread at all:
//
//   request  | no thread        | live thread             | ending thread
//   ---------+------------------+-------------------------+--------------------------
//   Load     | start one        | nothing more            | start once it has ended
//   Unload   | nothing to do    | ask it to end           | refused (a waiting start is dropped)
//   Restart  | start one        | ask it to end, then     | start once it has ended
//            |                  | start once it has ended |
//   Abort    | nothing to do    | ask it to end and wait  | wait for it
//
// The orphanage refuses them all; Load and Restart refuse a file that is
// neither verified nor trusted.

bool AppLibrary::request(Request what)
{
    if (state_ == Orphanage)
        return refuse(what, QStringLiteral("the orphanage is never started"), false);
    // Checked from the descriptor a thread started now loads through.
    PluginFileCheck file;
    if ((what == Load || what == Restart) && !mayStartNow(what, file))
        return false;

    switch (what) {
    case Load:
        if (!thread_)
            return startThread(file);
        if (threadLive()) {
            missedSeconds = 0;
            return true;
        }
        startWhenThreadEnds();
        return true;
    case Restart:
        if (!thread_)
            return startThread(file);
        if (threadLive())
            quitThread();
        startWhenThreadEnds();
        return true;
    case Unload:
        if (!thread_)
            return true;
        if (threadLive()) {
            quitThread();
            return true;
        }
        if (pendingStart_.isActive()) {
            pendingStart_.stop();
            qDebug() << objectName() << "will not start again after all";
            return true;
        }
        return refuse(what,
                      state_ == Crashed ? QStringLiteral("crashed or not responding: its thread has not ended")
                                        : QStringLiteral("still unloading: its thread has not ended"),
                      true);
    case Abort:
        pendingStart_.stop();
        return stopAndWait();
    }
    return false;
}

// Every start, whoever asks for it, passes here: what fails leaves the
// setting as it was, unless the file changed into one that may not start.
bool AppLibrary::mayStartNow(Request what, PluginFileCheck& file)
{
    QString why;
    const bool opened = file.open(pluginInfo, &why);
    if (file.reread())
        emit stateChanged(id);
    if (!opened) {
        pluginInfo.setEnabled(false);
        return refuse(what, why, false);
    }
    if (!mayStart()) {
        if (file.reread())
            pluginInfo.setEnabled(false);
        if (FileTrust::of(pluginInfo).outcome() == FileTrust::Outcome::Corrupted) {
            qWarning() << objectName() << "is corrupted: not started";
            // The row says why at once, as a scan would.
            setNote(PluginInfo::checkText(pluginInfo.check()));
            return false;
        }
        return refuse(what, QStringLiteral("neither verified nor trusted: not started"), false);
    }
    const HostFit fit = HostFit::of(pluginInfo);
    if (fit.loaderRefuses()) {
        if (file.reread())
            pluginInfo.setEnabled(false);
        return refuse(what, QStringLiteral("it ") + fit.reason(), true);
    }
    if (!fit.fits())
        qWarning() << objectName() << "has incompatible API"
                   << QStringLiteral("%1.%2").arg(pluginInfo.apiMajor()).arg(pluginInfo.apiMinor());
    pluginInfo.setEnabled(true);
    return true;
}

bool AppLibrary::refuse(Request what, const QString& why, bool onRow)
{
    const char* name = QMetaEnum::fromType<Request>().valueToKey(what);
    qWarning().noquote() << QStringLiteral("\"%1\" %2 refused: %3")
                                .arg(objectName(), QString::fromLatin1(name).toLower(), why);
    if (onRow)
        setNote(why);
    return false;
}

bool AppLibrary::threadLive() const
{
    return thread_ && state_ != Crashed && !thread_->quitRequested()
        && (thread_->isBinding() || thread_->libLibrary());
}

bool AppLibrary::startThread(PluginFileCheck& file)
{
    missedSeconds = 0;
    ImageChoice::Start start;
    if (!library_) {
        const QString before = images_.rowText();
        start = images_.choose(objectName(), pluginInfo, file);
        if (start.outcome == ImageChoice::Outcome::Refused) {
            // The setting stays: the program's next start maps it afresh.
            setNote(start.why);
            return false;
        }
        library_ = start.library;
        if (images_.rowText() != before)
            emit stateChanged(id);
    }
    thread_ = new AppLibraryThread(this);
    thread_->takeDescriptor(start.loadFd, pluginInfo.fileInfo().filePath(), start.copy);
    connect(thread_, &QThread::finished, this, &AppLibrary::threadFinished);
    thread_->start(QThread::InheritPriority);
    startOpen_ = true;
    return true;
}

void AppLibrary::keepImage(bool crashed, bool left)
{
    if (!library_ || !library_->isLoaded())
        return;
    images_.keep(library_, pluginInfo.fileInfo().absoluteFilePath(), crashed, left);
}

bool AppLibrary::imageStillMapped() const
{
    return KeptImages::any(pluginInfo.fileInfo().absoluteFilePath());
}

void AppLibrary::quitThread()
{
    missedSeconds = 0;
    thread_->quitLoop();
    // One that does not end in time is not responding to being stopped.
    endLimit_.start(hangLimitMs);
}

void AppLibrary::endOverdue()
{
    if (!thread_ || !thread_->isRunning() || state_ == Crashed)
        return;
    qCritical("'%s' is not responding", objectName().toLocal8Bit().constData());
    setNote(QStringLiteral("not responding: its thread did not end when asked to"));
    setState(Crashed);
}

void AppLibrary::setNote(const QString& text)
{
    if (note_.isEmpty() || error_ != note_)
        errorBeforeNote_ = error_;
    note_ = text;
    setError(text);
}

void AppLibrary::clearNote()
{
    if (!note_.isEmpty() && error_ == note_)
        setError(errorBeforeNote_);
    note_.clear();
    errorBeforeNote_.clear();
}

int AppLibrary::pendingStartLimitMs()
{
    return g_pendingStartLimitMs;
}

void AppLibrary::setPendingStartLimitMs(int ms)
{
    g_pendingStartLimitMs = qMax(0, ms);
}

void AppLibrary::startGivenUp()
{
    const QString why = QStringLiteral("not started: its previous thread did not end within %1 ms")
                            .arg(g_pendingStartLimitMs);
    qWarning().noquote() << QStringLiteral("\"%1\" %2").arg(objectName(), why);
    setNote(why);
}

void AppLibrary::startWhenThreadEnds()
{
    if (pendingStart_.isActive())
        return;
    qDebug() << objectName() << "starts once its previous thread has ended";
    pendingStart_.start(g_pendingStartLimitMs);
}

bool AppLibrary::stopAndWait()
{
    if (!thread_)
        return true;
    QPointer<AppLibrary> self(this);
    const QByteArray name = objectName().toLocal8Bit();
    if (waitForThread(hangLimitMs) || !self)
        return true;
    if (state_ != Crashed) {
        qCritical("'%s' is not responding", name.constData());
        setNote(QStringLiteral("not responding: its thread did not end when asked to"));
        setState(Crashed);
    }
    return false;
}

bool AppLibrary::waitForThread(int msecs)
{
    pendingStart_.stop();
    if (!thread_)
        return true;
    thread_->quitLoop();
    missedSeconds = 0;

    // Events are processed while waiting: this object may go meanwhile.
    QPointer<AppLibrary> self(this);
    QElapsedTimer clock;
    clock.start();
    while (self && thread_) {
        if (threadEnded(thread_)) {
            // Take in what the thread told this object on its way out.
            id.sendPostedAppEvents();
            QCoreApplication::sendPostedEvents(this);
            if (self && thread_)
                releaseWhenEnded();
            return true;
        }
        QCoreApplication::processEvents();
        if (!self || !thread_)
            break;
        const qint64 left = msecs - clock.elapsed();
        if (left <= 0)
            return false;
        thread_->wait(ulong(qMin<qint64>(left, 100)));
    }
    return true;
}

void AppLibrary::watchdogSecond()
{
    if (isWatched() && missSecond())
        markNotResponding();
}

void AppLibrary::markNotResponding()
{
    qWarning() << objectName() << "unresponsive";
    qCritical("'%s' is not responding", objectName().toLocal8Bit().constData());
    ++crashCount;
    missedSeconds = 0;
    if (thread_)
        thread_->quitLoop();
    setNote(QStringLiteral("not responding"));
    setState(Crashed);
}

bool AppLibrary::missSecond()
{
    // A long run of creates (a large layout's load) keeps the heartbeat's
    // notification waiting behind it; the thread is busy, not hung.
    const quint64 handled = thread_ ? thread_->handledCount() : handledSeen_;
    if (handled != handledSeen_) {
        handledSeen_ = handled;
        missedSeconds = 0;
        return false;
    }
    return ++missedSeconds > 5;
}

bool AppLibrary::isWatched() const
{
    return state_ == Running || (thread_ && thread_->isBinding() && thread_->isRunning());
}

void AppLibrary::leaveThread()
{
    pendingStart_.stop();
    if (!thread_)
        return;
    if (!threadEnded(thread_)) {
        qWarning() << objectName() << "is not responding: left running";
        releaseCheck_.stop();
        releaseClock_.invalidate();
        keepImage(true, true);
        images_.threadReleased();
        const int leftRun = thread_->runNumber();
        AppLibraryThread::leave(thread_, library_);
        thread_ = nullptr;
        library_ = nullptr;
        setState(Crashed);
        announceRelease(leftRun, ReleaseReason::Hung);
        return;
    }
    // Ended meanwhile: the ordinary way.
    releaseWhenEnded();
}

void AppLibrary::threadFinished()
{
    endLimit_.stop();
    releaseWhenEnded();
}

void AppLibrary::releaseWhenEnded()
{
    // Released already: a late finished() of a thread let go of.
    if (!thread_)
        return;
    // finished() comes before QThread's own end, which still delivers the
    // thread's deferred deletes and deletes its event dispatcher (pending
    // timers with it): the plug-in's code may run until then.
    if (!threadEnded(thread_)) {
        if (!releaseClock_.isValid())
            releaseClock_.start();
        if (releaseClock_.elapsed() < hangLimitMs) {
            releaseCheck_.start(1);
            return;
        }
        const bool startWaiting = pendingStart_.isActive();
        qCritical("'%s' is not responding", objectName().toLocal8Bit().constData());
        leaveThread();
        if (startWaiting)
            startGivenUp();
        return;
    }
    releaseCheck_.stop();
    releaseClock_.invalidate();
    if (!takeLastReports())
        return;
    const bool crashed = thread_->hasCrashed();
    const bool askedToEnd = thread_->quitRequested();
    const int run = thread_->runNumber();
    images_.threadReleased();
    if (releaseThreadAndLibrary())
        setState(Stopped);
    clearNote();
    announceRelease(run, crashed ? ReleaseReason::Crashed : ReleaseReason::Ended);
    // A thread that ended without running: the plug-in refused to be made,
    // unless the program ended it first.
    settleStart(askedToEnd ? StartOutcome::Stopped : StartOutcome::Ended);
    if (pendingStart_.isActive()) {
        pendingStart_.stop();
        request(Load);
    }
}

bool AppLibrary::takeLastReports()
{
    // Qt's finished() may overtake what the thread told before it, when the
    // queue of the pair's messages yields in a long drain.
    AppLibraryThread* ended = thread_;
    QPointer<AppLibrary> self(this);
    id.sendPostedAppEvents();
    return self && thread_ == ended;
}

void AppLibrary::announceRelease(int run, ReleaseReason reason)
{
    // The first way a run goes is its release: a thread given up on that
    // ends later, or is left then, is not released twice.
    if (run == releasedRun_)
        return;
    releasedRun_ = run;
    emit released(reason);
}

bool AppLibrary::releaseThreadAndLibrary()
{
    bool crashed = false;
    if (thread_) {
        crashed = thread_->hasCrashed();
        delete thread_;
        thread_ = nullptr;
    }
    if (!library_)
        return false;
    if (library_->isLoaded()) {
        // Never unmapped while the program runs: threads of the plug-in's
        // own may still be in its code, and its static destructors wait for
        // the process's end, which does not run them.
        keepImage(crashed);
        if (crashed)
            qWarning() << objectName() << "stays mapped until the program ends: its own threads may still run its code";
        else
            qDebug() << objectName() << "unloading";
    } else if (!KeptImages::isKept(library_)) {
        delete library_;
    }
    library_ = nullptr;
    return true;
}

// ---- life cycle ------------------------------------------------------------
// A thread starts from Stopped, LoadFailed or Crashed (a thread given up on);
// Running follows only a binding by this library's thread; Stopped follows
// the end of the thread's loop and of the thread; Crashed a caught crash or
// a thread that does not answer, and it lasts until the thread has ended.
// The orphanage has no life cycle.

bool AppLibrary::mayChange(State from, State to)
{
    // Rows: from; columns: to; in the order of State.
    static constexpr bool allowed[5][5] = {
        //               LoadFailed Stopped Crashed Running Orphanage
        /* LoadFailed */ {false, true, true, false, false},
        /* Stopped    */ {true, false, true, true, false},
        /* Crashed    */ {false, true, false, false, false},
        /* Running    */ {false, true, true, false, false},
        /* Orphanage  */ {false, false, false, false, false},
    };
    if (from < LoadFailed || from > Orphanage || to < LoadFailed || to > Orphanage)
        return false;
    return allowed[from][to];
}

void AppLibrary::threadReported(const EventLibraryThread* report)
{
    // A run that has been released (or given up on and replaced) is over:
    // its late word changes nothing of the next.
    if (!thread_ || report->run != thread_->runNumber()) {
        qDebug() << objectName() << "ignores a report of an ended run";
        return;
    }
    switch (report->step) {
    case EventLibraryThread::LoadFailed:
        setError(report->error);
        threadLoadFailed();
        break;
    case EventLibraryThread::BindResult:
        setError(report->error);
        if (!report->error.isEmpty())
            images_.bindingFailed();
        break;
    case EventLibraryThread::Bound:
        threadBound();
        break;
    case EventLibraryThread::LoopEnded:
        threadLoopEnded();
        break;
    case EventLibraryThread::Crashed:
        if (!report->error.isEmpty())
            setError(report->error);
        threadCrashed();
        break;
    }
}

void AppLibrary::threadLoadFailed()
{
    setState(LoadFailed);
}

void AppLibrary::threadBound()
{
    missedSeconds = 0;
    enterRunning();
}

void AppLibrary::enterRunning()
{
    // A word of a binding that is over already (its loop has ended or will
    // not run, or the thread was given up on) is late, not a change.
    if (!thread_ || !thread_->libLibrary() || thread_->quitRequested())
        return;
    setState(Running);
}

void AppLibrary::threadLoopEnded()
{
    setState(Stopped);
}

void AppLibrary::threadCrashed()
{
    ++crashCount;
    setState(Crashed);
}

void AppLibrary::setState(State to)
{
    if (to == state_)
        return;
    if (!mayChange(state_, to)) {
        const QMetaEnum names = QMetaEnum::fromType<State>();
        qWarning().noquote() << QStringLiteral("\"%1\" cannot go from state %2 to %3")
                                    .arg(objectName(), QLatin1String(names.valueToKey(state_)),
                                         QLatin1String(names.valueToKey(to)));
        return;
    }
    state_ = to;
    // The plug-in side is gone (or will never answer again): so are its devices.
    if (to == Crashed || to == Stopped) {
        releaseDevices();
        forgetTwins();
    }
    emit stateChanged(id);
    // Not ended by a crash of its own: given up on.
    if (to == Crashed && thread_ && !thread_->hasCrashed())
        announceRelease(thread_->runNumber(), ReleaseReason::Hung);
    if (to == Running)
        settleStart(runningInfo().revision() != pluginInfo.revision() ? StartOutcome::KeptOldImage
                                                                       : StartOutcome::Running);
    else if (to == LoadFailed)
        settleStart(StartOutcome::Failed);
    else if (to == Crashed)
        settleStart(StartOutcome::Crashed);
}

void AppLibrary::settleStart(StartOutcome outcome)
{
    if (!startOpen_)
        return;
    startOpen_ = false;
    emit started(outcome);
}

void AppLibrary::setError(const QString& text)
{
    if (text == error_)
        return;
    error_ = text;
    emit stateChanged(id);
}

void AppLibrary::releaseDevices()
{
    const QList<AppDevice*> devices = findChildren<AppDevice*>(QString(), Qt::FindDirectChildrenOnly);
    for (AppDevice* dev : devices) {
        if (CoreHost* host = coreHost())
            QCoreApplication::postEvent(host->eventTarget(), new EventDeviceDestroy(dev->devid),
                                        EventDeviceDestroy::priority());
        dev->term();
        delete dev;
    }
}

void AppLibrary::forgetTwins()
{
    twinCreated = false;
    const QList<AppObject*> objects = findChildren<AppObject*>(QString(), Qt::FindDirectChildrenOnly);
    for (AppObject* obj : objects)
        obj->twinCreated = false;
}

void AppLibrary::layoutChanged(QString dir, QString name)
{
    id.postLibEvent(new EventLayoutChanged(dir, name), EventLayoutChanged::priority());
}

void AppLibrary::requestWebUpdate()
{
    if (CoreHost* host = coreHost())
        host->webUpdatePlugin(pluginInfo.id()); // feed entries carry the plug-in's id
}

bool AppLibrary::event(QEvent* event)
{
    if (AppObject::event(event))
        return true;
    if (int(event->type()) < int(QEvent::User))
        return false;

    const QEvent::Type type = event->type();
    if (type == EventLibraryLoaded::type()) {
        if (thread_ && thread_->isRunning())
            enterRunning();
        return true;
    }
    if (type == EventLibraryThread::type()) {
        threadReported(static_cast<EventLibraryThread*>(event));
        return true;
    }
    if (type == EventClassLoaded::type()) {
        classLoaded(event);
        return true;
    }
    if (type == EventClassRemoved::type()) {
        removeClass(static_cast<EventClassRemoved*>(event)->id);
        return true;
    }
    if (type == EventCreateAppDevice::type()) {
        const EventCreateAppDevice* e = static_cast<EventCreateAppDevice*>(event);
        hasDevices = true;
        AppDevice* dev = new AppDevice(this, e->devid, e->name, e->width, e->height, e->depth, e->autoSelect, e->logo);
        dev->init();
        id.postLibEvent(new EventDeviceCreate(dev->id, e->devid), EventDeviceCreate::priority());
        // The main window hears of the device from the device itself, once its
        // plug-in side exists and can take an open.
        dev->requestSetupItems();
        return true;
    }
    if (type == EventDestroyAppDevice::type()) {
        const QByteArray devid = static_cast<EventDestroyAppDevice*>(event)->devid;
        const QList<AppDevice*> devices = findChildren<AppDevice*>(QString(), Qt::FindDirectChildrenOnly);
        for (AppDevice* dev : devices) {
            if (dev->devid != devid)
                continue;
            if (CoreHost* host = coreHost())
                QCoreApplication::postEvent(host->eventTarget(), new EventDeviceDestroy(devid),
                                            EventDeviceDestroy::priority());
            dev->term();
            delete dev;
        }
        return true;
    }
    qWarning() << "AppLibrary::event() unhandled user event" << EventBase::typeName(int(type)) << "for"
               << objectName();
    return false;
}

void AppLibrary::classLoaded(QEvent* event)
{
    const EventClassLoaded* e = static_cast<EventClassLoaded*>(event);
    // A class left behind by a crash is replaced, not doubled.
    removeClass(e->id);

    AppClass* cls = new AppClass(this, e->id, e->path, e->name, QSize(e->width, e->height));
    hasClasses = true;
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\">Classes</span> <tt>%1</tt> "
                           "Class %2 recieved (%3x%4)")
                .arg(LogHtml::escaped(objectName()), LogHtml::escaped(e->id))
                .arg(e->width)
                .arg(e->height));
    adoptInstances(cls);
    emit classAdded(cls->path(), cls->objectName());
}

void AppLibrary::removeClass(const QString& classId)
{
    const QList<AppClass*> direct = findChildren<AppClass*>(classId, Qt::FindDirectChildrenOnly);
    for (AppClass* cls : direct) {
        emit classRemoved(cls->path(), cls->objectName());
        delete cls;
    }
}

// Instances of the class that have no plug-in object (waiting in the
// orphanage, or left without one by a crash) move here and get one.
void AppLibrary::adoptInstances(const AppClass* cls)
{
    const QList<AppObject*> objects = AppId::appObjects();
    for (AppObject* obj : objects) {
        ClassInstance* inst = qobject_cast<ClassInstance*>(obj);
        if (!inst || inst->classId != cls->objectName() || inst->id.hasLibObject())
            continue;
        inst->setParent(this);
        inst->classSize = cls->size();
        id.postLibEvent(new EventCreateInstance(cls->objectName(), inst->id, inst->objectName()),
                        EventCreateInstance::priority());
    }
}

void AppLibrary::loadSettings()
{
    const QString base = pluginInfo.fileInfo().completeBaseName();
    if (base.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(PluginInfo::settingsGroup(pluginInfo.fileInfo()));
    const QByteArray logoData = settings.value(QStringLiteral("logo")).toByteArray();
    if (!logoData.isEmpty())
        logo.loadFromData(logoData);
    crashCount = settings.value(QStringLiteral("crashes"), 0u).toUInt();
    settings.beginGroup(QStringLiteral("setupitems"));
    for (const QString& name : settings.childGroups()) {
        if (AppSetupItem* item = AppSetupItem::fromSettings(this, settings, name))
            setupItems.append(item);
    }
    settings.endGroup();
    settings.endGroup();
}

void AppLibrary::recordFatalCrash()
{
    ++crashCount;
    // Listed at the next start, not started by itself: the same file would
    // catch that start too.
    pluginInfo.setEnabled(false);
    saveSettings();
    CrashCharge::markCounted();
}

void AppLibrary::saveSettings()
{
    if (state_ == LoadFailed || state_ == Orphanage)
        return;
    const QString base = pluginInfo.fileInfo().completeBaseName();
    if (base.isEmpty())
        return;
    QSettings settings;
    settings.beginGroup(PluginInfo::settingsGroup(pluginInfo.fileInfo()));
    if (!logo.isNull()) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        logo.save(&buffer, "PNG");
        settings.setValue(QStringLiteral("logo"), data);
    }
    settings.setValue(QStringLiteral("crashes"), crashCount.load());
    // Rewritten whole, so items the plug-in no longer has are not restored again.
    settings.remove(QStringLiteral("setupitems"));
    if (!setupItems.isEmpty()) {
        settings.beginGroup(QStringLiteral("setupitems"));
        for (const AppSetupItem* item : qAsConst(setupItems))
            item->toSettings(settings);
        settings.endGroup();
    }
    settings.endGroup();
}
