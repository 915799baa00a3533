#ifndef HEAPRELEASE_H
#define HEAPRELEASE_H

#include <QtGlobal>

// Hands the heap a cleared layout freed back to the system. The C library
// keeps freed memory in its free lists, scattered among chunks still in
// use, so a program that has cleared a big layout would stay that big. The
// trim runs on a thread of its own, never on one that must answer (the
// window, a library): in steps while a clear frees, and once more when the
// frees have stopped for a moment. Each step holds each arena's lock in turn
// while it gives that arena's free pages back.
class HeapRelease
{
public:
    // After this many objects have gone at once, a release is asked for.
    static constexpr int threshold = 1000;
    // How long the frees must have stopped before the last step, and the
    // pause between steps, in ms.
    static constexpr int quietMs = 500;
    static constexpr int stepMs = 50;

    // Any thread; cheap. Asked when a large clear begins and when it ends.
    static void request();
    // Trims done so far, and the longest of the last release (us): for the
    // benchmark.
    static int trims();
    static qint64 longestTrimUs();
};

#endif // HEAPRELEASE_H
