#ifndef UPDATELIMITS_H
#define UPDATELIMITS_H

#include <QtGlobal>

// What each answer on the update path may sensibly be, and what an update
// archive may unpack to. Anything past these is refused, never buffered or
// written in full.
struct UpdateLimits
{
    // A version feed: 100,000 entries come to under 3 MiB.
    static constexpr qint64 Feed = qint64(4) << 20;
    // A detached signature: 64 bytes raw or as Base64 text.
    static constexpr qint64 Signature = 4096;
    // The answer to the program package's HEAD request has no body.
    static constexpr qint64 Head = 64 * 1024;
    // The version database's answer to a version report: "OK", a refusal
    // or an error page.
    static constexpr qint64 VersionReport = 64 * 1024;
    // A plug-in update archive, and what one of its entries (and all of
    // them together) may unpack to.
    static constexpr qint64 PluginArchive = qint64(64) << 20;
    static constexpr qint64 PluginEntry = qint64(64) << 20;
    static constexpr qint64 PluginUnpacked = qint64(128) << 20;
    // The program's installation package, and the same for its entries.
    static constexpr qint64 ProgramPackage = qint64(256) << 20;
    static constexpr qint64 ProgramEntry = qint64(256) << 20;
    static constexpr qint64 ProgramUnpacked = qint64(512) << 20;
    // A transfer that brings no byte for this long is ended.
    static constexpr int TransferTimeoutMs = 30000;
    // A transfer has this long, plus the time its limit takes at the
    // slowest rate below, to finish: a server dripping a byte now and then
    // cannot hold it open.
    static constexpr int TransferDeadlineMs = 60000;
    static constexpr qint64 SlowestRate = 64 * 1024; // bytes a second
    // All header lines of a reply (redirects included) together.
    static constexpr qint64 Headers = 32 * 1024;
};

#endif // UPDATELIMITS_H
