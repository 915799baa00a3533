#ifndef BUILDINFO_H
#define BUILDINFO_H

#include <QByteArray>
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
    // Host of the maker's update server (a build variable; by default under
    // ".invalid", so nothing is asked).
    static QString updateHost();
    // Address template of the program's own version feed ($ARCH filled in).
    static QString feedUrlTemplate();
    // The maker's version database endpoint for version reports.
    static QString versionReportUrl();
    // Ed25519 public key (32 bytes) that downloaded updates must be signed
    // with; empty when the build has none, and then nothing is installed.
    static QByteArray updatePublicKey();
    // Whether the Tools menu offers "Debug" when the settings do not say:
    // in debug builds only.
    static bool debugEntryByDefault();
};

#endif // BUILDINFO_H
