// The installation manifest reader on arbitrary bytes. Nothing is removed:
// every recorded name is only resolved against a data folder of the
// harness's own, which holds a folder and a link that leaves it. A path
// that pathInside hands out always lies inside the data folder.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QtGlobal>

#include <cstdlib>

#include "InstallManifest.h"

namespace {

struct Folders
{
    QTemporaryDir root;
    QString data;
    QString base;

    Folders()
    {
        data = root.filePath(QStringLiteral("data"));
        QDir().mkpath(data + QStringLiteral("/sub"));
        QDir().mkpath(root.filePath(QStringLiteral("outside")));
        QFile::link(root.filePath(QStringLiteral("outside")), data + QStringLiteral("/lnk"));
        QFile::link(QStringLiteral(".."), data + QStringLiteral("/sub/up"));
        base = QFileInfo(data).canonicalFilePath() + QLatin1Char('/');
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    InstallManifest manifest;
    const QString error = manifest.read(device);
    // A second read of the same bytes replaces, not adds to, the first.
    const int count = manifest.entries.size();
    const QStringList changesets = manifest.changesets;
    device.seek(0);
    if (manifest.read(device) != error || manifest.entries.size() != count || manifest.changesets != changesets)
        abort();
    const int n = qMin(manifest.entries.size(), 256);
    for (int i = 0; i < n; ++i) {
        const InstallManifest::Entry& entry = manifest.entries[i];
        if (entry.kind != InstallManifest::File && entry.kind != InstallManifest::Folder)
            abort();
        const QString path = InstallManifest::pathInside(entry.name, folders.data);
        if (path.isEmpty())
            continue;
        if (!path.startsWith(folders.base) || path.length() == folders.base.length())
            abort();
        const QFileInfo parent(QFileInfo(path).path());
        if (!(parent.canonicalFilePath() + QLatin1Char('/')).startsWith(folders.base))
            abort();
        if (entry.name.startsWith(QLatin1Char('/')) || entry.name.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            abort();
    }
    return 0;
}
