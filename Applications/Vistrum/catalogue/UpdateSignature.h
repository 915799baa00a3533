#ifndef UPDATESIGNATURE_H
#define UPDATESIGNATURE_H

#include <QByteArray>
#include <QString>
#include <QUrl>

// The check every downloaded update passes before it is installed or
// started, against the Ed25519 public key built into the program. A
// plug-in archive's signature file holds the 64 signature bytes over the
// exact downloaded bytes, raw or as Base64 text; a program package's holds
// a signed statement of what the package is (PackageStatement).
class UpdateSignature
{
public:
    // Empty when the signature is good; else why not.
    static QString check(const QByteArray& data, const QByteArray& signatureFile);
    // Empty when the signature file is a good statement for a package of
    // this file name, version and SHA-256 digest; else why not.
    static QString checkPackage(const QByteArray& signatureFile, const QString& name, const QString& version,
                                const QByteArray& sha256);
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
