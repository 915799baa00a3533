// A plug-in file's ELF image, read as the check of this host's loader
// reads every file it is asked to start or install.
#include <QBuffer>

#include <cstdlib>

#include "ElfImage.h"
#include "HostFit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer file(&bytes);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const ElfImage image = ElfImage::read(file, HostFit::entryPoints());
    // A file too short for an ELF identification is never taken for one.
    if (size < 16 && image.fault() != ElfImage::Fault::NotElf)
        abort();
    if (image.fault() == ElfImage::Fault::MissingSymbol && image.missingSymbol().isEmpty())
        abort();
    return 0;
}
