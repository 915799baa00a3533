#include "VX_HidThread.h"

#include "VX_HidBackend.h"
#include "VX_HidHub.h"

#include <QMetaObject>
#include <QTimer>

VX_HidThread::VX_HidThread(QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("VX_HidThread"));
}

VX_HidThread::~VX_HidThread()
{
    // Destroying a running QThread aborts the process. A thread given up on
    // (leave) is deleted once it has said it finished, but it may still be
    // on its way out of run(): wait() returns once it is out, and at once
    // for a thread that ended or never started.
    quit();
    wait();
}

void VX_HidThread::leave(VX_HidThread* thread)
{
    if (!thread)
        return;
    thread->setParent(nullptr);
    // The ending thread asks for its deletion itself, with no queued
    // connection on the object: such a connection would read the object on
    // that thread after the request, with nothing ordering the read before
    // the delete. The destructor then waits out the rest of its way out.
    connect(thread, &QThread::finished, thread, [thread] {
        QMetaObject::invokeMethod(thread, [thread] { thread->deleteLater(); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    // Ended before the connection was made: finished() came too early.
    if (thread->isFinished())
        thread->deleteLater();
}

int VX_HidThread::pollInterval() const
{
    return interval;
}

void VX_HidThread::setPollInterval(int ms)
{
    interval = ms <= 0 ? 0 : qMax(10, ms);
}

void VX_HidThread::poll()
{
    VX_HidHub* hub = VX_HidHub::instance();
    VX_HidBackend* backend = hub->backend();
    if (!backend || !backend->mayHaveChanged())
        return;
    QMutexLocker lock(&agentMutex);
    if (agent)
        QMetaObject::invokeMethod(agent, [hub] { hub->refresh(); }, Qt::QueuedConnection);
}

void VX_HidThread::run()
{
    VX_HidHub* hub = VX_HidHub::instance();
    hub->refresh();
    QObject here;
    {
        QMutexLocker lock(&agentMutex);
        agent = &here;
    }
    QTimer timer;
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, [hub] { hub->refresh(); });
    if (interval > 0)
        timer.start();
    exec();
    timer.stop();
    {
        QMutexLocker lock(&agentMutex);
        agent = nullptr;
    }
    hub->allOffline();
}
