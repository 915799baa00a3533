#ifndef CRASHEDIMAGES_H
#define CRASHEDIMAGES_H

#include <QtGlobal>

// Where the images of plug-ins that crashed lie in memory: a thread of the
// plug-in's own may still hand the host records and tables from there
// after its run has ended. Images are told apart by their load base. Any
// thread.
class CrashedImages
{
public:
    // The load base of the mapped image that holds address; 0 when none does.
    static quintptr baseOf(const void* address);
    static void add(quintptr base);
    // A run maps the image again: what points into it is its own.
    static void remove(quintptr base);
    // The address lies in a crashed image no run maps now.
    static bool contains(const void* address);
};

#endif // CRASHEDIMAGES_H
