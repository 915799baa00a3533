#ifndef WORKERSTEP_H
#define WORKERSTEP_H

#include <functional>

class QObject;

// One piece of update work (checking, unpacking, reading large files) run
// on the thread pool, so that the window keeps answering; the next step
// follows on the context's thread once it has ended, and not at all once
// the context is gone. The work may touch no widget and nothing the
// context owns: what it needs it holds itself.
class WorkerStep
{
public:
    static void run(QObject* context, std::function<void()> work, std::function<void()> then);
};

#endif // WORKERSTEP_H
