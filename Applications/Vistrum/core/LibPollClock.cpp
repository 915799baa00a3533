#include "LibPollClock.h"

#include "LibObject.h"
#include "RenderBatch.h"

#include <QThreadStorage>
#include <QTimerEvent>

#include <algorithm>
#include <cstdlib>

namespace {

// Deleted by Qt on the thread's way out, while its timers can still be stopped.
QThreadStorage<LibPollClock*>& clocks()
{
    static QThreadStorage<LibPollClock*> storage;
    return storage;
}

} // namespace

LibPollClock* LibPollClock::current()
{
    QThreadStorage<LibPollClock*>& storage = clocks();
    if (!storage.hasLocalData()) {
        auto* clock = new LibPollClock;
        clock->clock_.start();
        storage.setLocalData(clock);
    }
    return storage.localData();
}

LibPollClock::~LibPollClock()
{
    // Only objects left behind by a crashed plug-in are still members.
    for (const std::unique_ptr<Group>& group : groups_) {
        for (const Member& m : group->members) {
            if (m.obj) {
                m.obj->pollClock = nullptr;
                m.obj->pollTimerId = 0;
                m.obj->pollSlot = -1;
                m.obj->pollInterval = 0;
            }
        }
    }
}

LibPollClock::Group* LibPollClock::groupOf(int timerId) const
{
    for (const std::unique_ptr<Group>& group : groups_) {
        if (group->timer.timerId() == timerId)
            return group.get();
    }
    return nullptr;
}

void LibPollClock::start(LibObject* obj, int interval)
{
    if (obj->pollClock)
        obj->pollClock->stop(obj);
    const qint64 now = clock_.elapsed();
    // A shared tick is taken only when it comes as close to one interval
    // from now as a coarse timer of its own would: within 5 %.
    const qint64 due = now + interval;
    const qint64 slack = std::max(1, interval / 20);
    Group* group = nullptr;
    bool skip = false;
    for (const std::unique_ptr<Group>& g : groups_) {
        if (g->interval != interval)
            continue;
        const qint64 coming = g->lastTick + interval;
        if (std::abs(coming - due) <= slack) {
            group = g.get();
            break;
        }
        if (std::abs(coming + interval - due) <= slack) {
            group = g.get();
            skip = true;
            break;
        }
    }
    if (!group) {
        groups_.push_back(std::make_unique<Group>());
        group = groups_.back().get();
        group->interval = interval;
        group->lastTick = now;
        group->timer.start(interval, this);
    }
    obj->pollClock = this;
    obj->pollTimerId = group->timer.timerId();
    obj->pollSlot = int(group->members.size());
    obj->pollInterval = interval;
    group->members.push_back(Member{obj, skip});
}

void LibPollClock::stop(LibObject* obj)
{
    if (obj->pollClock != this)
        return;
    Group* group = groupOf(obj->pollTimerId);
    const int slot = obj->pollSlot;
    obj->pollClock = nullptr;
    obj->pollTimerId = 0;
    obj->pollSlot = -1;
    obj->pollInterval = 0;
    if (!group || slot < 0 || slot >= int(group->members.size()) || group->members[size_t(slot)].obj != obj)
        return;
    // A hole, so the members after it keep their slots while a tick walks them.
    group->members[size_t(slot)].obj = nullptr;
    ++group->holes;
    if (ticking_ == 0) {
        if (group->holes * 2 > int(group->members.size()))
            compact(*group);
        dropEmpty();
    }
}

void LibPollClock::compact(Group& group)
{
    if (group.holes == 0)
        return;
    std::vector<Member>& members = group.members;
    size_t out = 0;
    for (size_t in = 0; in < members.size(); ++in) {
        if (!members[in].obj)
            continue;
        members[out] = members[in];
        members[out].obj->pollSlot = int(out);
        ++out;
    }
    members.resize(out);
    group.holes = 0;
}

void LibPollClock::dropEmpty()
{
    groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                                 [](const std::unique_ptr<Group>& g) {
                                     return g->holes == int(g->members.size());
                                 }),
                  groups_.end());
}

void LibPollClock::timerEvent(QTimerEvent* event)
{
    Group* group = groupOf(event->timerId());
    if (!group) {
        QObject::timerEvent(event);
        return;
    }
    group->lastTick = clock_.elapsed();
    ++ticking_;
    {
        // What the polls ask of the GUI side crosses once the tick is over.
        RenderBatch::Pass pass;
        // Those that join during the tick wait for the next one.
        const size_t count = group->members.size();
        for (size_t i = 0; i < count; ++i) {
            Member& m = group->members[i];
            if (!m.obj)
                continue;
            if (m.skipNext) {
                m.skipNext = false;
                continue;
            }
            // Straight to the object's handler, which guards the plug-in's
            // code, as its own timer's event would reach it.
            QTimerEvent tick(event->timerId());
            static_cast<QObject*>(m.obj)->event(&tick);
        }
    }
    --ticking_;
    if (ticking_ == 0) {
        for (const std::unique_ptr<Group>& g : groups_) {
            if (g->holes * 2 > int(g->members.size()))
                compact(*g);
        }
        dropEmpty();
    }
}
