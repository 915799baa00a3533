#ifndef HEAPRELEASE_H
#define HEAPRELEASE_H

#include <QtGlobal>

// Hands the heap a cleared layout freed back to the system. The program is
// built on jemalloc, which does so by itself: its background thread gives
// back pages unused for about a second, a few at a time, so no thread that
// must answer waits for it. On the C library's allocator (sanitizer builds,
// a build without jemalloc) freed memory stays in the free lists, scattered
// among chunks still in use, until a trim: that runs on a thread of its own,
// in steps while a clear frees and once more when the frees have stopped for
// a moment, each step holding each arena's lock in turn while it gives that
// arena's free pages back.
class HeapRelease
{
public:
    // After this many objects have gone at once, a release is asked for.
    static constexpr int threshold = 1000;
    // How long the frees must have stopped before the last trim, and the
    // pause between trims, in ms.
    static constexpr int quietMs = 500;
    static constexpr int stepMs = 50;

    // Any thread; cheap. Asked when a large clear begins and when it ends;
    // nothing to do when the allocator gives memory back by itself.
    static void request();
    // Whether it does (jemalloc with its background thread).
    static bool byAllocator();
    // For the benchmark. Trims done so far and the longest of the last
    // release (us); or, by the allocator, the runs of its background thread
    // and the pages it has given back so far.
    static int trims();
    static qint64 longestTrimUs();
    static qint64 allocatorRuns();
    static qint64 allocatorPagesGivenBack();

    // Around a free of many objects at once: asks for a release as it
    // begins and as it ends, when there are enough of them to be worth it.
    class Scope
    {
    public:
        explicit Scope(qsizetype objects)
            : large_(objects >= threshold)
        {
            if (large_)
                request();
        }
        ~Scope()
        {
            if (large_)
                request();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const bool large_;
    };
};

#endif // HEAPRELEASE_H
