/*
 * Runs the HID thread from start to stop; stopStep() is called repeatedly until it returns true,
 * each call waiting at most 100 ms.
 */
#include "AppHidRunner.h"

#include "VX_HidThread.h"

#include <QtGlobal>

void AppHidRunner::start(QObject* parent)
{
    thread_ = new VX_HidThread(parent);
    thread_->setPollInterval(0);
    thread_->start(QThread::InheritPriority);
}

void AppHidRunner::poll() const
{
    if (thread_)
        thread_->poll();
}

bool AppHidRunner::stopStep()
{
    if (!thread_)
        return true;
    // Reached on the 21st call, after twenty waits or about two seconds.
    if (waitCount_ > 19) {
        qWarning("Timed out waiting for HID thread to die\n");
        // Given up on: deleting the window must not wait for it after all.
        VX_HidThread::leave(thread_);
        thread_ = nullptr;
        return true;
    }
    if (waitCount_ == 0)
        thread_->quit();
    ++waitCount_;
    if (!thread_->wait(100))
        return false;
    delete thread_;
    thread_ = nullptr;
    return true;
}
