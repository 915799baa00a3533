#include "WorkerStep.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <memory>

void WorkerStep::run(QObject* context, std::function<void()> work, std::function<void()> then)
{
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, context, [watcher, then] {
        watcher->deleteLater();
        if (then)
            then();
    });
    // What the work holds is let go of before the next step hears of its
    // end: the last of it is then the context's to release, on its thread.
    auto task = std::make_shared<std::function<void()>>(std::move(work));
    watcher->setFuture(QtConcurrent::run([task] {
        (*task)();
        *task = nullptr;
    }));
}
