#include "VX_HidThread.h"

#include "VX_HidHub.h"

#include <QTimer>

VX_HidThread::VX_HidThread(QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("VX_HidThread"));
}

VX_HidThread::~VX_HidThread()
{
    // Destroying a running QThread aborts the process.
    if (isRunning()) {
        quit();
        wait();
    }
}

int VX_HidThread::pollInterval() const
{
    return interval;
}

void VX_HidThread::setPollInterval(int ms)
{
    interval = qMax(10, ms);
}

void VX_HidThread::run()
{
    VX_HidHub* hub = VX_HidHub::instance();
    hub->refresh();
    QTimer timer;
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, [hub] { hub->refresh(); });
    timer.start();
    exec();
    timer.stop();
    hub->allOffline();
}
