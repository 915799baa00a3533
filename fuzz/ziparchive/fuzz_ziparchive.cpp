// The zip reader on arbitrary bytes: every entry is listed, judged and,
// when it may go below the folder, extracted to memory. A path that
// targetPath hands out always lies inside the folder.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <QtGlobal>

#include <cstdlib>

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
        if (zip.size(i) > (1 << 20))
            continue;
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        (void)zip.extract(i, &out);
    }
    return 0;
}
