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

    // The owner's end of the thread: ends what still runs, without calling
    // its Done, and deletes the thread once it has ended. One that has not
    // ended within kStopWaitMs (parked by a crash in a transfer) is given
    // up: left running with what it uses, never deleted.
    static void dispose(TransferThread* thread);
    static constexpr unsigned long kStopWaitMs = 1000;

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
    // Only dispose() deletes it, once it has ended.
    ~TransferThread() override;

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
