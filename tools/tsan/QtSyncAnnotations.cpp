// ThreadSanitizer build only: Qt's locks, as Debian builds Qt, work on futexes
// in code the sanitizer never sees, so every access guarded by a QMutex,
// QReadWriteLock, QWaitCondition or QSemaphore would look unguarded. This
// library, linked ahead of Qt into every program of that build, stands in
// for their out-of-line members, calls Qt's own and tells the sanitizer what
// order they establish. Calls Qt makes to itself are bound inside Qt and stay
// unseen; .ci/tsan.supp covers those.
#include <QCoreApplication>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename F>
F realFunction(const char* symbol)
{
    void* f = dlvsym(RTLD_NEXT, symbol, "Qt_5");
    if (!f)
        f = dlsym(RTLD_NEXT, symbol);
    if (!f) {
        std::fprintf(stderr, "QtSyncAnnotations: %s not found\n", symbol);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

#define REAL(type, symbol) static const auto real = realFunction<type>(symbol)

// VX_TSAN_QT_UNSEEN=1 leaves Qt's locks unseen again, to compare runs.
const bool annotate = !std::getenv("VX_TSAN_QT_UNSEEN");

void acquired(const void* addr)
{
    if (annotate)
        __tsan_acquire(const_cast<void*>(addr));
}

void releasing(const void* addr)
{
    if (annotate)
        __tsan_release(const_cast<void*>(addr));
}

// Queued calls and signals are posted by Qt to itself: every queued
// invocation and every signal our code makes releases this, and every queued
// call delivered acquires it.
char queuedCalls;

// What a posted event carries was written before the post; it is read where
// the event is delivered (Qt's notification hook runs on that thread).
bool eventDelivered(void** data)
{
    if (data && data[1]) {
        acquired(data[1]);
        const QEvent::Type type = static_cast<QEvent*>(data[1])->type();
        if (type == QEvent::MetaCall)
            acquired(&queuedCalls);
        else if (type == QEvent::DeferredDelete && data[0])
            acquired(data[0]);
    }
    return false;
}

struct DeliveryHook
{
    DeliveryHook() { QInternal::registerCallback(QInternal::EventNotifyCallback, eventDelivered); }
} deliveryHook;

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    REAL(void (*)(QMutex*), "_ZN6QMutex4lockEv");
    real(this);
    acquired(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    REAL(bool (*)(QMutex*, int), "_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquired(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    REAL(void (*)(QMutex*), "_ZN6QMutex6unlockEv");
    releasing(this);
    real(this);
}

// QBasicMutex locks inline (atomics the sanitizer sees) and calls these only
// when contended.
void QBasicMutex::lockInternal() QT_MUTEX_LOCK_NOEXCEPT
{
    REAL(void (*)(QBasicMutex*), "_ZN11QBasicMutex12lockInternalEv");
    real(this);
    acquired(this);
}

bool QBasicMutex::lockInternal(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    REAL(bool (*)(QBasicMutex*, int), "_ZN11QBasicMutex12lockInternalEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquired(this);
    return locked;
}

void QBasicMutex::unlockInternal() noexcept
{
    REAL(void (*)(QBasicMutex*), "_ZN11QBasicMutex14unlockInternalEv");
    releasing(this);
    real(this);
}

void QReadWriteLock::lockForRead()
{
    REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock11lockForReadEv");
    real(this);
    acquired(this);
}

bool QReadWriteLock::tryLockForRead()
{
    REAL(bool (*)(QReadWriteLock*), "_ZN14QReadWriteLock14tryLockForReadEv");
    const bool locked = real(this);
    if (locked)
        acquired(this);
    return locked;
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    REAL(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquired(this);
    return locked;
}

void QReadWriteLock::lockForWrite()
{
    REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock12lockForWriteEv");
    real(this);
    acquired(this);
}

bool QReadWriteLock::tryLockForWrite()
{
    REAL(bool (*)(QReadWriteLock*), "_ZN14QReadWriteLock15tryLockForWriteEv");
    const bool locked = real(this);
    if (locked)
        acquired(this);
    return locked;
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    REAL(bool (*)(QReadWriteLock*, int), "_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquired(this);
    return locked;
}

void QReadWriteLock::unlock()
{
    REAL(void (*)(QReadWriteLock*), "_ZN14QReadWriteLock6unlockEv");
    releasing(this);
    real(this);
}

// A wait gives the lock up and takes it again; a wake orders what came
// before it for the woken thread.
bool QWaitCondition::wait(QMutex* lockedMutex, QDeadlineTimer deadline)
{
    REAL(bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer), "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    releasing(lockedMutex);
    const bool woken = real(this, lockedMutex, deadline);
    acquired(lockedMutex);
    acquired(this);
    return woken;
}

bool QWaitCondition::wait(QMutex* lockedMutex, unsigned long time)
{
    REAL(bool (*)(QWaitCondition*, QMutex*, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    releasing(lockedMutex);
    const bool woken = real(this, lockedMutex, time);
    acquired(lockedMutex);
    acquired(this);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedLock, QDeadlineTimer deadline)
{
    REAL(bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer),
         "_ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer");
    releasing(lockedLock);
    const bool woken = real(this, lockedLock, deadline);
    acquired(lockedLock);
    acquired(this);
    return woken;
}

bool QWaitCondition::wait(QReadWriteLock* lockedLock, unsigned long time)
{
    REAL(bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long), "_ZN14QWaitCondition4waitEP14QReadWriteLockm");
    releasing(lockedLock);
    const bool woken = real(this, lockedLock, time);
    acquired(lockedLock);
    acquired(this);
    return woken;
}

void QWaitCondition::wakeOne()
{
    REAL(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeOneEv");
    releasing(this);
    real(this);
}

void QWaitCondition::wakeAll()
{
    REAL(void (*)(QWaitCondition*), "_ZN14QWaitCondition7wakeAllEv");
    releasing(this);
    real(this);
}

void QSemaphore::acquire(int n)
{
    REAL(void (*)(QSemaphore*, int), "_ZN10QSemaphore7acquireEi");
    real(this, n);
    acquired(this);
}

bool QSemaphore::tryAcquire(int n)
{
    REAL(bool (*)(QSemaphore*, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool taken = real(this, n);
    if (taken)
        acquired(this);
    return taken;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    REAL(bool (*)(QSemaphore*, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool taken = real(this, n, timeout);
    if (taken)
        acquired(this);
    return taken;
}

void QSemaphore::release(int n)
{
    REAL(void (*)(QSemaphore*, int), "_ZN10QSemaphore7releaseEi");
    releasing(this);
    real(this, n);
}

// A thread's end orders everything it did before for whoever learns of it
// through wait() or isFinished(). Qt sets its finished flag under its own
// lock, so the release is made from the thread's finished signal, which is
// emitted on the thread once run() has returned.
void QThread::start(Priority priority)
{
    REAL(void (*)(QThread*, Priority), "_ZN7QThread5startENS_8PriorityE");
    static const char* const hooked = "_vx_tsan_finish_hooked";
    if (!property(hooked).toBool()) {
        setProperty(hooked, true);
        QObject::connect(this, &QThread::finished, this, [this] { releasing(this); }, Qt::DirectConnection);
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    REAL(bool (*)(QThread*, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        acquired(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    REAL(bool (*)(QThread*, unsigned long), "_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        acquired(this);
    return ended;
}

bool QThread::isFinished() const
{
    REAL(bool (*)(const QThread*), "_ZNK7QThread10isFinishedEv");
    const bool ended = real(this);
    if (ended)
        acquired(this);
    return ended;
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    REAL(void (*)(QObject*, QEvent*, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    releasing(event);
    real(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    REAL(bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*),
         "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    releasing(&queuedCalls);
    return real(object, slot, type, ret);
}

bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4, QGenericArgument a5,
                               QGenericArgument a6, QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
{
    REAL(bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                  QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                  QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument),
         "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    releasing(&queuedCalls);
    return real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv)
{
    REAL(void (*)(QObject*, const QMetaObject*, int, void**), "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    releasing(&queuedCalls);
    real(sender, meta, localSignalIndex, argv);
}

// Whatever was done to an object before deleteLater() comes before its
// deletion on its own thread.
void QObject::deleteLater()
{
    REAL(void (*)(QObject*), "_ZN7QObject11deleteLaterEv");
    releasing(this);
    real(this);
}
