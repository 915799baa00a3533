#ifndef MEMORYENGINE_H
#define MEMORYENGINE_H

#include <QByteArray>

#include "KernelFile.h"
#include "SystemFiles.h"
#include "vx_api5plugin.h"

// Physical and virtual memory from /proc/meminfo, in bytes. The "page file"
// figures are the commit limit as the user sees it: physical memory plus swap,
// and what is available of both.
class MemoryEngine
{
public:
    explicit MemoryEngine(const SystemFiles& files = SystemFiles());

    // A zeroed record when the figures cannot be read.
    void sample(vx_memdata* out);

private:
    SystemFiles files_;
    KernelFile meminfo_;
    QByteArray buffer_;
};

#endif // MEMORYENGINE_H
