/*
 * Carries libcurl easy handles from the calling threads to one loop that drives them all. add(),
 * cancel() and resume() queue a request under mutex_ and wake the loop; run() swaps the queues out
 * and works on them with the mutex released, so a Done may call these methods without deadlock.
 * The map of running transfers is local to run() and needs no lock. dispose() sets stopping_,
 * which the loop reads at the start of a pass.
 */
#include "TransferThread.h"

#include <QDebug>
#include <QMutexLocker>

#include <map>
#include <mutex>

TransferThread::TransferThread()
{
    // Not thread-safe in older libcurl: once, before any thread uses it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    setObjectName(QStringLiteral("Transfers"));
}

void TransferThread::dispose(TransferThread* thread)
{
    if (!thread)
        return;
    {
        QMutexLocker lock(&thread->mutex_);
        thread->stopping_ = true;
    }
    curl_multi_wakeup(thread->multi_);
    // wait() also returns true for a thread that was never started, so one that got no transfers
    // is deleted too.
    if (!thread->wait(kStopWaitMs)) {
        qWarning() << "The transfer thread did not end within" << kStopWaitMs << "ms: left running";
        return;
    }
    delete thread;
}

TransferThread::~TransferThread()
{
    // run() leaves its loop before swapping the queues, so handles added too late to start are
    // still here to be freed.
    for (Entry& e : added_)
        curl_easy_cleanup(e.easy);
    curl_multi_cleanup(multi_);
}

quint64 TransferThread::add(CURL* easy, Overdue overdue, Done done)
{
    quint64 id = 0;
    {
        QMutexLocker lock(&mutex_);
        id = next_++;
        added_.push_back(Entry{id, easy, std::move(overdue), std::move(done)});
    }
    if (!isRunning())
        start();
    // libcurl keeps a wakeup sent between polls for the next curl_multi_poll(), so a request
    // queued just after the swap does not wait out the 60000 ms.
    curl_multi_wakeup(multi_);
    return id;
}

void TransferThread::cancel(quint64 id)
{
    {
        QMutexLocker lock(&mutex_);
        cancelled_.push_back(id);
    }
    curl_multi_wakeup(multi_);
}

void TransferThread::resume(quint64 id)
{
    {
        QMutexLocker lock(&mutex_);
        resumed_.push_back(id);
    }
    curl_multi_wakeup(multi_);
}

void TransferThread::run()
{
    std::map<CURL*, Entry> running;
    auto drop = [&](std::map<CURL*, Entry>::iterator it) {
        curl_multi_remove_handle(multi_, it->first);
        curl_easy_cleanup(it->first);
        return running.erase(it);
    };
    for (;;) {
        std::vector<Entry> added;
        std::vector<quint64> cancelled;
        std::vector<quint64> resumed;
        {
            QMutexLocker lock(&mutex_);
            if (stopping_)
                break;
            added.swap(added_);
            cancelled.swap(cancelled_);
            resumed.swap(resumed_);
        }
        for (Entry& e : added) {
            CURL* easy = e.easy;
            if (curl_multi_add_handle(multi_, easy) == CURLM_OK) {
                running.emplace(easy, std::move(e));
            } else {
                e.done(easy, CURLE_FAILED_INIT);
                curl_easy_cleanup(easy);
            }
        }
        // Added entries went in first, so a transfer queued and cancelled between two passes is
        // found here. An id that has ended matches nothing.
        for (quint64 id : cancelled) {
            for (auto it = running.begin(); it != running.end(); ++it) {
                if (it->second.id == id) {
                    drop(it);
                    break;
                }
            }
        }
        for (quint64 id : resumed) {
            for (auto& r : running) {
                if (r.second.id == id) {
                    curl_easy_pause(r.first, CURLPAUSE_CONT);
                    break;
                }
            }
        }
        int active = 0;
        curl_multi_perform(multi_, &active);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            auto it = running.find(msg->easy_handle);
            if (it == running.end())
                continue;
            // Copied out because msg does not survive the curl_multi_remove_handle() in drop().
            const CURLcode result = msg->data.result;
            Done done = std::move(it->second.done);
            done(it->first, result);
            drop(it);
        }
        // Comes after the finished transfers are taken out, so one that completed in this pass
        // reports its own result, not a time-out.
        for (auto it = running.begin(); it != running.end();) {
            if (it->second.overdue && it->second.overdue()) {
                Done done = std::move(it->second.done);
                done(it->first, CURLE_OPERATION_TIMEDOUT);
                it = drop(it);
            } else {
                ++it;
            }
        }
        // Woken early by add(), cancel() and the destructor, and by curl's
        // own timers.
        curl_multi_poll(multi_, nullptr, 0, running.empty() ? 60000 : 100, nullptr);
    }
    for (auto it = running.begin(); it != running.end();)
        it = drop(it);
}
