#ifndef UPDATEWORKER_H
#define UPDATEWORKER_H

#include <QObject>

#include <atomic>
#include <functional>

class QThread;

// Runs one piece of update work (unpacking, writing large files) on a
// thread of its own, so the window keeps answering meanwhile. The work
// gets a flag that asks it to stop early; it may not touch widgets.
class UpdateWorker : public QObject
{
    Q_OBJECT

public:
    using Work = std::function<void(const std::atomic_bool& stop)>;

    explicit UpdateWorker(QObject* parent = nullptr);
    // Asks running work to stop and waits for it.
    ~UpdateWorker() override;

    // Starts the work; finished() follows on this object's thread.
    void start(Work work);
    // Starts the work and returns once it has ended; the calling thread
    // handles its events meanwhile.
    void run(Work work);
    bool isRunning() const { return thread_ != nullptr; }
    void requestStop() { stop_ = true; }

signals:
    void finished();

private:
    void reap();

    QThread* thread_ = nullptr;
    int generation_ = 0;
    std::atomic_bool stop_{false};
};

#endif // UPDATEWORKER_H
