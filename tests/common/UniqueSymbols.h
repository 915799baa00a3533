/*
 * Loads a whole ELF file into memory and walks its section headers to the dynamic symbol tables,
 * looking for a defined symbol with unique binding. A file that cannot be read, or whose headers
 * do not fit its size, counts as having none.
 */
#ifndef UNIQUESYMBOLS_H
#define UNIQUESYMBOLS_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <elf.h>

// The file defines a GNU unique symbol (GCC makes them of inline
// functions' statics and template statics; Clang does not).
inline bool definesUniqueSymbol(const QString& path)
{
    QFile file(path);
    // A file that does not open leaves an empty array, which the size check turns into false.
    const QByteArray f = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (f.size() < int(sizeof(Elf64_Ehdr)))
        return false;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(f.constData());
    if (eh->e_shoff == 0 || eh->e_shentsize != sizeof(Elf64_Shdr)
        || eh->e_shoff + quint64(eh->e_shnum) * sizeof(Elf64_Shdr) > quint64(f.size()))
        return false;
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(f.constData() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_entsize != sizeof(Elf64_Sym)
            || sh[i].sh_offset + sh[i].sh_size > quint64(f.size()))
            continue;
        const auto* sym = reinterpret_cast<const Elf64_Sym*>(f.constData() + sh[i].sh_offset);
        for (quint64 k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
            // An undefined entry just refers to another object's symbol, so it does not count.
            if (ELF64_ST_BIND(sym[k].st_info) == STB_GNU_UNIQUE && sym[k].st_shndx != SHN_UNDEF)
                return true;
        }
    }
    return false;
}

#endif // UNIQUESYMBOLS_H
