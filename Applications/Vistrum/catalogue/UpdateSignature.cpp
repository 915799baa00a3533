#include "UpdateSignature.h"

#include <openssl/evp.h>

#include <memory>

#include "BuildInfo.h"

namespace {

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
    if (file.size() == SignatureSize)
        return file;
    const QByteArray text = file.trimmed();
    // Base64 text only: anything else is not a signature file.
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
    return QUrl(download.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::StrictMode);
}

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

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return QStringLiteral("unusable update signing key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return QStringLiteral("signature check unavailable");
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    size_t(signature.size()),
                                    reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    return rc == 1 ? QString() : QStringLiteral("signature does not match");
}
