/*
 * Takes the libraries below the root from asked-to-unload to deleted, in steps its caller runs one
 * by one. The steps that handle libraries search the root again, so no list outlives its step, and
 * without a root they find nothing to do. Only the count of running libraries carries over:
 * waitForThreads clears it and waitStep adds to it. The last report looks at the object registry
 * instead of the root.
 */
#include "AppLibraryShutdown.h"

#include "AppId.h"
#include "AppLibrary.h"
#include "KeptImages.h"
#include "AppObject.h"
#include "LibObject.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

QList<QPointer<AppLibrary>> AppLibraryShutdown::libraries() const
{
    QList<QPointer<AppLibrary>> list;
    if (root_) {
        for (AppLibrary* lib : root_->findChildren<AppLibrary*>())
            list.append(lib);
    }
    return list;
}

void AppLibraryShutdown::requestUnload() const
{
    for (const QPointer<AppLibrary>& lib : libraries()) {
        if (lib && lib->libThread())
            lib->request(AppLibrary::Unload);
    }
}

void AppLibraryShutdown::waitForThreads()
{
    waitCount_ = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QList<QPointer<AppLibrary>> busy;
        for (const QPointer<AppLibrary>& lib : libraries()) {
            if (lib && lib->libThread())
                busy.append(lib);
        }
        // One clock covers all the libraries, so more of them do not lengthen the wait. The list
        // of busy ones is looked at before the time, so threads that end right at the limit still
        // count as ended.
        const qint64 left = AppLibrary::hangLimitMs - clock.elapsed();
        if (busy.isEmpty())
            return;
        if (left <= 0) {
            for (const QPointer<AppLibrary>& lib : qAsConst(busy)) {
                if (lib)
                    lib->leaveThread();
            }
            return;
        }
        // Short waits on each in turn; ended threads are taken in by their owners.
        const int slice = int(qMax<qint64>(1, qMin<qint64>(left / busy.size(), 50)));
        for (const QPointer<AppLibrary>& lib : qAsConst(busy)) {
            if (lib && !lib->waitForThread(slice) && clock.elapsed() >= AppLibrary::hangLimitMs)
                break;
        }
    }
}

bool AppLibraryShutdown::waitStep()
{
    const QList<QPointer<AppLibrary>> libs = libraries();
    if (waitCount_ > 9 || libs.isEmpty())
        return true;
    bool waiting = false;
    for (const QPointer<AppLibrary>& lib : libs) {
        if (!lib)
            continue;
        if (lib->state() == AppLibrary::Running) {
            qDebug() << "Waiting for" << lib->id;
            // Counts libraries, not calls: one that keeps running gets ten false answers before
            // the eleventh call gives up, while three use the count up in four calls.
            ++waitCount_;
            waiting = true;
        } else {
            lib->term();
        }
    }
    return !waiting;
}

void AppLibraryShutdown::deleteStopped() const
{
    for (const QPointer<AppLibrary>& lib : libraries()) {
        if (lib && lib->state() != AppLibrary::Running)
            delete lib.data();
    }
}

void AppLibraryShutdown::checkAllEnded() const
{
    // No plug-in starts from here on: the images' copies are not needed
    // for a start, and what stays mapped keeps its mappings.
    KeptImages::removeCopies();
    const QList<QPointer<AppLibrary>> libs = libraries();
    if (libs.isEmpty()) {
        qDebug("All plugins unloaded\n");
        return;
    }
    qWarning("%d plugins still loaded:\n", libs.size());
    for (const QPointer<AppLibrary>& lib : libs) {
        if (!lib)
            continue;
        qWarning() << lib->id << "still loaded";
        lib->term();
    }
}

namespace {

// The other thread ends its halves by itself: it gets up to a second before
// each one still there is named.
template <typename Count, typename List>
void reportLeft(Count count, List list)
{
    QElapsedTimer watch;
    watch.start();
    // Yielding handles no events of the calling thread, so only other threads make progress here.
    // The list is fetched after the wait and names just what remains.
    while (watch.elapsed() <= 999 && count() != 0)
        QThread::yieldCurrentThread();
    for (const auto* obj : list()) {
        const QObject* parent = obj->parent();
        qWarning() << obj->metaObject()->className() << obj->id << "still alive"
                   << (parent ? parent->metaObject()->className() : "(no parent)");
    }
}

} // namespace

void AppLibraryShutdown::reportLiveObjects()
{
    reportLeft(AppId::appObjectCount, AppId::appObjects);
    reportLeft(AppId::libObjectCount, AppId::libObjects);
}
