#ifndef SHA1HASH_H
#define SHA1HASH_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

class QCryptographicHash;

// SHA-1 fed in pieces, for plug-in digests. Uses the processor's SHA
// instructions where it has them (several times faster than the portable
// code on large files), else QCryptographicHash.
class Sha1Hash
{
public:
    Sha1Hash();
    ~Sha1Hash();
    Sha1Hash(const Sha1Hash&) = delete;
    Sha1Hash& operator=(const Sha1Hash&) = delete;

    void addData(const char* data, std::size_t length);
    QByteArray result();

    static QByteArray hash(const QByteArray& data);
    static bool hasShaInstructions();
    // Tests compare both paths on one machine.
    static void setFastPathAllowed(bool allowed);

private:
    std::unique_ptr<QCryptographicHash> fallback_;
    std::uint32_t state_[5];
    unsigned char buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

#endif // SHA1HASH_H
