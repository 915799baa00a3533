#ifndef FILETRUST_H
#define FILETRUST_H

#include <QByteArray>

class PluginInfo;

// Whether a plug-in file may be started for who vouches for it: verified
// by its embedded digest, or trusted by the user for its very bytes. The
// one rule for the scan, the plug-in panel, a library's start and the
// check of an update.
class FileTrust
{
public:
    enum class Outcome {
        Verified,
        TrustedByDigest,
        // Its embedded digest does not match the file: never started,
        // trusted or not.
        Corrupted,
        Untrusted
    };

    // By the trust the user gave to the file as info read it.
    static FileTrust of(const PluginInfo& info);
    // By a trusted digest held elsewhere: it counts only for the file it
    // was given to.
    static FileTrust of(const PluginInfo& info, const QByteArray& trustHash);
    // The user's trust alone, whatever the signature says.
    static bool trustedByDigest(const PluginInfo& info, const QByteArray& trustHash);

    Outcome outcome() const { return outcome_; }
    bool mayStart() const { return outcome_ == Outcome::Verified || outcome_ == Outcome::TrustedByDigest; }

private:
    Outcome outcome_ = Outcome::Untrusted;
};

#endif // FILETRUST_H
