#ifndef BUILDINFO_H
#define BUILDINFO_H

#include <QString>

// Constants of this build: what the program reports about itself.
class BuildInfo
{
public:
    // "linux" and the pointer width in bits, e.g. "linux64" (feeds, User-Agent, about box).
    static QString arch();
    // The Qt version the program was built against.
    static QString qtBuildVersion();
    static int pointerBits();
    static QString appVersion();
    static int revision();
    static QString changeset();
};

#endif // BUILDINFO_H
