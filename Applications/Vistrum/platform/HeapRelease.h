#ifndef HEAPRELEASE_H
#define HEAPRELEASE_H

// Hands freed heap back to the system. The C library keeps what a large
// layout freed in its free lists, scattered among chunks still in use, so
// a program that has loaded and cleared big layouts stays that big.
class HeapRelease
{
public:
    // After this many objects have gone at once, the heap is trimmed.
    static constexpr int threshold = 1000;

    static void releaseFreed();
};

#endif // HEAPRELEASE_H
