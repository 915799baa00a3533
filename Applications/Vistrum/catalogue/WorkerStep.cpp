#include "WorkerStep.h"

#include <QFutureInterface>
#include <QFutureWatcher>
#include <QRunnable>
#include <QThreadPool>

#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TELL_TSAN 1
#include <sanitizer/tsan_interface.h>
#endif
#endif

namespace {

// The pool takes the work, and the future reports its end, inside Qt,
// where a ThreadSanitizer build sees nothing order the two threads: each
// hand-off is told to it, and costs nothing elsewhere.
void handOver(void* at)
{
#ifdef VX_TELL_TSAN
    __tsan_release(at);
#else
    Q_UNUSED(at)
#endif
}

void takeOver(void* at)
{
#ifdef VX_TELL_TSAN
    __tsan_acquire(at);
#else
    Q_UNUSED(at)
#endif
}

class PoolWork : public QRunnable
{
public:
    PoolWork(std::function<void()> work, const QFutureInterface<void>& end, void* endMark)
        : work_(std::move(work)), end_(end), endMark_(endMark)
    {
        handOver(this);
    }

    void run() override
    {
        takeOver(this);
        work_();
        // What the work holds is let go of before the next step hears of
        // its end: the last of it is then the context's to release, on its
        // thread.
        work_ = nullptr;
        handOver(endMark_);
        end_.reportFinished();
    }

private:
    std::function<void()> work_;
    QFutureInterface<void> end_;
    void* endMark_;
};

} // namespace

void WorkerStep::run(QObject* context, std::function<void()> work, std::function<void()> then)
{
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, context, [watcher, then] {
        takeOver(watcher);
        watcher->deleteLater();
        if (then)
            then();
    });
    QFutureInterface<void> end;
    end.reportStarted();
    watcher->setFuture(end.future());
    QThreadPool::globalInstance()->start(new PoolWork(std::move(work), end, watcher));
}
