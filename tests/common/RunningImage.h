#ifndef RUNNINGIMAGE_H
#define RUNNINGIMAGE_H

#include <QByteArray>
#include <QFileInfo>
#include <QLibrary>

#include <link.h>

#include "AppLibrary.h"
#include "KeptImages.h"

// A symbol of the image the library's start runs, or ran last and would run
// again: a hold of the test's own on the file would map an image of its own.
inline QFunctionPointer resolveRunning(AppLibrary* lib, const char* symbol)
{
    QLibrary* image = lib ? lib->library() : nullptr;
    if (!image || !image->isLoaded())
        image = lib ? KeptImages::reusable(lib->pluginInfo.fileInfo().absoluteFilePath(), lib->pluginInfo.calculatedHash())
                    : nullptr;
    return image ? image->resolve(symbol) : nullptr;
}

namespace RunningImageDetail {
struct Search
{
    quintptr symbol;
    QByteArray text;
    int found; // -1: no object holds the symbol
};

inline int visit(struct dl_phdr_info* info, size_t, void* data)
{
    auto* s = static_cast<Search*>(data);
    bool holds = false;
    for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const quintptr from = info->dlpi_addr + ph.p_vaddr;
        holds = ph.p_type == PT_LOAD && s->symbol >= from && s->symbol < from + ph.p_memsz;
    }
    if (!holds)
        return 0;
    s->found = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_R))
            continue;
        const QByteArray segment = QByteArray::fromRawData(
            reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), int(ph.p_filesz));
        if (segment.contains(s->text))
            s->found = 1;
    }
    return 1;
}
} // namespace RunningImageDetail

// The image the library runs holds these bytes (its description, say): what
// runs is judged by the code mapped, whatever file it was mapped from.
inline bool runningImageHolds(AppLibrary* lib, const QByteArray& text)
{
    const QFunctionPointer create = resolveRunning(lib, "vx_create");
    if (!create)
        return false;
    RunningImageDetail::Search search{quintptr(create), text, -1};
    dl_iterate_phdr(&RunningImageDetail::visit, &search);
    return search.found == 1;
}

#endif // RUNNINGIMAGE_H
