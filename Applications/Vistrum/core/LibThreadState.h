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
        int (*currentRun)();
        bool (*inCrashedImage)(const void* address);
    };

    static void install(const Hooks& hooks);

    // The calling thread hosts a plug-in that has crashed.
    static bool currentHasCrashed();
    // Right after a crash in an event handler on the calling thread.
    static void crashedInEvent(int sig);
    // A message of the host's has been handled on the calling thread.
    static void countHandled();
    // The run (RunIds) of the library the calling thread hosts; 0 elsewhere.
    static int currentRun();
    // The address lies in the image of a plug-in that crashed and that no
    // run maps now: nothing pointing there is adopted. Any thread.
    static bool inCrashedImage(const void* address);
    // Any of the records or functions given lies in such an image.
    template <typename... T>
    static bool anyInCrashedImage(T... entries)
    {
        return (inCrashedImage(reinterpret_cast<const void*>(entries)) || ...);
    }
};

#endif // LIBTHREADSTATE_H
