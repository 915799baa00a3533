// The zip reader on arbitrary bytes: every entry is listed, judged and
// extracted to memory, never past its declared size or the limit given.
// A path that targetPath hands out always lies inside the folder.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <QtGlobal>

#include <cstdlib>

#include "UpdateLimits.h"
#include "ZipArchive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers log what they refuse; the fuzzer needs none of it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString base = QFileInfo(folder.path()).canonicalFilePath() + QLatin1Char('/');
    ZipArchive zip;
    if (!zip.openData(QByteArray(reinterpret_cast<const char*>(data), int(size))))
        return 0;
    (void)zip.sizeProblem(UpdateLimits::PluginEntry, UpdateLimits::PluginUnpacked);
    const int n = qMin(zip.count(), 64);
    for (int i = 0; i < n; ++i) {
        (void)zip.name(i);
        (void)zip.size(i);
        QString problem;
        const QString target = zip.targetPath(i, folder.path(), &problem);
        if (target.isEmpty() == problem.isEmpty())
            abort();
        if (!target.isEmpty() && !target.startsWith(base))
            abort();
        const qint64 limit = 1 << 20;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        (void)zip.extract(i, &out, limit);
        if (out.size() > limit || (zip.size(i) >= 0 && out.size() > zip.size(i)))
            abort();
    }
    return 0;
}
