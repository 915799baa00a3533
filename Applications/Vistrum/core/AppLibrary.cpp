/*
 * Runs one plug-in library on the GUI side: its thread, its loaded file, its state, and the
 * classes, devices and instances the plug-in reports. start() creates an AppLibraryThread, the
 * thread's reports move state_ through setState(), and threadFinished() waits for the thread,
 * unloads the file and carries out a start that was asked for in the meantime. Messages from the
 * plug-in side arrive in event(), which builds or removes child objects and answers through the
 * AppId queue. A thread that does not end is given up on: thread and library pointer are handed to
 * AppLibraryThread::leave() and forgotten here. Instances whose library goes away wait under one
 * shared orphanage object until a class with their id is loaded again.
 */
#include "AppLibrary.h"

#include "AppClass.h"
#include "AppClassTree.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppLibraryThread.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "EventBase.h"
#include "Events.h"
#include "LogHtml.h"
#include "AppHost.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>
#include <QPointer>
#include <QSettings>

namespace {

// Becomes null by itself when the orphanage is deleted, for example along with its parent, so
// orphanage() then makes a new one instead of returning a dangling pointer.
QPointer<AppLibrary> g_orphanage;
// How long a start may wait for the previous thread to end, in milliseconds: 30 seconds unless
// setPendingStartLimitMs() changes it.
int g_pendingStartLimitMs = 30000;

QObject* pluginRootObject()
{
    AppHost* host = appHost();
    return host ? host->pluginRoot() : nullptr;
}

} // namespace

// pluginInfo has to be set first: both the object name and the settings group are derived from its
// file. Nothing is registered or started here; that takes init() and start().
AppLibrary::AppLibrary(const PluginInfo& info, QObject* parent)
    : AppObject(parent)
{
    pluginInfo = info;
    setObjectName(idFromPath(pluginInfo.fileInfo()));
    loadSettings();
    pendingStart_.setSingleShot(true);
    // Running out retries nothing. The timer is merely no longer active, and threadFinished()
    // starts a new thread only while it is active, so the waiting start lapses.
    connect(&pendingStart_, &QTimer::timeout, this, [this] {
        qWarning() << objectName() << "not started: its previous thread did not end within"
                   << g_pendingStartLimitMs << "ms";
    });
}

// Builds the orphanage, which has no file behind it: no settings are read, and setState() and
// mayStart() both refuse to act in this state.
AppLibrary::AppLibrary(QObject* parent)
    : AppObject(parent)
    , state_(Orphanage)
{
    setObjectName(QStringLiteral("orphanage"));
}

AppLibrary::~AppLibrary()
{
    // Waits up to hangLimitMs for the thread. If it still runs after that, leave() takes over
    // thread and library, and both pointers are cleared so that releaseThreadAndLibrary() below
    // neither blocks on the thread nor unloads code it may be executing.
    abort();
    if (thread_ && thread_->isRunning()) {
        qWarning() << objectName() << "is not responding: left running";
        AppLibraryThread::leave(thread_, library_);
        thread_ = nullptr;
        library_ = nullptr;
    }
    saveSettings();

    // The layout keeps its instances: they wait in the orphanage.
    if (state_ != Orphanage) {
        // Without a new parent the instances would be deleted as children of this object. The list
        // is a copy, so moving them out does not disturb the loop.
        const QList<AppInstance*> instances = findChildren<AppInstance*>(QString(), Qt::FindDirectChildrenOnly);
        for (AppInstance* inst : instances)
            inst->setParent(orphanage());
    }

    // Ended, but its finished() was not delivered yet.
    releaseThreadAndLibrary();
}

AppLibrary* AppLibrary::orphanage()
{
    if (!g_orphanage)
        g_orphanage = new AppLibrary(appHost() ? appHost()->eventTarget() : nullptr);
    return g_orphanage;
}

// An exact match anywhere in the list wins over one that differs in case. With libraries "Foo" and
// "foo" listed in that order, the id "foo" finds the second one, while "FOO" finds the first.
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

// The id is the path relative to the plug-in folder, without suffixes. With the plug-in folder /p,
// the file /p/x.dll gives "x" and /p/sub/x.dll gives "sub/x", so files of the same name in
// different folders stay apart. baseName() stops at the first dot: "x.1.dll" also gives "x".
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
    if (AppHost* host = appHost())
        host->attachLibrary(this);
    if (AppClassTree* tree = appHost() ? appHost()->classTree() : nullptr) {
        // init() may run again after a term(); the unique connections keep the tree from inserting
        // or removing each class twice.
        connect(this, &AppLibrary::classAdded, tree, &AppClassTree::insertClass, Qt::UniqueConnection);
        connect(this, &AppLibrary::classRemoved, tree, &AppClassTree::removeClass, Qt::UniqueConnection);
    }
    // Must follow AppObject::init(), which clears setupWanted. The plug-in side usually does not
    // exist yet, and then the wish is only noted until it reports itself created.
    requestSetupItems();
}

void AppLibrary::term()
{
    // A second term() stops here, because the first one has already taken this object out of the
    // registry.
    if (!id.hasAppObject()) {
        qWarning() << "AppLibrary::term()" << metaObject()->className() << objectName() << "not initialized";
        return;
    }
    const QList<AppDevice*> devices = findChildren<AppDevice*>(QString(), Qt::FindDirectChildrenOnly);
    for (AppDevice* dev : devices)
        dev->term();
    AppObject::term();
}

QString AppLibrary::path() const
{
    return QStringLiteral("/plugin/") + objectName();
}

// An empty stored hash counts as no match, even if the calculated one were empty too.
bool AppLibrary::isTrusted() const
{
    return !pluginInfo.trustHash().isEmpty() && pluginInfo.trustHash() == pluginInfo.calculatedHash();
}

// A bad signature refuses the start before the hash is looked at, so a matching hash cannot
// overrule it. Without a verified signature the hash decides.
bool AppLibrary::mayStart() const
{
    if (state_ == Orphanage || pluginInfo.signatureState() == PluginInfo::BadSignature)
        return false;
    return pluginInfo.signatureState() == PluginInfo::Verified || isTrusted();
}

// Calling this while a thread runs normally changes nothing but the missed-seconds count. While
// the old thread is ending, the start is postponed to threadFinished(), so one library object
// never holds two threads.
void AppLibrary::start()
{
    missedSeconds = 0;
    if (thread_) {
        // A thread that runs on is left as it is; one on its way out is
        // replaced once it has ended.
        if (threadEnding())
            startWhenThreadEnds();
        return;
    }
    if (!mayStart()) {
        if (pluginInfo.signatureState() == PluginInfo::BadSignature)
            qWarning() << objectName() << "is corrupted: not started";
        else
            qWarning() << objectName() << "is neither verified nor trusted: not started";
        return;
    }
    if (!library_)
        library_ = new QLibrary(pluginInfo.fileInfo().filePath());
    thread_ = new AppLibraryThread(this);
    // Connected before the thread starts, so that even a thread that ends at once is noticed. The
    // signal comes from the ending thread and is therefore delivered through this object's event
    // queue.
    connect(thread_, &QThread::finished, this, &AppLibrary::threadFinished);
    thread_->start(QThread::InheritPriority);
}

int AppLibrary::pendingStartLimitMs()
{
    return g_pendingStartLimitMs;
}

void AppLibrary::setPendingStartLimitMs(int ms)
{
    g_pendingStartLimitMs = qMax(0, ms);
}

// A crashed library that still has its thread counts as ending too; otherwise start() would take
// that thread for a working one and do nothing.
bool AppLibrary::threadEnding() const
{
    return thread_ && (thread_->quitRequested() || state_ == Crashed);
}

void AppLibrary::startWhenThreadEnds()
{
    // Further requests do not extend the wait: the limit counts from the first one.
    if (pendingStart_.isActive())
        return;
    qDebug() << objectName() << "starts once its previous thread has ended";
    pendingStart_.start(g_pendingStartLimitMs);
}

// Only asks the thread to leave its loop and returns at once; the clean-up follows in
// threadFinished(). A start still waiting for the old thread is withdrawn, or the library would
// come up again after the stop.
void AppLibrary::stop()
{
    pendingStart_.stop();
    if (!thread_)
        return;
    missedSeconds = 0;
    thread_->quitLoop();
}

void AppLibrary::abort()
{
    if (!thread_)
        return;
    QPointer<AppLibrary> self(this);
    // Copied before the wait, which processes events and may delete this object.
    const QByteArray name = objectName().toLocal8Bit();
    if (waitForThread(hangLimitMs) || !self)
        return;
    qCritical("'%s' is not responding", name.constData());
    setState(Crashed);
}

// Returns true when the thread has ended, but also when this object was deleted during the wait,
// so a caller must check its own QPointer before touching a member. False means the time ran out
// with the thread still running.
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
        if (!thread_->isRunning()) {
            // Take in what the thread told this object on its way out.
            QCoreApplication::sendPostedEvents(this);
            return true;
        }
        QCoreApplication::processEvents();
        if (!self || !thread_)
            break;
        const qint64 left = msecs - clock.elapsed();
        if (left <= 0)
            return false;
        // Waits in slices of at most 100 ms so that events are handled in between. With msecs at
        // 250 the slices are about 100, 100 and 50 ms, less whatever time the events take.
        thread_->wait(ulong(qMin<qint64>(left, 100)));
    }
    return true;
}

// The thread is kept and asked to quit, not abandoned. Should it answer after all, it ends the
// ordinary way and threadFinished() cleans up.
void AppLibrary::markNotResponding()
{
    qWarning() << objectName() << "unresponsive";
    qCritical("'%s' is not responding", objectName().toLocal8Bit().constData());
    ++crashCount;
    missedSeconds = 0;
    if (thread_)
        thread_->quitLoop();
    setState(Crashed);
}

bool AppLibrary::missSecond()
{
    // A long run of creates (a large layout's load) keeps the heartbeat's
    // notification waiting behind it; the thread is busy, not hung.
    const quint64 handled = thread_ ? thread_->handledCount() : handledSeen_;
    // Any message handled since the last call counts as a sign of life and restarts the count.
    // Without a thread the two values are equal, so the call counts as a miss.
    if (handled != handledSeen_) {
        handledSeen_ = handled;
        missedSeconds = 0;
        return false;
    }
    // True from the sixth miss in a row: the fifth gives 5 > 5, which is false, and the sixth
    // gives 6 > 5.
    return ++missedSeconds > 5;
}

// Binding happens before the state becomes Running, so a thread stuck in it has to be covered
// separately.
bool AppLibrary::isWatched() const
{
    return state_ == Running || (thread_ && thread_->isBinding() && thread_->isRunning());
}

void AppLibrary::leaveThread()
{
    pendingStart_.stop();
    if (!thread_)
        return;
    if (thread_->isRunning()) {
        qWarning() << objectName() << "is not responding: left running";
        AppLibraryThread::leave(thread_, library_);
        // Cleared before setState(), so a listener that calls start() on the signal gets a new
        // thread and a new QLibrary instead of the abandoned ones.
        thread_ = nullptr;
        library_ = nullptr;
        setState(Crashed);
        return;
    }
    // Ended meanwhile: the ordinary way.
    threadFinished();
}

// A state set earlier, such as Crashed, turns into Stopped here once the library is released.
// After that thread_ is null, which lets the postponed start() create a new thread instead of
// postponing itself again.
void AppLibrary::threadFinished()
{
    if (releaseThreadAndLibrary())
        setState(Stopped);
    if (pendingStart_.isActive()) {
        pendingStart_.stop();
        start();
    }
}

// The order matters: the thread must have ended before it is deleted, and before the library's
// code is unloaded from under it. Returns false when there was no library to release, and
// threadFinished() then leaves the state alone.
bool AppLibrary::releaseThreadAndLibrary()
{
    if (thread_) {
        // finished() is emitted just before the thread's last steps.
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    if (!library_)
        return false;
    if (library_->isLoaded())
        library_->unload();
    delete library_;
    library_ = nullptr;
    return true;
}

// ---- life cycle ------------------------------------------------------------
// A thread starts from Stopped, LoadFailed or Crashed (a thread given up on);
// Running follows only a binding by this library's thread; Stopped follows
// the end of the thread's loop and of the thread; Crashed a caught crash or
// a thread that does not answer. The orphanage has no life cycle.

void AppLibrary::threadLoadFailed()
{
    // A bound library has loaded its file.
    if (state_ == Running)
        return;
    setState(LoadFailed);
}

void AppLibrary::threadBound()
{
    missedSeconds = 0;
    enterRunning();
}

void AppLibrary::enterRunning()
{
    // No thread of its own (given up on), or a file that did not load: a
    // late word of a binding changes nothing.
    if (!thread_ || state_ == LoadFailed)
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

// Every change of state_ after construction goes through here. Repeating the current state does
// nothing, and the clean-up comes before the signal, so listeners no longer find the devices of a
// stopped library.
void AppLibrary::setState(State to)
{
    if (to == state_ || state_ == Orphanage)
        return;
    state_ = to;
    // The plug-in side is gone (or will never answer again): so are its devices.
    if (to == Crashed || to == Stopped) {
        releaseDevices();
        forgetTwins();
    }
    emit stateChanged(id);
}

// Listeners hear of a new error text through stateChanged as well, although the state itself stays
// the same.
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
        // The host is told by devid, a value that outlives the device, because the message is
        // handled only after the device has been deleted.
        if (AppHost* host = appHost())
            QCoreApplication::postEvent(host->eventTarget(), new EventDeviceDestroy(dev->devid),
                                        EventDeviceDestroy::priority());
        dev->term();
        delete dev;
    }
}

// With the flags cleared, requestSetupItems() waits for a new plug-in object instead of posting to
// one that is gone.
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
    if (AppHost* host = appHost())
        host->webUpdatePlugin(pluginInfo.id()); // feed entries carry the plug-in's id
}

bool AppLibrary::event(QEvent* event)
{
    // The base class handles what all objects share and returns false for the rest, which is
    // sorted out below.
    if (AppObject::event(event))
        return true;
    if (int(event->type()) < int(QEvent::User))
        return false;

    const QEvent::Type type = event->type();
    if (type == EventLibraryLoaded::type()) {
        // The message is queued and may arrive after the thread has ended; the library must not
        // turn Running then.
        if (thread_ && thread_->isRunning())
            enterRunning();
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
        // Registers the device before its id is sent to the plug-in side; otherwise an answer
        // could arrive for an id with no object behind it.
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
            if (AppHost* host = appHost())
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
    // Instances are moved and sized before classAdded, so listeners find them already under this
    // library.
    adoptInstances(cls);
    emit classAdded(cls->path(), cls->objectName());
}

void AppLibrary::removeClass(const QString& classId)
{
    const QList<AppClass*> direct = findChildren<AppClass*>(classId, Qt::FindDirectChildrenOnly);
    for (AppClass* cls : direct) {
        // Sent while the class still exists, since path and name are read from it.
        emit classRemoved(cls->path(), cls->objectName());
        delete cls;
    }
}

// Instances of the class that have no plug-in object (waiting in the
// orphanage, or left without one by a crash) move here and get one.
void AppLibrary::adoptInstances(const AppClass* cls)
{
    // Looks through every registered object, not just children, because a matching instance may
    // sit in the orphanage or under another library. One that still has a plug-in object is left
    // where it is.
    const QList<AppObject*> objects = AppId::appObjects();
    for (AppObject* obj : objects) {
        AppInstance* inst = qobject_cast<AppInstance*>(obj);
        if (!inst || inst->classId != cls->objectName() || inst->id.hasLibObject())
            continue;
        inst->setParent(this);
        inst->classSize = cls->size();
        // Goes to the library's own plug-in side, which has to create the object; the instance's
        // id travels along so that the new object joins the existing pair.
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

// After a failed load the stored settings are left untouched.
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
