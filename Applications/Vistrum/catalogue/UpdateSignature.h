#ifndef UPDATESIGNATURE_H
#define UPDATESIGNATURE_H

#include <QByteArray>
#include <QString>
#include <QUrl>

// The check every downloaded update passes before it is installed or
// started: a detached Ed25519 signature over the exact downloaded bytes,
// against the public key built into the program. The signature file holds
// the 64 signature bytes, raw or as Base64 text.
class UpdateSignature
{
public:
    // Empty when the signature is good; else why not.
    static QString check(const QByteArray& data, const QByteArray& signatureFile);
    // Where a download's signature lies: its address with ".sig" appended.
    static QUrl signatureUrl(const QUrl& download);
    // The key in use: the build's, or the one a test set.
    static QByteArray publicKey();
    // Test seam: a raw 32-byte public key used instead of the build's
    // (an empty one means: no key).
    static void setPublicKeyForTests(const QByteArray& key);
    static void clearPublicKeyForTests();
};

#endif // UPDATESIGNATURE_H
