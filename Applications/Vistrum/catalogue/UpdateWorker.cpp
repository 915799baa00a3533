#include "UpdateWorker.h"

#include <QEventLoop>
#include <QThread>

UpdateWorker::UpdateWorker(QObject* parent)
    : QObject(parent)
{
}

UpdateWorker::~UpdateWorker()
{
    stop_ = true;
    reap();
}

void UpdateWorker::reap()
{
    if (!thread_)
        return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}

void UpdateWorker::start(Work work)
{
    reap();
    stop_ = false;
    const int generation = ++generation_;
    thread_ = QThread::create([this, work] { work(stop_); });
    thread_->setObjectName(QStringLiteral("UpdateWorker"));
    connect(thread_, &QThread::finished, this, [this, generation] {
        // A finish that run() already waited for comes too late.
        if (generation != generation_ || !thread_)
            return;
        reap();
        emit finished();
    }, Qt::QueuedConnection);
    thread_->start();
}

void UpdateWorker::run(Work work)
{
    QEventLoop loop;
    connect(this, &UpdateWorker::finished, &loop, &QEventLoop::quit);
    start(std::move(work));
    loop.exec();
    // The loop also ends when the program quits: the work has to end all
    // the same before its results are used.
    if (thread_) {
        reap();
        ++generation_;
    }
}
