// Signature files as a server may send them. A statement that reads back
// is written again byte for byte as it came; no input passes the check
// against a key whose private half nobody has.
#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/evp.h>

#include <cstdlib>

#include "PackageStatement.h"
#include "UpdateSignature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A fresh key whose private half is thrown away at once.
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey, raw, &length) != 1)
        std::abort();
    EVP_PKEY_free(pkey);
    UpdateSignature::setPublicKeyForTests(QByteArray(reinterpret_cast<const char*>(raw), int(length)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char*>(data), int(size));
    PackageStatement statement;
    QByteArray signature;
    if (statement.read(file, &signature)) {
        if (statement.file(signature) != file || signature.size() != 64 || !PackageStatement::isFileName(statement.name))
            std::abort();
        if (UpdateSignature::checkPackage(file, statement.name, statement.version, statement.sha256).isEmpty())
            std::abort();
    }
    const QByteArray digest = QCryptographicHash::hash(file, QCryptographicHash::Sha256);
    if (UpdateSignature::checkPackage(file, QStringLiteral("Vistrum-0.0.38.zip"), QStringLiteral("0.0.38"), digest).isEmpty())
        std::abort();
    if (UpdateSignature::check(file, file).isEmpty())
        std::abort();
    return 0;
}
