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

    // Three-byte prefixes a watched pass looks for: prefix k begins at a
    // position p when watch[p], watch[p + 1] and watch[p + 2] are bytes[k].
    struct Prefixes
    {
        unsigned char bytes[3][3];
    };
    // Hashes up to blocks whole 64-byte blocks from data while the same
    // pass looks for the prefixes at the positions of as many bytes from
    // watch (which may lie elsewhere; the two bytes after them are read
    // too). Stops before the first block whose watched positions begin a
    // prefix and returns the number of blocks hashed. Hashes nothing
    // unless the bytes so far fill whole blocks (blockFill() 0).
    std::size_t addBlocksWatching(const char* data, const char* watch, std::size_t blocks, const Prefixes& prefixes);
    // Bytes added beyond the last whole block, 0..63.
    std::size_t blockFill() const;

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
