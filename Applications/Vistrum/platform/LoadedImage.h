#ifndef LOADEDIMAGE_H
#define LOADEDIMAGE_H

#include <QString>

class QLibrary;

// What the dynamic loader still holds of a shared object, asked without
// loading anything.
class LoadedImage
{
public:
    // The object loaded under this name (or from this very file) is still
    // mapped: glibc keeps an object with GNU unique symbols, or one that
    // another holder still uses, after its last dlclose.
    static bool isMapped(const QString& fileName);
    // The library's mapped image is the descriptor's file (true when
    // nothing can be compared: the binding then says what is missing).
    static bool isFileOf(QLibrary* library, int fd);
};

#endif // LOADEDIMAGE_H
