#ifndef TRANSFERTHREAD_H
#define TRANSFERTHREAD_H

#include <QMutex>
#include <QThread>

#include <curl/curl.h>

#include <functional>
#include <vector>

// Runs libcurl transfers, all of them on this one thread through a multi
// handle, so that no transfer waits on the window and the window never
// waits on one.
class TransferThread : public QThread
{
public:
    // Called on this thread once the transfer ended (not after cancel()),
    // before the handle is cleaned up.
    using Done = std::function<void(CURL* easy, CURLcode result)>;
    // Asked on this thread every 100 ms or so while the transfer runs;
    // true ends it as timed out.
    using Overdue = std::function<bool()>;

    TransferThread();
    // Ends what still runs, without calling its Done.
    ~TransferThread() override;

    // Takes the handle over and starts it; returns its id.
    quint64 add(CURL* easy, Overdue overdue, Done done);
    // Ends the transfer of that id, if it still runs, without calling its
    // Done; its callbacks are not called once this thread took the cancel.
    void cancel(quint64 id);
    // Goes on with the transfer of that id after its write callback paused
    // it; nothing if it no longer runs.
    void resume(quint64 id);

protected:
    void run() override;

private:
    struct Entry
    {
        quint64 id;
        CURL* easy;
        Overdue overdue;
        Done done;
    };

    CURLM* multi_;
    QMutex mutex_;
    bool stopping_ = false;
    quint64 next_ = 1;
    std::vector<Entry> added_;
    std::vector<quint64> cancelled_;
    std::vector<quint64> resumed_;
};

#endif // TRANSFERTHREAD_H
