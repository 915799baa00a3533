#include "AppLibraryThread.h"

#include "UpdateVerdict.h"

#include "AppGlobals.h"
#include "AppLibrary.h"
#include "CrashGuard.h"
#include "Events.h"
#include "LibLibrary.h"
#include "LibObject.h"
#include "LibThreadState.h"
#include "LogHtml.h"
#include "PluginFileCheck.h"
#include "CrashedImages.h"
#include "RunIds.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QMetaObject>
#include <QMutexLocker>

#include <unistd.h>

AppLibraryThread::AppLibraryThread(AppLibrary* owner)
    : QThread(nullptr)
    , owner_(owner)
    , library_(owner ? owner->library() : nullptr)
    , ownerId_(owner ? owner->id : AppId())
{
    LibThreadState::install({&AppLibraryThread::currentHasCrashed, &AppLibraryThread::crashedInEvent,
                             &AppLibraryThread::countHandled, &AppLibraryThread::currentRun,
                             &CrashedImages::contains});
    if (owner)
        setObjectName(owner->objectName());
    run_ = RunIds::begin(objectName());
}

AppLibraryThread::~AppLibraryThread()
{
    if (loadFd_ >= 0)
        ::close(loadFd_);
    owner_ = nullptr;
    QMutexLocker locker(&mutex_);
    bound_.store(nullptr);
}

void AppLibraryThread::takeDescriptor(int fd, const QString& path, const QString& copy)
{
    loadFd_ = fd;
    loadPath_ = path;
    copyPath_ = copy;
}

void AppLibraryThread::quitLoop()
{
    QMutexLocker locker(&mutex_);
    quitRequested_ = true;
    // Queued to the loop, so a loop about to start still sees it.
    if (loop_)
        QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
    quit();
}

bool AppLibraryThread::quitRequested() const
{
    QMutexLocker locker(&mutex_);
    return quitRequested_;
}

void AppLibraryThread::tellOwner(int step, const QString& error)
{
    // Under the lock: a thread left running loses its owner at any time,
    // and a thread given up on no longer reports to it.
    QMutexLocker locker(&mutex_);
    if (!owner_)
        return;
    ownerId_.postAppEvent(new EventLibraryThread(EventLibraryThread::Step(step), run_, error),
                          EventLibraryThread::priority());
}

void AppLibraryThread::endRun(bool crashed)
{
    RunIds::end(run_);
    if (crashed)
        CrashedImages::add(imageBase_);
}

namespace {

// The library thread running here, if this is one.
thread_local AppLibraryThread* t_current = nullptr;

struct LeftThread
{
    AppLibraryThread* thread;
    QLibrary* library;
};

QMutex g_leftLock;
// Kept reachable: these are never freed on purpose.
QList<LeftThread>* g_left = nullptr;

} // namespace

void AppLibraryThread::leave(AppLibraryThread* thread, QLibrary* library)
{
    if (!thread)
        return;
    thread->disconnect();
    {
        QMutexLocker locker(&thread->mutex_);
        thread->owner_ = nullptr;
    }
    thread->endRun(true);
    thread->abandonObjects();
    QMutexLocker locker(&g_leftLock);
    if (!g_left)
        g_left = new QList<LeftThread>;
    g_left->append({thread, library});
}

void AppLibraryThread::keepAbandoned(QObject* object)
{
    if (!object)
        return;
    static QMutex lock;
    // Kept reachable: these are never freed on purpose.
    static auto* kept = new QList<QObject*>;
    QMutexLocker locker(&lock);
    kept->append(object);
}

int AppLibraryThread::leftCount()
{
    QMutexLocker locker(&g_leftLock);
    return g_left ? g_left->size() : 0;
}

void AppLibraryThread::run()
{
    CrashGuard::install();
    const int sig = sigsetjmp(jumpBuffer_, 1);
    if (sig != 0) {
        crashed(sig);
        return;
    }
    CrashGuard::setReturnPoint(&jumpBuffer_);
    bindAndRun();
    CrashGuard::setReturnPoint(nullptr);
    endRun(false);
}

bool AppLibraryThread::loadImage()
{
    // A crash in the plug-in's static constructors comes inside the loader.
    const QByteArray name = objectName().toUtf8();
    // Looked at last before the loader: a name no longer the checked
    // file's is not loaded at all.
    bool replaced = library_ && loadFd_ >= 0 && !PluginFileCheck::namesFile(library_->fileName(), loadFd_);
    bool loaded = false;
    if (library_ && !replaced) {
        // An installed file's verdict is open from its first load on: a
        // start that the program ended before this waits for the next.
        if (!loadPath_.isEmpty())
            UpdateVerdict::arm(loadPath_);
        CrashGuard::InLoader mark(name.constData());
        loaded = library_->load();
    }
    // The loader hands out a library it holds already under the same
    // name: only the image of the file that was checked is bound.
    bool sameImage = !replaced;
    if (loaded && loadFd_ >= 0) {
        CrashGuard::InLoader mark(name.constData());
        // A name replaced by now may have been replaced before the loader
        // opened it; an image without the entry cannot be compared.
        sameImage = PluginFileCheck::isImageOf(library_, loadFd_)
                    && PluginFileCheck::namesFile(library_->fileName(), loadFd_);
    }
    if (loaded && !sameImage) {
        replaced = !PluginFileCheck::namesFile(library_->fileName(), loadFd_);
        // Its static destructors run here.
        CrashGuard::InLoader mark(name.constData());
        library_->unload();
    }
    // The copy stays while its image is mapped, so that the plug-in and the
    // tools find the image's file.
    if ((!loaded || !sameImage) && !copyPath_.isEmpty())
        QFile::remove(copyPath_);
    if (!sameImage) {
        binding_ = false;
        const QString text =
            replaced ? QStringLiteral("its file changed while it was being loaded: Load starts it from the file as it "
                                      "is now")
                     : QStringLiteral("an earlier image of this plug-in is still mapped: the program must be "
                                      "restarted to load its file");
        qWarning() << objectName() << "failed to load:" << text;
        tellOwner(EventLibraryThread::LoadFailed, text);
        return false;
    }
    if (loaded) {
        CrashGuard::InLoader mark(name.constData());
        imageBase_ = CrashedImages::baseOf(reinterpret_cast<const void*>(library_->resolve("vx_create")));
        // Chosen to run again: what it hands over is this run's.
        CrashedImages::remove(imageBase_);
    }
    if (!loaded) {
        binding_ = false;
        // The loader's reason (another architecture, not a library at all)
        // is the only clue the user gets: it goes to the log and the row.
        QString error = library_ ? library_->errorString() : QStringLiteral("no library file");
        if (library_ && !loadPath_.isEmpty())
            error.replace(library_->fileName(), loadPath_);
        qWarning() << objectName() << "failed to load:" << error;
        tellOwner(EventLibraryThread::LoadFailed, error);
        return false;
    }
    return true;
}

void AppLibraryThread::bindAndRun()
{
    t_current = this;
    if (verboseLoadLogging)
        LogHtml::debug(
            QStringLiteral("<span style=\"background-color: #f0f0f0;\">Thread</span> <tt>%1</tt> "
                           "AppLibraryThread::run()")
                .arg(LogHtml::escaped(objectName())));

    if (!loadImage())
        return;

    created_ = new LibLibrary(library_, ownerId_, objectName());
    const QString error = created_->init();
    tellOwner(EventLibraryThread::BindResult, error);

    if (error.isEmpty()) {
        bool skipLoop;
        {
            QMutexLocker locker(&mutex_);
            bound_.store(created_);
            loop_ = new QEventLoop;
            skipLoop = quitRequested_;
        }
        // Bound before no longer binding: the owner sees no gap between them.
        binding_ = false;
        tellOwner(EventLibraryThread::Bound);
        created_->loadClassList();
        created_->postLoaded();
        qDebug() << created_->objectName() << "loaded with" << created_->classList().size() << "classes";

        if (!skipLoop && crashSignal_ == 0)
            loop_->exec();
        if (crashSignal_ != 0) {
            {
                QMutexLocker locker(&mutex_);
                delete loop_;
                loop_ = nullptr;
            }
            endAfterCrash(crashSignal_);
            return;
        }

        {
            QMutexLocker locker(&mutex_);
            bound_.store(nullptr);
            delete loop_;
            loop_ = nullptr;
        }
    } else {
        binding_ = false;
        qWarning() << created_->objectName() << "returned error message" << error;
    }
    tellOwner(EventLibraryThread::LoopEnded);

    created_->term();
    delete created_;
    created_ = nullptr;
    // The owner lets go of the file once this thread has wholly ended:
    // QThread's own end still delivers deferred deletes and drops pending
    // timers, which may run the plug-in's code.
}

// Entered by the jump out of the crash handler: the frames below run() are
// gone, so only members are trusted here.
void AppLibraryThread::crashed(int sig)
{
    CrashGuard::setReturnPoint(nullptr);
    {
        QMutexLocker locker(&mutex_);
        // The loop object stays alive, abandoned: the thread's data still
        // lists it, and a later quit() reaches it.
        keepAbandoned(loop_);
        loop_ = nullptr;
    }
    if (crashSignal_ == 0) {
        crashSignal_ = sig;
        recordCrash();
    }
    endAfterCrash(sig);
}

void AppLibraryThread::endAfterCrash(int sig)
{
    keepAbandoned(created_);
    created_ = nullptr;
    qWarning() << objectName() << CrashGuard::crashText(sig);
}

bool AppLibraryThread::currentHasCrashed()
{
    const auto* thread = qobject_cast<AppLibraryThread*>(QThread::currentThread());
    return thread && thread->crashSignal_ != 0;
}

void AppLibraryThread::crashedInEvent(int sig)
{
    auto* thread = qobject_cast<AppLibraryThread*>(QThread::currentThread());
    if (!thread || thread->crashSignal_ != 0)
        return;
    thread->crashSignal_ = sig;
    thread->recordCrash();
    QMutexLocker locker(&thread->mutex_);
    if (thread->loop_)
        thread->loop_->quit();
}

int AppLibraryThread::currentRun()
{
    return t_current ? t_current->run_ : 0;
}

void AppLibraryThread::countHandled()
{
    if (t_current)
        t_current->handled_.fetch_add(1, std::memory_order_relaxed);
}

void AppLibraryThread::recordCrash()
{
    endRun(true);
    binding_ = false;
    {
        QMutexLocker locker(&mutex_);
        bound_.store(nullptr);
    }
    abandonObjects();
    // The row says it as it says a failed load's reason.
    tellOwner(EventLibraryThread::Crashed,
              QStringLiteral("crashed: it %1").arg(QLatin1String(CrashGuard::crashText(crashSignal_))));
}

// Nothing of the crashed plug-in is called again: its objects stay as they
// are, but leave the registry so their GUI twins can find new ones.
void AppLibraryThread::abandonObjects()
{
    const QList<LibObject*> objects = AppId::libObjects();
    for (LibObject* o : objects) {
        if (o && o->thread() == this)
            o->id.clearLibObject(o);
    }
}
