#include "ImageFileCheck.h"

#include <QVector>

#include <cerrno>
#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void leaseBroken(int) {}

// A writer's open breaks the lease with SIGIO, which by default ends the
// program. A handler that does nothing is kept for good, so a late or stray
// SIGIO does nothing either; one a plug-in installed is left alone.
void quietLeaseBreaks()
{
    static const bool done = [] {
        struct sigaction now = {};
        if (::sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO)) {
            struct sigaction quiet = {};
            quiet.sa_handler = leaseBroken;
            quiet.sa_flags = SA_RESTART;
            sigemptyset(&quiet.sa_mask);
            ::sigaction(SIGIO, &quiet, nullptr);
        }
        return true;
    }();
    Q_UNUSED(done)
}

} // namespace

// A copy or a download still writing the file: a read lease is refused
// while any process has it open for writing. Where no lease can be taken
// (a file of another owner, a file system without leases) nothing is known.
bool ImageFileCheck::isOpenForWriting(int fd)
{
    quietLeaseBreaks();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

bool ImageFileCheck::copyBytes(int from, int to)
{
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        at += n;
    }
}

QSet<QByteArray> ImageFileCheck::uniqueSymbols(int fd)
{
    QSet<QByteArray> names;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < off_t(sizeof(Elf64_Ehdr)))
        return names;
    const quint64 size = quint64(st.st_size);
    auto readAt = [fd, size](quint64 at, void* to, quint64 n) {
        return at <= size && n <= size - at && ::pread(fd, to, size_t(n), off_t(at)) == ssize_t(n);
    };
    Elf64_Ehdr eh;
    if (!readAt(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64
        || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096)
        return names;
    QVector<Elf64_Shdr> sections(eh.e_shnum);
    if (!readAt(eh.e_shoff, sections.data(), quint64(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return names;
    for (const Elf64_Shdr& sh : qAsConst(sections)) {
        if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum
            || sh.sh_size > (64u << 20))
            continue;
        const Elf64_Shdr& strings = sections.at(int(sh.sh_link));
        if (strings.sh_size > (64u << 20))
            continue;
        QVector<Elf64_Sym> symbols(int(sh.sh_size / sizeof(Elf64_Sym)));
        QByteArray text(int(strings.sh_size), '\0');
        if (!readAt(sh.sh_offset, symbols.data(), quint64(symbols.size()) * sizeof(Elf64_Sym))
            || !readAt(strings.sh_offset, text.data(), quint64(text.size())))
            continue;
        for (const Elf64_Sym& sym : qAsConst(symbols)) {
            if (ELF64_ST_BIND(sym.st_info) != STB_GNU_UNIQUE || sym.st_shndx == SHN_UNDEF || sym.st_name >= quint64(text.size()))
                continue;
            names.insert(QByteArray(text.constData() + sym.st_name));
        }
    }
    return names;
}
