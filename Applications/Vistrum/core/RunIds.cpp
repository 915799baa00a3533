#include "RunIds.h"

#include <QDebug>
#include <QHash>
#include <QReadWriteLock>

#include <atomic>

namespace {

struct Run
{
    QString library;
    bool ended = false;
    // The refusal was said.
    std::atomic<bool> said{false};
};

struct Issued
{
    int target;
    int run;
};

struct Table
{
    QReadWriteLock lock;
    int lastRun = 0;
    // An object's entry goes with the object while its run goes on; those
    // of runs ended under their objects (a crash, a thread given up on)
    // stay for the process's life, so that a late call is known as late: a
    // few bytes per object and crash.
    QHash<int, Run*> runs;
    QHash<int, Issued> ids;
    bool keepRetired = false;
    QHash<int, int> retired;
};

Table& table()
{
    static auto* t = new Table; // reachable to the end: plug-in threads may call at exit
    return *t;
}

} // namespace

int RunIds::begin(const QString& library)
{
    Table& t = table();
    QWriteLocker locker(&t.lock);
    const int run = ++t.lastRun;
    auto* entry = new Run;
    entry->library = library;
    t.runs.insert(run, entry);
    return run;
}

void RunIds::end(int run)
{
    Table& t = table();
    QWriteLocker locker(&t.lock);
    if (Run* entry = t.runs.value(run))
        entry->ended = true;
}

bool RunIds::hasEnded(int run)
{
    Table& t = table();
    QReadLocker locker(&t.lock);
    const Run* entry = t.runs.value(run);
    return entry && entry->ended;
}

int RunIds::issue(AppId target, int run)
{
    if (run <= 0 || !target.isValid())
        return target;
    // From the object counter: never an object's own id, never reused.
    const int id = AppId::allocate();
    Table& t = table();
    QWriteLocker locker(&t.lock);
    t.ids.insert(id, Issued{target, run});
    return id;
}

void RunIds::retire(int id)
{
    if (id <= 0)
        return;
    Table& t = table();
    QWriteLocker locker(&t.lock);
    const auto found = t.ids.find(id);
    if (found == t.ids.end())
        return;
    const Run* run = t.runs.value(found->run);
    if (run && run->ended)
        return;
    if (t.keepRetired)
        t.retired.insert(id, found->target);
    t.ids.erase(found);
}

bool RunIds::resolve(int id, int code, int* target)
{
    *target = id; // not handed out for a run: the object's own id
    Table& t = table();
    QReadLocker locker(&t.lock);
    const auto found = t.ids.constFind(id);
    if (found == t.ids.constEnd())
        return true;
    Run* run = t.runs.value(found->run);
    *target = found->target;
    if (!run || !run->ended)
        return true;
    if (!run->said.exchange(true))
        qWarning().noquote() << QStringLiteral("\"%1\" refused a call (code %2) from a thread of a run of it that has "
                                               "ended: every later call of that run is refused as well")
                                    .arg(run->library)
                                    .arg(code);
    return false;
}

int RunIds::targetForTests(int id)
{
    Table& t = table();
    QReadLocker locker(&t.lock);
    const auto found = t.ids.constFind(id);
    if (found != t.ids.constEnd())
        return found->target;
    return t.retired.value(id, id);
}

void RunIds::keepRetiredForTests(bool keep)
{
    Table& t = table();
    QWriteLocker locker(&t.lock);
    t.keepRetired = keep;
    if (!keep)
        t.retired.clear();
}
