// Hashing large plug-in files must stay fast in debug builds too.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O2")
#endif

#include "Sha1Hash.h"

#include <QCryptographicHash>

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Gates the code built on x86 intrinsics. Elsewhere hashing goes through QCryptographicHash and
// the prefix search runs byte by byte.
#define VX_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Read when a Sha1Hash is constructed; atomic because hashes may be created on another thread than
// the one that changes it.
std::atomic<bool> g_fastAllowed{ true };

#ifdef VX_SHA1_X86

// True only when the processor has all three instruction sets that compressSha() is compiled for.
bool cpuHasSha()
{
    // CPUID leaf 1 reports SSSE3 in ECX bit 9 and SSE4.1 in bit 19; leaf 7, subleaf 0 reports the
    // SHA extensions in EBX bit 29. Both calls return 0 when the processor does not offer the
    // leaf.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9);
    const bool sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

// One group of four rounds; g is a constant 0..19, so the conditions fold.
#define VX_SHA1_GROUP(g)                                                                    \
    do {                                                                                    \
        __m128i& x = ((g) & 1) ? e1 : e0;                                                  \
        __m128i& y = ((g) & 1) ? e0 : e1;                                                  \
        if ((g) < 4)                                                                        \
            msg[(g)] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (g))), mask); \
        if ((g) == 0)                                                                       \
            x = _mm_add_epi32(x, msg[0]);                                                  \
        else                                                                                \
            x = _mm_sha1nexte_epu32(x, msg[(g) % 4]);                                      \
        y = abcd;                                                                           \
        if ((g) >= 3 && (g) <= 18)                                                          \
            msg[((g) + 1) % 4] = _mm_sha1msg2_epu32(msg[((g) + 1) % 4], msg[(g) % 4]);     \
        abcd = _mm_sha1rnds4_epu32(abcd, x, (g) / 5);                                       \
        if ((g) >= 1 && (g) <= 16)                                                          \
            msg[((g) + 3) % 4] = _mm_sha1msg1_epu32(msg[((g) + 3) % 4], msg[(g) % 4]);     \
        if ((g) >= 2 && (g) <= 17)                                                          \
            msg[((g) + 2) % 4] = _mm_xor_si128(msg[((g) + 2) % 4], msg[(g) % 4]);          \
    } while (0)

// One block at p, on the registers of the loop around it.
#define VX_SHA1_BLOCK()                                                                     \
    do {                                                                                    \
        const __m128i abcdSave = abcd;                                                      \
        const __m128i e0Save = e0;                                                          \
        VX_SHA1_GROUP(0);                                                                   \
        VX_SHA1_GROUP(1);                                                                   \
        VX_SHA1_GROUP(2);                                                                   \
        VX_SHA1_GROUP(3);                                                                   \
        VX_SHA1_GROUP(4);                                                                   \
        VX_SHA1_GROUP(5);                                                                   \
        VX_SHA1_GROUP(6);                                                                   \
        VX_SHA1_GROUP(7);                                                                   \
        VX_SHA1_GROUP(8);                                                                   \
        VX_SHA1_GROUP(9);                                                                   \
        VX_SHA1_GROUP(10);                                                                  \
        VX_SHA1_GROUP(11);                                                                  \
        VX_SHA1_GROUP(12);                                                                  \
        VX_SHA1_GROUP(13);                                                                  \
        VX_SHA1_GROUP(14);                                                                  \
        VX_SHA1_GROUP(15);                                                                  \
        VX_SHA1_GROUP(16);                                                                  \
        VX_SHA1_GROUP(17);                                                                  \
        VX_SHA1_GROUP(18);                                                                  \
        VX_SHA1_GROUP(19);                                                                  \
        e0 = _mm_sha1nexte_epu32(e0, e0Save);                                               \
        abcd = _mm_add_epi32(abcd, abcdSave);                                               \
    } while (0)

// Runs count blocks of 64 bytes through the SHA-1 compression and updates the five state words in
// place. The target attribute lets the compiler emit these instructions whatever the build flags
// are, so it may be called only after cpuHasSha() has said yes; otherwise the program would stop
// on an illegal instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void compressSha(std::uint32_t* state, const unsigned char* p,
                                                                std::size_t count)
{
    // Reverses all 16 bytes of a load: each word is turned from big-endian to native order, and
    // the first word lands in the highest lane, where the SHA instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four words, so state[0] sits in the highest lane; the same shuffle undoes
    // it before the store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // The fifth word travels alone in the highest lane. Group 0 adds it as it is, while later
    // groups derive theirs from an earlier abcd with sha1nexte.
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    __m128i e1;
    __m128i msg[4];
    for (; count > 0; --count, p += 64)
        VX_SHA1_BLOCK();
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    state[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
}

// The positions of 32 bytes at w where one of the three prefixes begins.
__attribute__((target("avx2"))) inline __m256i prefixHits(const unsigned char* w, const __m256i (*wanted)[3])
{
    // Three loads, each shifted by one byte, line up the three bytes of every candidate: lane 31
    // compares w[31], w[32] and w[33]. So 34 bytes from w must be readable.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2));
    __m256i hits = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        const __m256i ab = _mm256_and_si256(_mm256_cmpeq_epi8(a, wanted[k][0]), _mm256_cmpeq_epi8(b, wanted[k][1]));
        hits = _mm256_or_si256(hits, _mm256_and_si256(ab, _mm256_cmpeq_epi8(c, wanted[k][2])));
    }
    return hits;
}

__attribute__((target("avx2"))) inline bool blockHasPrefix(const unsigned char* w, const __m256i (*wanted)[3])
{
    // Covers the 64 start positions of a block. A prefix may begin in its last byte, so two bytes
    // past the block are read as well.
    const __m256i hits = _mm256_or_si256(prefixHits(w, wanted), prefixHits(w + 32, wanted));
    // testz yields 1 when no bit is set, hence the negation.
    return !_mm256_testz_si256(hits, hits);
}

// Spreads each prefix byte over a whole register once, so the loops over the blocks only compare.
__attribute__((target("avx2"))) inline void loadPrefixes(const Sha1Hash::Prefixes& prefixes, __m256i (*wanted)[3])
{
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
            wanted[k][i] = _mm256_set1_epi8(char(prefixes.bytes[k][i]));
    }
}

// Blocks from p hashed while the same loop looks for the prefixes in as
// many bytes from w: the SHA rounds leave the vector units idle most of
// the time, so the search costs next to nothing. Stops before a block
// whose watched bytes begin a prefix; returns the blocks hashed.
__attribute__((target("sha,sse4.1,ssse3,avx2"))) std::size_t compressWatching(std::uint32_t* state,
                                                                              const unsigned char* p,
                                                                              const unsigned char* w,
                                                                              std::size_t count,
                                                                              const Sha1Hash::Prefixes& prefixes)
{
    __m256i wanted[3][3];
    loadPrefixes(prefixes, wanted);
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    __m128i e1;
    __m128i msg[4];
    std::size_t done = 0;
    for (; done < count; ++done, p += 64, w += 64) {
        // The search comes before the rounds, so a block with a hit is left out of the state and
        // the caller can still decide what to hash in its place.
        if (blockHasPrefix(w, wanted))
            break;
        VX_SHA1_BLOCK();
    }
    // Reached after a hit too: the state then covers exactly the done blocks before it.
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    state[4] = std::uint32_t(_mm_extract_epi32(e0, 3));
    return done;
}

// The search of compressWatching() without the hashing, for when the digest is computed by other
// means. Returns count when there is no hit.
__attribute__((target("avx2"))) std::size_t firstPrefixBlockAvx2(const unsigned char* w, std::size_t count,
                                                                 const Sha1Hash::Prefixes& prefixes)
{
    __m256i wanted[3][3];
    loadPrefixes(prefixes, wanted);
    std::size_t done = 0;
    while (done < count && !blockHasPrefix(w + 64 * done, wanted))
        ++done;
    return done;
}

bool cpuHasAvx2()
{
    // The builtin also takes into account whether the operating system saves the wide registers,
    // which the CPUID feature bit alone does not tell.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#undef VX_SHA1_BLOCK
#undef VX_SHA1_GROUP

#endif // VX_SHA1_X86

// The first of count blocks at w whose positions begin one of the prefixes.
std::size_t firstPrefixBlock(const unsigned char* w, std::size_t count, const Sha1Hash::Prefixes& prefixes)
{
#ifdef VX_SHA1_X86
    // Needs AVX2 only, so this search is also used when the hashing itself goes through fallback_.
    if (cpuHasAvx2())
        return firstPrefixBlockAvx2(w, count, prefixes);
#endif
    for (std::size_t block = 0; block < count; ++block, w += 64) {
        // Looks at w[i + 2] up to i = 63, so like the vector version it needs two readable bytes
        // after the last block.
        for (int i = 0; i < 64; ++i) {
            for (const unsigned char* prefix : prefixes.bytes) {
                if (w[i] == prefix[0] && w[i + 1] == prefix[1] && w[i + 2] == prefix[2])
                    return block;
            }
        }
    }
    return count;
}

bool useFastPath()
{
#ifdef VX_SHA1_X86
    // The processor is asked once, but the switch is read on each call, so a change takes effect
    // for hashes constructed later.
    static const bool has = cpuHasSha();
    return has && g_fastAllowed.load();
#else
    return false;
#endif
}

} // namespace

Sha1Hash::Sha1Hash()
{
    // The initial state that the SHA-1 standard defines. Only the fast path works on state_; the
    // fallback keeps its own.
    static const std::uint32_t init[5] = { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u };
    std::memcpy(state_, init, sizeof(state_));
    // The choice is fixed for the object's lifetime: whether fallback_ is set decides the path in
    // every later call, so a hash never changes engines halfway.
    if (!useFastPath())
        fallback_.reset(new QCryptographicHash(QCryptographicHash::Sha1));
}

Sha1Hash::~Sha1Hash() = default;

bool Sha1Hash::hasShaInstructions()
{
#ifdef VX_SHA1_X86
    // Tells what the processor can do, whatever setFastPathAllowed() was given.
    static const bool has = cpuHasSha();
    return has;
#else
    return false;
#endif
}

void Sha1Hash::setFastPathAllowed(bool allowed)
{
    // Objects that already exist keep the path they were constructed with.
    g_fastAllowed = allowed;
}

void Sha1Hash::addData(const char* data, std::size_t length)
{
    // Counted on both paths, because blockFill() works from the total while buffered_ moves only
    // on the fast path.
    total_ += length;
    if (fallback_) {
        // QCryptographicHash takes int lengths.
        while (length > 0) {
            // Pieces of at most 1 GiB fit an int; 3 GiB go in as three.
            const int piece = int(qMin<std::size_t>(length, 1u << 30));
            fallback_->addData(data, piece);
            data += piece;
            length -= std::size_t(piece);
        }
        return;
    }
#ifdef VX_SHA1_X86
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    // A partly filled block must be completed first to keep the bytes in order. With 10 bytes
    // buffered and 200 arriving, 54 complete the block, 128 are hashed straight from the input and
    // 18 stay in the buffer.
    if (buffered_ > 0) {
        const std::size_t take = qMin(length, sizeof(buffer_) - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        length -= take;
        if (buffered_ < sizeof(buffer_))
            return;
        compressSha(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (length >= 64) {
        compressSha(state_, p, length / 64);
        p += length / 64 * 64;
        length %= 64;
    }
    // Fewer than 64 bytes are left and the buffer is empty here, so the remainder goes to its
    // start.
    std::memcpy(buffer_, p, length);
    buffered_ = length;
#endif
}

std::size_t Sha1Hash::blockFill() const
{
    return std::size_t(total_ % 64);
}

std::size_t Sha1Hash::addBlocksWatching(const char* data, const char* watch, std::size_t blocks,
                                        const Prefixes& prefixes)
{
    // Both streams advance in whole blocks, so the hash must stand on a block boundary. Otherwise
    // nothing is consumed and the caller has to bring it there with addData(); blockFill() tells
    // how far into a block it is.
    if (blocks == 0 || blockFill() != 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* w = reinterpret_cast<const unsigned char*>(watch);
#ifdef VX_SHA1_X86
    // An unset fallback_ means the SHA instructions are present, so together with AVX2 all that
    // compressWatching() is compiled for is available.
    if (!fallback_ && cpuHasAvx2()) {
        const std::size_t done = compressWatching(state_, p, w, blocks, prefixes);
        // compressWatching() bypasses addData(), so the total is advanced here; without it the
        // length in the padding would be wrong.
        total_ += 64 * done;
        return done;
    }
#endif
    // Without both instruction sets it takes two passes, search and then hash, with the same
    // return value and the same bytes hashed.
    const std::size_t clean = firstPrefixBlock(w, blocks, prefixes);
    addData(data, 64 * clean);
    return clean;
}

QByteArray Sha1Hash::result()
{
    if (fallback_)
        return fallback_->result();
#ifdef VX_SHA1_X86
    // Taken before the padding goes through addData(), which raises total_; the length field must
    // count the message alone.
    const std::uint64_t bits = total_ * 8;
    unsigned char pad[128] = { 0x80 };
    // SHA-1 ends a message with 0x80, zeros up to 56 bytes into a block, then the bit count in 8
    // big-endian bytes. With 3 bytes buffered, 53 + 8 fill the block; with 60 there is no room for
    // the count, so 60 + 8 run to the end of a second one.
    const std::size_t padLength = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    for (int i = 0; i < 8; ++i)
        pad[padLength + std::size_t(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    const std::uint64_t savedTotal = total_;
    addData(reinterpret_cast<const char*>(pad), padLength + 8);
    // Puts the count back to the message's own length, without the padding.
    total_ = savedTotal;
    QByteArray digest(20, '\0');
    for (int i = 0; i < 5; ++i) {
        // The digest holds each word with its highest byte first, whatever the byte order of the
        // machine.
        digest[4 * i] = char(state_[i] >> 24);
        digest[4 * i + 1] = char(state_[i] >> 16);
        digest[4 * i + 2] = char(state_[i] >> 8);
        digest[4 * i + 3] = char(state_[i]);
    }
    return digest;
#else
    // Not reached: without the x86 code the constructor sets fallback_ every time.
    return QByteArray();
#endif
}

QByteArray Sha1Hash::hash(const QByteArray& data)
{
    Sha1Hash h;
    h.addData(data.constData(), std::size_t(data.size()));
    return h.result();
}
