#ifndef MAILBOX_H
#define MAILBOX_H

#include "vx_api5plugin.h"

#include <QEvent>
#include <QMutex>
#include <QObject>

#include <climits>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

class QThread;

// The messages to the objects of one thread, in the order of posting (a
// higher priority first), handed out there by one posted event: a burst
// wakes the thread once, not once a message. bench_render_path: 158,000
// renders a second so, 63,000 with a wake-up a message; bench/load_cost.sh:
// 10,000 Logic Boxes loaded in 4.7 s of processor time, 5.8 s so (medians of
// three runs each).
// While a message is handed out and others wait, an event for the rest
// stays posted, so that a nested loop in its handler goes on from the head:
// every object's messages keep the order of posting, a broadcast's share
// included, whatever loop runs in a handler. Objects hold no posted events
// of their own, so deleting one walks no queue.
// Addressees are named by id and by the registration a message was posted
// to, so that nothing of it is asked of an object that may have gone
// meanwhile; the Directory it is given answers for them.
class Mailbox : public QObject
{
public:
    // What a drain asks of whoever registers the objects.
    class Directory
    {
    public:
        virtual ~Directory() = default;
        // The registrations' lock, shared: false when it was not had in time.
        virtual bool lockShared() = 0;
        virtual void unlockShared() = 0;
        // The object a message was posted to, while that registration lasts
        // and it lives on thread; null otherwise. Under the shared lock.
        virtual QObject* addressee(int id, bool app, quint64 serial, const QThread* thread) const = 0;
    };

    // The state a broadcast announces, read once for all the objects it
    // reaches; read-only from then on.
    struct Sampled
    {
        Sampled() = default;
        Sampled(const Sampled&) = delete;
        Sampled& operator=(const Sampled&) = delete;
        ~Sampled() { delete[] rec.cpu_cores; }
        vx_systemstate_t rec{};
    };

    // One plug-in-side object a broadcast reaches.
    struct Target
    {
        int id;
        quint64 serial;
    };

    Mailbox(const QThread* thread, Directory* directory);
    ~Mailbox() override;

    const QThread* thread() const { return thread_; }

    // Under the registrations' lock, shared or alone: the mailbox stays
    // meanwhile. Takes event, queued for the half (app or plug-in side) of
    // id registered as serial, or deleted once the mailbox is closed.
    void put(int id, bool app, quint64 serial, QEvent* event, int priority);
    // An EventNotify for each target, waiting as one entry that gives out
    // one share a turn. While the broadcast before waits with none of its
    // shares handed out, this one is taken into it: a thread that does not
    // take its broadcasts (hung, or given up) holds one of them, whatever
    // number comes.
    void putBroadcast(int note, int param, std::shared_ptr<const Sampled> state, std::vector<Target> targets,
                      int priority);
    // Messages and broadcast shares waiting (for tests of what a queue holds).
    int waiting();
    // On its thread: hands out now what waits for that GUI-side half.
    void deliverTo(int id);
    // Under the registrations' lock held alone: what waits is dropped, and
    // what comes is.
    void close();

protected:
    bool event(QEvent* e) override;

private:
    struct Broadcast;
    struct Entry
    {
        enum class Kind {
            Message,   // event, owned
            Broadcast, // a broadcast whose shares are not all taken
            Share      // one target's turn of a broadcast
        };
        Kind kind;
        int id;
        bool app;
        quint64 serial;
        quint64 seq;                   // order of arrival in its queue
        QEvent* event;                 // Message
        Broadcast* broadcast;          // Broadcast, Share
        void drop();
    };

    static QEvent::Type drainType();
    std::deque<Entry>& lane(int priority);
    // The first message of the highest priority that came by limit.
    bool pop(Entry* q, quint64 limit);
    bool waitingBy(quint64 limit, int* priority) const;
    // True when an event must be posted for a message of this priority.
    bool mark(int priority);
    // Appends under the mutex; true when an event must be posted for it.
    bool enqueue(const Entry& q, int priority);
    // Queues q unless closed (then dropped), waking the thread when due.
    void admit(Entry q, int priority);
    void postDrain(int priority);
    void drain(quint64 limit);
    // Ends a slice: the rest waits for one event behind all that Qt has queued.
    void yieldDrain();
    QObject* addressee(const Entry& q) const;
    void deliver(Entry& q, QObject* target);

    const QThread* thread_;
    Directory* const directory_;
    // The window's thread: a drain there takes a slice at a time.
    const bool sliced_;
    QMutex mutex_;
    // Highest priority first; each lane in the order of posting.
    std::vector<std::pair<int, std::deque<Entry>>> lanes_;
    size_t waiting_ = 0;
    quint64 lastSeq_ = 0;
    bool posted_ = false;
    int postedPriority_ = INT_MIN;
    bool closed_ = false;
    // The latest broadcast queued here while none of its shares has been
    // handed out.
    Broadcast* unstarted_ = nullptr;
};

#endif // MAILBOX_H
