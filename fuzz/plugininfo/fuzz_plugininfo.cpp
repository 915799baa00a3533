// A plug-in file's description block and signature area, read as the
// plug-in scan reads every file in the program's folder.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

#include "FuzzQuiet.h"
#include "PluginInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start("fuzz_plugininfo");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsetup::workDir() + QStringLiteral("/VX_Fuzzed.so");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    PluginInfo info;
    if (info.read(QFileInfo(path)).isEmpty()) {
        // The places the pieces were searched for are those of a plain
        // search of the whole input, and the digest is the plain one of the
        // bytes without the area.
        const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
        if (info.signatureOffset() != bytes.indexOf(PluginInfo::signatureMarker())
            || info.xmlOffset() != bytes.lastIndexOf("<?xml", bytes.indexOf("<vistrumplugin>")))
            abort();
        QByteArray covered = bytes;
        if (info.signatureOffset() >= 0)
            covered.remove(info.signatureOffset(), VX_SIGNATURE_AREA_SIZE);
        if (info.calculatedHash() != QCryptographicHash::hash(covered, QCryptographicHash::Sha1))
            abort();
        info.verify();
    }
    PluginInfo copy;
    copy = info;
    return 0;
}
