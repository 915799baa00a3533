#include "RenderBatch.h"

#include "Events.h"

#include <QCoreApplication>

#include <algorithm>

RenderBatch::RenderBatch(QObject* owner, std::function<void(EventRenderBatch*)> send)
    : owner_(owner)
    , send_(std::move(send))
{
}

namespace {

thread_local RenderBatch::Pass* currentPass = nullptr;

} // namespace

RenderBatch::~RenderBatch()
{
    if (pass_) {
        std::vector<RenderBatch*>& list = pass_->batches_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    discard();
}

RenderBatch::Pass::Pass()
    : outer_(currentPass)
{
    currentPass = this;
}

RenderBatch::Pass::~Pass()
{
    currentPass = outer_;
    // Each release may send; the list is not touched after that.
    const std::vector<RenderBatch*> batches = std::move(batches_);
    batches_.clear();
    for (RenderBatch* batch : batches) {
        batch->pass_ = nullptr;
        batch->release();
    }
}

void RenderBatch::add(int id, QEvent* message)
{
    if (!message)
        return;
    if (!pending_)
        pending_ = new EventRenderBatch;
    pending_->entries.append({id, message});
    // A layout's worth goes in parts, so that the twin's thread starts on
    // the first while this one makes the rest.
    if (pending_->entries.size() >= partSize) {
        flush();
        return;
    }
    if (currentPass && !pass_) {
        pass_ = currentPass;
        pass_->batches_.push_back(this);
        hold();
    }
    // The reminder queues behind whatever this pass is still handling, so
    // everything the pass adds goes in the same batch.
    if (held_ == 0 && !reminded_) {
        reminded_ = true;
        QCoreApplication::postEvent(owner_, new EventRenderBatch, EventRenderBatch::priority());
    }
}

void RenderBatch::returnSpent(EventRenderBatch* delivered, const std::function<void(EventRenderBatch*)>& send)
{
    if (delivered->entries.isEmpty())
        return;
    auto* spent = new EventRenderBatch;
    spent->spent = true;
    spent->entries.swap(delivered->entries);
    send(spent);
}

void RenderBatch::reminderArrived()
{
    reminded_ = false;
    flush();
}

void RenderBatch::flush()
{
    EventRenderBatch* batch = pending_;
    pending_ = nullptr;
    if (batch)
        send_(batch);
}

void RenderBatch::hold()
{
    ++held_;
}

void RenderBatch::release()
{
    if (held_ > 0 && --held_ == 0)
        flush();
}

void RenderBatch::discard()
{
    delete pending_;
    pending_ = nullptr;
}
