#ifndef OUTBOX_H
#define OUTBOX_H

#include <QObject>

#include <vector>

class EventMessageBatch;
class EventNotify;
class QEvent;
class QThread;

// The messages of object pairs one thread sends, addressed by id. They
// leave once per pass of the thread's event loop, in the order they were
// posted: one batch per receiving thread and priority, so a message never
// overtakes an earlier one of its priority to the same object, whatever
// its kind. A thread with an outbox takes in the batches sent to it and
// hands each message to its receiver; a thread without one (a plug-in's
// own) posts its messages at once, and is posted each message on its own.
class Outbox : public QObject
{
public:
    enum Side { ToApp, ToLib };

    // Belongs to the calling thread from here on; one per thread.
    Outbox();
    // Sends what is still pending.
    ~Outbox() override;
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The calling thread's outbox; the GUI thread's is made at its first use.
    static Outbox* current();

    // Takes message over, for the object registered under id on the given side.
    void post(int id, Side side, QEvent* message, int priority);
    // The same for a receiver the caller found on the given thread.
    void postTo(int id, Side side, QThread* thread, QEvent* message, int priority);
    // Sends what is pending now, without waiting for the pass to end.
    void flush();

protected:
    bool event(QEvent* event) override;

private:
    struct Entry
    {
        int id;
        Side side;
        int priority;
        QThread* thread; // the receiver's when posted
        QEvent* message;
    };
    void deliver(EventMessageBatch* batch);
    void deliverBroadcast(const EventNotify* broadcast);

    std::vector<Entry> pending_;
    bool flushPosted_ = false;
};

#endif // OUTBOX_H
