/*
 * Reduces a plug-in's signature state and the user's trusted digest to one outcome, Untrusted
 * unless a test says otherwise.
 */
#include "FileTrust.h"

#include "PluginInfo.h"

FileTrust FileTrust::of(const PluginInfo& info)
{
    return of(info, info.trustHash());
}

FileTrust FileTrust::of(const PluginInfo& info, const QByteArray& trustHash)
{
    FileTrust trust;
    // Tested first, so that a matching trusted digest cannot override Corrupted.
    if (info.signatureState() == PluginInfo::BadSignature)
        trust.outcome_ = Outcome::Corrupted;
    else if (info.signatureState() == PluginInfo::Verified)
        trust.outcome_ = Outcome::Verified;
    else if (trustedByDigest(info, trustHash))
        trust.outcome_ = Outcome::TrustedByDigest;
    return trust;
}

bool FileTrust::trustedByDigest(const PluginInfo& info, const QByteArray& trustHash)
{
    // An empty trustHash never matches, even when the calculated hash is empty too.
    return !trustHash.isEmpty() && trustHash == info.calculatedHash();
}
