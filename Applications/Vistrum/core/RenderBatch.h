#ifndef RENDERBATCH_H
#define RENDERBATCH_H

#include <functional>
#include <vector>

class EventRenderBatch;
class QEvent;
class QObject;

// The render messages one library object sends to its twin across threads,
// gathered on its own thread and sent as one EventRenderBatch per pass of
// that thread's event loop. A post wakes the receiving thread: one batch
// then carries the requests or images of every object of the pass instead
// of one wake-up each. Used on the owner's thread only.
class RenderBatch
{
public:
    // owner receives the reminder (an empty batch) that ends the pass; send
    // posts a gathered batch to the twin and takes it over.
    RenderBatch(QObject* owner, std::function<void(EventRenderBatch*)> send);
    // Drops what was not sent.
    ~RenderBatch();
    RenderBatch(const RenderBatch&) = delete;
    RenderBatch& operator=(const RenderBatch&) = delete;

    // Takes message over, for the twin's object registered under id.
    void add(int id, QEvent* message);
    // Sends what has been gathered, if anything.
    void flush();
    // The owner got its reminder: the pass is over.
    void reminderArrived();
    // While held (nested holds count), add() leaves the sending to the
    // last release(), which sends at once: a batch being handed on makes
    // its answers in one go.
    void hold();
    void release();
    // Drops what has been gathered, unsent.
    void discard();

    // While one lives on a thread, the batches that gather there send when
    // it ends instead of through a reminder: a pass that knows its own end
    // (a polling tick) sends what it made without waking its thread again.
    class Pass
    {
    public:
        Pass();
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        friend class RenderBatch;
        Pass* outer_;
        std::vector<RenderBatch*> batches_;
    };

    // Sends the messages of a delivered batch back to the thread that made
    // them, to be freed there (see EventRenderBatch::spent).
    static void returnSpent(EventRenderBatch* delivered, const std::function<void(EventRenderBatch*)>& send);

    // Messages in one batch at most.
    static constexpr int partSize = 128;

private:
    QObject* owner_;
    std::function<void(EventRenderBatch*)> send_;
    EventRenderBatch* pending_ = nullptr;
    bool reminded_ = false;
    int held_ = 0;
    Pass* pass_ = nullptr; // the pass that holds this batch
};

#endif // RENDERBATCH_H
