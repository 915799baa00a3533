/*
 * Finds out, without mapping the file, whether it is a shared object for this host that defines
 * the names asked for. The reading runs in phases that share one Reader: each stores what the next
 * relies on, from the header to the loadable segments, the dynamic section and the table addresses
 * in it, so their order is fixed. The first phase to fail sets the fault and ends the chain.
 * Addresses found in the file are turned into file offsets through the loadable segments, and each
 * read is checked against the file size.
 */
#include "ElfImage.h"

#include <QIODevice>
#include <QVector>

#include <elf.h>
#include <link.h>

#include <cstring>

// The header of the program that runs this code, as the linker placed it.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);
using Sym = ElfW(Sym);
using Addr = ElfW(Addr);

// A hash chain longer than this is a damaged table, not a plug-in's.
const quint32 kMaxChain = 1u << 20;
// A symbol name longer than this matches none of the names asked for.
const int kMaxName = 256;

// The hash of the DT_GNU_HASH table: h * 33 plus the byte, wrapping at 32 bits. "a" gives 5381 *
// 33 + 97 = 177670. The cast to quint8 keeps a byte above 127 from being added as a negative
// number.
quint32 gnuHash(const QByteArray& name)
{
    quint32 h = 5381;
    for (const char c : name)
        h = h * 33 + quint8(c);
    return h;
}

// The hash of the DT_HASH table. Each step folds the top four bits back in and clears them, so the
// result fits in 28 bits. "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
quint32 sysvHash(const QByteArray& name)
{
    quint32 h = 0;
    for (const char c : name) {
        h = (h << 4) + quint8(c);
        const quint32 g = h & 0xf0000000u;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

} // namespace

// Reads pieces of the file by address, as the loader would find them once
// the file's loadable segments were mapped.
class ElfImage::Reader
{
public:
    explicit Reader(QIODevice& file)
        : file_(file)
        , size_(file.size())
    {
    }

    bool at(quint64 offset, void* to, quint64 length)
    {
        if (!holds(offset, length))
            return false;
        if (!file_.seek(qint64(offset)))
            return false;
        return file_.read(static_cast<char*>(to), qint64(length)) == qint64(length);
    }

    // The file offset of an address inside a loadable segment's file bytes.
    bool holds(quint64 offset, quint64 length) const
    {
        // Subtracts rather than adds, since offset + length from a damaged file could wrap around
        // and pass. With 100 bytes, offset 90 and length 20, 20 is compared with the 10 bytes
        // left.
        return offset <= quint64(size_) && length <= quint64(size_) - offset;
    }

    bool offsetOf(Addr address, quint64 length, quint64* offset) const
    {
        for (const Phdr& p : loads) {
            // An address past p_filesz but within p_memsz is zero-filled memory with no bytes in
            // the file, so it matches no segment here. With p_vaddr 0x1000, p_filesz 0x200 and
            // p_offset 0x400, address 0x1010 becomes offset 0x410.
            if (address < p.p_vaddr || address - p.p_vaddr >= p.p_filesz)
                continue;
            const quint64 inside = address - p.p_vaddr;
            // The whole range must lie in the segment where it starts; bytes that follow in the
            // file may belong to another address.
            if (length > p.p_filesz - inside)
                return false;
            *offset = p.p_offset + inside;
            return true;
        }
        return false;
    }

    bool atAddress(Addr address, void* to, quint64 length)
    {
        quint64 offset = 0;
        return offsetOf(address, length, &offset) && at(offset, to, length);
    }

    bool word(Addr address, quint32* value) { return atAddress(address, value, sizeof(*value)); }

    Ehdr header = {};
    Phdr dynamic = {};
    QVector<Phdr> loads;
    Addr strtab = 0;
    quint64 strsz = 0;
    Addr symtab = 0;
    Addr gnuHashTable = 0;
    Addr sysvHashTable = 0;

    // Symbol i by the dynamic table's records: its name equals name and
    // the loader would take it as a definition.
    bool defines(quint32 index, const QByteArray& name)
    {
        Sym sym;
        if (!atAddress(symtab + Addr(index) * sizeof(Sym), &sym, sizeof(sym)))
            return false;
        // The name and its terminator must fit in the string table. With strsz 10 and st_name 6, a
        // name of 4 characters needs 5 bytes and only 4 are left. The first test keeps the
        // subtraction from wrapping.
        if (sym.st_name >= strsz || quint64(name.size()) + 1 > strsz - sym.st_name)
            return false;
        char text[kMaxName + 1];
        const int length = name.size() + 1;
        if (length > int(sizeof(text)) || !atAddress(strtab + sym.st_name, text, quint64(length)))
            return false;
        // Without the test of the terminator, a longer symbol that merely begins with name would
        // match.
        if (std::memcmp(text, name.constData(), size_t(name.size())) != 0 || text[name.size()] != '\0')
            return false;
        const int bind = (sym.st_info >> 4);
        const int type = (sym.st_info & 0xf);
        // A value of 0 means no address, except for a thread-local symbol, whose value is an
        // offset in its block and may well be 0.
        if (sym.st_shndx == SHN_UNDEF || (sym.st_value == 0 && type != STT_TLS))
            return false;
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
            return false;
        return type == STT_NOTYPE || type == STT_OBJECT || type == STT_FUNC || type == STT_COMMON
               || type == STT_TLS || type == STT_GNU_IFUNC;
    }

    // The table is four words, then the Bloom filter in words of the address size, then the
    // buckets, then one chain word for each symbol from symOffset on.
    bool lookUpGnu(const QByteArray& name)
    {
        quint32 head[4];
        for (int i = 0; i < 4; ++i) {
            if (!word(gnuHashTable + Addr(i) * 4, &head[i]))
                return false;
        }
        const quint32 buckets = head[0], symOffset = head[1], bloomWords = head[2], shift = head[3];
        // Both counts are divisors below, so a zero would crash the process.
        if (buckets == 0 || bloomWords == 0)
            return false;
        const quint32 h = gnuHash(name);
        const unsigned bits = sizeof(Addr) * 8;
        Addr bloom = 0;
        const Addr bloomAt = gnuHashTable + 16;
        if (!atAddress(bloomAt + Addr((h / bits) % bloomWords) * sizeof(Addr), &bloom, sizeof(bloom)))
            return false;
        // Two bits of one filter word stand for a name. For h = 177670, 64-bit words and shift 6,
        // they are 177670 % 64 = 6 and 2776 % 64 = 24. The shift is reduced modulo 32 because a
        // larger one is undefined.
        const Addr mask = (Addr(1) << (h % bits)) | (Addr(1) << ((h >> (shift % 32)) % bits));
        // A clear bit proves the name absent. Two set bits may come from other names, so the chain
        // still has to be walked.
        if ((bloom & mask) != mask)
            return false;
        const Addr bucketAt = bloomAt + Addr(bloomWords) * sizeof(Addr);
        quint32 index = 0;
        // An empty bucket holds 0. An index below symOffset has no chain word, and index -
        // symOffset would wrap.
        if (!word(bucketAt + Addr(h % buckets) * 4, &index) || index < symOffset)
            return false;
        const Addr chainAt = bucketAt + Addr(buckets) * 4;
        for (quint32 n = 0; n < kMaxChain; ++n, ++index) {
            quint32 chain = 0;
            if (!word(chainAt + Addr(index - symOffset) * 4, &chain))
                return false;
            // The lowest bit of a chain word marks the end of the chain and is not part of the
            // hash, so both sides have it set before comparing. Equal hashes can still be
            // different names, which defines settles.
            if ((chain | 1) == (h | 1) && defines(index, name))
                return true;
            if (chain & 1)
                return false;
        }
        return false;
    }

    // The table is the two counts, the buckets and the chains. A bucket holds the first symbol
    // index, and the chain word at an index holds the next one, until STN_UNDEF.
    bool lookUpSysv(const QByteArray& name)
    {
        quint32 buckets = 0, chains = 0;
        if (!word(sysvHashTable, &buckets) || !word(sysvHashTable + 4, &chains) || buckets == 0)
            return false;
        const Addr bucketAt = sysvHashTable + 8;
        const Addr chainAt = bucketAt + Addr(buckets) * 4;
        quint32 index = 0;
        if (!word(bucketAt + Addr(sysvHash(name) % buckets) * 4, &index))
            return false;
        // A chain cannot visit more symbols than the table has, so the count ends one that loops
        // back on itself.
        for (quint32 n = 0; index != STN_UNDEF && n < qMin(chains, kMaxChain); ++n) {
            if (index >= chains)
                return false;
            if (defines(index, name))
                return true;
            if (!word(chainAt + Addr(index) * 4, &index))
                return false;
        }
        return false;
    }

    // As the loader prefers it: the GNU table where there is one.
    bool lookUp(const QByteArray& name)
    {
        if (name.isEmpty() || name.size() > kMaxName)
            return false;
        // Only one table is asked: a name missing from the GNU table is not searched for in the
        // other.
        if (gnuHashTable)
            return lookUpGnu(name);
        return sysvHashTable && lookUpSysv(name);
    }

private:
    // Held by reference: the device must outlive the Reader, and each read moves its position.
    QIODevice& file_;
    qint64 size_;
};

int ElfImage::hostClass()
{
    return __ehdr_start.e_ident[EI_CLASS];
}

int ElfImage::hostDataOrder()
{
    return __ehdr_start.e_ident[EI_DATA];
}

int ElfImage::hostMachine()
{
    return __ehdr_start.e_machine;
}

QString ElfImage::machineName(int machine)
{
    switch (machine) {
    case EM_386: return QStringLiteral("i386");
    case EM_X86_64: return QStringLiteral("x86-64");
    case EM_AARCH64: return QStringLiteral("AArch64");
    case EM_ARM: return QStringLiteral("ARM");
    case EM_RISCV: return QStringLiteral("RISC-V");
    case EM_PPC: return QStringLiteral("PowerPC");
    case EM_PPC64: return QStringLiteral("PowerPC 64");
    case EM_S390: return QStringLiteral("S/390");
    case EM_MIPS: return QStringLiteral("MIPS");
    case EM_LOONGARCH: return QStringLiteral("LoongArch");
    default: return QStringLiteral("machine %1").arg(machine);
    }
}

// Returns false so that a phase can set the fault and end in one statement.
bool ElfImage::damaged(const QString& why)
{
    fault_ = Fault::Damaged;
    damage_ = why;
    return false;
}

// Class and byte order are settled from single bytes first, because the Ehdr read next has the
// right layout only when both match the host. A file too short for the identification counts as
// NotElf.
bool ElfImage::readIdent(Reader& r)
{
    unsigned char ident[EI_NIDENT];
    if (!r.at(0, ident, sizeof(ident)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        fault_ = Fault::NotElf;
        return false;
    }
    class_ = ident[EI_CLASS];
    data_ = ident[EI_DATA];
    if (class_ != hostClass()) {
        fault_ = Fault::OtherClass;
        return false;
    }
    if (data_ != hostDataOrder()) {
        fault_ = Fault::OtherByteOrder;
        return false;
    }
    if (ident[EI_VERSION] != EV_CURRENT)
        return damaged(QStringLiteral("ELF version %1").arg(ident[EI_VERSION]));
    return true;
}

bool ElfImage::readHeader(Reader& r)
{
    Ehdr* eh = &r.header;
    if (!r.at(0, eh, sizeof(*eh)))
        return damaged(QStringLiteral("its ELF header is cut short"));
    // Kept before the checks, so that a refused file can still be described by its machine and
    // type.
    machine_ = eh->e_machine;
    type_ = eh->e_type;
    if (eh->e_machine != hostMachine()) {
        fault_ = Fault::OtherMachine;
        return false;
    }
    if (eh->e_type != ET_DYN) {
        fault_ = Fault::NotSharedObject;
        return false;
    }
    // The headers are read as an array of Phdr, so the entry size must match exactly. PN_XNUM
    // means the real count is stored elsewhere, and such a file is refused.
    if (eh->e_phentsize != sizeof(Phdr) || eh->e_phnum == 0 || eh->e_phnum == PN_XNUM)
        return damaged(QStringLiteral("no program headers"));
    return true;
}

bool ElfImage::readProgramHeaders(Reader& r)
{
    const Ehdr& eh = r.header;
    QVector<Phdr> headers(eh.e_phnum);
    if (!r.at(eh.e_phoff, headers.data(), quint64(headers.size()) * sizeof(Phdr)))
        return damaged(QStringLiteral("its program headers are cut short"));
    bool foundDynamic = false;
    for (const Phdr& p : qAsConst(headers)) {
        if (p.p_type == PT_LOAD) {
            // The loader maps what a segment claims: bytes the file does not
            // hold fault the process at its first touch, long after the check.
            if (p.p_filesz > p.p_memsz)
                return damaged(QStringLiteral("a loadable segment holds more bytes than it maps"));
            if (!r.holds(p.p_offset, p.p_filesz))
                return damaged(QStringLiteral("a loadable segment runs past the end of the file"));
            r.loads.append(p);
        } else if (p.p_type == PT_DYNAMIC && !foundDynamic) {
            r.dynamic = p;
            foundDynamic = true;
        }
    }
    if (r.loads.isEmpty())
        return damaged(QStringLiteral("no loadable segment"));
    if (!foundDynamic)
        return damaged(QStringLiteral("no dynamic section"));
    return true;
}

bool ElfImage::readDynamic(Reader& r)
{
    const Phdr& dynamic = r.dynamic;
    // The loader finds the section by its address: read by its offset only
    // where both name the same bytes.
    quint64 mapped = 0;
    if (!r.offsetOf(dynamic.p_vaddr, dynamic.p_filesz, &mapped))
        return damaged(QStringLiteral("its dynamic section lies outside its loadable segments"));
    if (mapped != dynamic.p_offset)
        return damaged(QStringLiteral("its dynamic section's address and file offset disagree"));
    // Rounds down, so a partial entry at the end is not read. DT_NULL normally ends the list
    // sooner.
    const quint64 entries = dynamic.p_filesz / sizeof(Dyn);
    for (quint64 i = 0; i < entries; ++i) {
        Dyn d;
        if (!r.at(dynamic.p_offset + i * sizeof(Dyn), &d, sizeof(d)))
            return damaged(QStringLiteral("its dynamic section is cut short"));
        if (d.d_tag == DT_NULL)
            break;
        switch (d.d_tag) {
        // The table values are addresses, not file offsets; Reader translates them at each lookup.
        // If a tag is repeated, the last one counts.
        case DT_STRTAB: r.strtab = d.d_un.d_ptr; break;
        case DT_STRSZ: r.strsz = d.d_un.d_val; break;
        case DT_SYMTAB: r.symtab = d.d_un.d_ptr; break;
        case DT_SYMENT:
            if (d.d_un.d_val != sizeof(Sym))
                return damaged(QStringLiteral("symbols of %1 bytes").arg(quint64(d.d_un.d_val)));
            break;
        case DT_GNU_HASH: r.gnuHashTable = d.d_un.d_ptr; break;
        case DT_HASH: r.sysvHashTable = d.d_un.d_ptr; break;
        default: break;
        }
    }
    if (!r.strtab || !r.symtab || (!r.gnuHashTable && !r.sysvHashTable))
        return damaged(QStringLiteral("no dynamic symbol table"));
    return true;
}

bool ElfImage::lookUpSymbols(Reader& r, const QList<QByteArray>& symbols)
{
    for (const QByteArray& name : symbols) {
        if (!r.lookUp(name)) {
            fault_ = Fault::MissingSymbol;
            missing_ = name;
            return false;
        }
    }
    return true;
}

ElfImage ElfImage::read(QIODevice& file, const QList<QByteArray>& symbols)
{
    // Starts as NotRead and becomes None only after the last phase succeeds. With an empty symbols
    // list, the file's structure alone decides.
    ElfImage image;
    Reader r(file);
    if (image.readIdent(r) && image.readHeader(r) && image.readProgramHeaders(r) && image.readDynamic(r)
        && image.lookUpSymbols(r, symbols))
        image.fault_ = Fault::None;
    return image;
}
