/*
 * Decides whether a downloaded update carries a good Ed25519 signature, and answers with the
 * reason for a refusal or an empty string. Both checks go from the key's length over the signature
 * file's form to verify(), and stop at the first failure. check() verifies the downloaded bytes
 * themselves; checkPackage() verifies a statement's text and then compares its fields with what
 * the caller expects. Both take the key from publicKey(), where an override shared by the whole
 * process goes before the build's key.
 */
#include "UpdateSignature.h"

#include <openssl/evp.h>

#include <memory>

#include "BuildInfo.h"
#include "PackageStatement.h"

namespace {

// set is kept apart from key because an empty key is an override too: going by key alone would
// fall back to the build's.
struct KeyOverride
{
    bool set = false;
    QByteArray key;
};

KeyOverride& keyOverride()
{
    static KeyOverride o;
    return o;
}

const int KeySize = 32;
const int SignatureSize = 64;

QByteArray readSignature(const QByteArray& file)
{
    // The length alone tells the two forms apart: 64 bytes make 88 Base64 characters with padding,
    // and 64 characters decode to 48 bytes at most.
    if (file.size() == SignatureSize)
        return file;
    // Base64 text, as base64(1) wraps it or on one line: white space
    // anywhere is dropped; anything else is not a signature file.
    QByteArray text = file.simplified();
    text.replace(' ', QByteArray());
    // fromBase64() skips characters it does not know by default, so they have to be refused before
    // it runs.
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                        || c == '/' || c == '=';
        if (!ok)
            return QByteArray();
    }
    const QByteArray raw = QByteArray::fromBase64(text);
    return raw.size() == SignatureSize ? raw : QByteArray();
}

} // namespace

QByteArray UpdateSignature::publicKey()
{
    if (keyOverride().set)
        return keyOverride().key;
    return BuildInfo::updatePublicKey();
}

void UpdateSignature::setPublicKeyForTests(const QByteArray& key)
{
    keyOverride().set = true;
    keyOverride().key = key;
}

void UpdateSignature::clearPublicKeyForTests()
{
    keyOverride() = KeyOverride();
}

QUrl UpdateSignature::signatureUrl(const QUrl& download)
{
    // Without its fragment first, "a.zip#x" would become "a.zip#x.sig" and still name the archive;
    // this way it gives "a.zip.sig".
    return QUrl(download.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
}

namespace {

// Empty when signature (raw) is the key's over data; else why not.
QString verify(const QByteArray& key, const QByteArray& signature, const QByteArray& data)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return QStringLiteral("unusable update signing key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; it also takes the data in one call,
    // not in pieces.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return QStringLiteral("signature check unavailable");
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    size_t(signature.size()),
                                    reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    // OpenSSL may return 0 or a negative value on failure, so anything but 1 is a refusal.
    return rc == 1 ? QString() : QStringLiteral("signature does not match");
}

} // namespace

QString UpdateSignature::check(const QByteArray& data, const QByteArray& signatureFile)
{
    const QByteArray key = publicKey();
    if (key.size() != KeySize)
        return QStringLiteral("this build has no update signing key");
    if (signatureFile.isEmpty())
        return QStringLiteral("no signature");
    const QByteArray signature = readSignature(signatureFile);
    if (signature.isEmpty())
        return QStringLiteral("unreadable signature");
    return verify(key, signature, data);
}

QString UpdateSignature::checkPackage(const QByteArray& signatureFile, const QString& name, const QString& version,
                                      const QByteArray& sha256)
{
    const QByteArray key = publicKey();
    if (key.size() != KeySize)
        return QStringLiteral("this build has no update signing key");
    if (signatureFile.isEmpty())
        return QStringLiteral("no signature");
    PackageStatement statement;
    QByteArray signature;
    if (!statement.read(signatureFile, &signature))
        return QStringLiteral("the signature is no signed statement of a program package");
    // Verified before any field is compared, so the messages below quote signed text.
    const QString bad = verify(key, signature, statement.text());
    if (!bad.isEmpty())
        return bad;
    // A genuine statement for another package or an older version passes verify() as well; these
    // comparisons refuse it.
    if (statement.name != name)
        return QStringLiteral("signed as \"%1\", not as the announced \"%2\"").arg(statement.name, name);
    if (statement.version != version)
        return QStringLiteral("signed for version %1, not the announced %2").arg(statement.version, version);
    // The signature covers just the statement, so this digest is what ties it to the file's
    // content.
    if (statement.sha256 != sha256)
        return QStringLiteral("the file is not the one signed as \"%1\" %2").arg(statement.name, statement.version);
    return QString();
}
