#ifndef HEAPRELEASE_H
#define HEAPRELEASE_H

#include <QtGlobal>

// Hands the heap a cleared layout freed back to the system. The C library
// keeps freed memory in its free lists, scattered among chunks still in
// use, so a program that has cleared a big layout would stay that big. The
// trim runs on a thread of its own once the frees have stopped for a
// moment: it holds each arena's lock in turn while it gives that arena's
// free pages back, and a thread that must answer (the window, a library)
// is never the one doing it.
class HeapRelease
{
public:
    // After this many objects have gone at once, a release is asked for.
    static constexpr int threshold = 1000;
    // How long the frees must have stopped before the trim, in ms.
    static constexpr int quietMs = 500;

    // Any thread; cheap. Repeated asks while one is pending make one trim.
    static void request();
    // Trims done so far, and how long the last one took (us): for the
    // benchmark and the tests.
    static int trims();
    static qint64 lastTrimUs();
};

#endif // HEAPRELEASE_H
