#ifndef LIBTHREADSTATE_H
#define LIBTHREADSTATE_H

// What a plug-in object's handler asks of the thread it runs on. The thread
// that hosts a plug-in lives above core and installs its answers here
// before it starts; until then no thread counts as a plug-in's.
class LibThreadState
{
public:
    struct Hooks
    {
        bool (*currentHasCrashed)();
        void (*crashedInEvent)(int sig);
        void (*countHandled)();
    };

    static void install(const Hooks& hooks);

    // The calling thread hosts a plug-in that has crashed.
    static bool currentHasCrashed();
    // Right after a crash in an event handler on the calling thread.
    static void crashedInEvent(int sig);
    // A message of the host's has been handled on the calling thread.
    static void countHandled();
};

#endif // LIBTHREADSTATE_H
