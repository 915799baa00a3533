/*
 * Generates throwaway keys with OpenSSL and hands the results over as Qt types, so no key files
 * are needed on disk. The signing pair holds its OpenSSL key for its whole lifetime and gives out
 * raw bytes. The certificate maker instead passes its key and certificate through PEM text in
 * memory into Qt objects, and frees the OpenSSL ones before returning. A certificate has to be
 * made first and trusted second, since trusting changes the process-wide default TLS
 * configuration.
 */
#ifndef WEBTESTKEYS_H
#define WEBTESTKEYS_H

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// Key material the update tests make at run time: an Ed25519 pair that
// signs the served updates, and a certificate for 127.0.0.1 that only the
// test process trusts.
class Ed25519Pair
{
public:
    Ed25519Pair()
        : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
    {
        unsigned char raw[32];
        size_t length = sizeof raw;
        // On input length is the room in raw, on output the bytes written: 32 for Ed25519. If key
        // generation fails, publicKey_ stays empty.
        if (key_ && EVP_PKEY_get_raw_public_key(key_, raw, &length) == 1)
            publicKey_ = QByteArray(reinterpret_cast<const char*>(raw), int(length));
    }
    ~Ed25519Pair() { EVP_PKEY_free(key_); }
    // A copy would free the same key_ a second time.
    Ed25519Pair(const Ed25519Pair&) = delete;
    Ed25519Pair& operator=(const Ed25519Pair&) = delete;

    QByteArray publicKey() const { return publicKey_; }
    QByteArray sign(const QByteArray& data) const
    {
        unsigned char sig[64];
        size_t length = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so the digest argument must be null and the data has to go
        // through the one-shot call, not update and final.
        const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1
                        && EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                                          size_t(data.size())) == 1;
        EVP_MD_CTX_free(ctx);
        return ok ? QByteArray(reinterpret_cast<const char*>(sig), int(length)) : QByteArray();
    }

private:
    EVP_PKEY* key_;
    QByteArray publicKey_;
};

struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    // Self-signed, for 127.0.0.1, valid from an hour ago for a day.
    static TestCertificate make()
    {
        TestCertificate out;
        EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* x = X509_new();
        // The field counts from zero: 2 means X.509 v3, which extensions require.
        X509_set_version(x, 2);
        // The mask keeps the low 31 bits, so the serial is never negative and fits a 32-bit long.
        ASN1_INTEGER_set(X509_get_serialNumber(x), long(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff));
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        // Clients match the address against the alternative name; the CA flag and keyCertSign let
        // the certificate act as its own issuer.
        const std::pair<int, const char*> extensions[] = {
            {NID_subject_alt_name, "IP:127.0.0.1"},
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
            {NID_ext_key_usage, "serverAuth"},
        };
        for (const auto& e : extensions) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.first, e.second);
            X509_add_ext(x, ext, -1);
            // X509_add_ext stored a copy, so this one is still ours to free.
            X509_EXTENSION_free(ext);
        }
        // Signing comes last because the signature covers all fields and extensions set above.
        X509_sign(x, pkey, EVP_sha256());

        BIO* certBio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(certBio, x);
        BIO* keyBio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey_traditional(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        out.certificate = QSslCertificate(readAll(certBio), QSsl::Pem);
        out.key = QSslKey(readAll(keyBio), QSsl::Ec, QSsl::Pem);
        BIO_free(certBio);
        BIO_free(keyBio);
        X509_free(x);
        EVP_PKEY_free(pkey);
        return out;
    }

    // Trusted by this process's default configuration from now on.
    void trust() const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> cas = config.caCertificates();
        // Appending keeps the authorities already configured.
        cas << certificate;
        config.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(config);
    }

private:
    static QByteArray readAll(BIO* bio)
    {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // Copies the bytes, since data points into memory that BIO_free releases.
        return QByteArray(data, int(n));
    }
};

#endif // WEBTESTKEYS_H
