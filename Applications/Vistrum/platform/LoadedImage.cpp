#include "LoadedImage.h"

#include "CrashGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QList>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

bool LoadedImage::isMapped(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    // RTLD_NOLOAD maps nothing new; a handle it gives counts as a
    // reference and is handed back at once.
    const QByteArray name = QFileInfo(fileName).baseName().toUtf8();
    CrashGuard::InLoader mark(name.constData());
    void* handle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

bool LoadedImage::isFileOf(QLibrary* library, int fd)
{
    struct stat st;
    void* symbol = library ? reinterpret_cast<void*>(library->resolve("vx_create")) : nullptr;
    Dl_info where;
    if (!symbol || ::fstat(fd, &st) != 0 || !::dladdr(symbol, &where) || !where.dli_fbase)
        return true; // nothing to compare: the binding says what is missing
    // The mapping that holds the image's start names its file's device and inode.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const quintptr base = quintptr(where.dli_fbase);
    for (;;) {
        const QByteArray line = maps.readLine();
        if (line.isEmpty())
            break;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5)
            continue;
        const QList<QByteArray> range = f.at(0).split('-');
        if (range.size() != 2)
            continue;
        const quintptr from = range.at(0).toULongLong(nullptr, 16);
        const quintptr to = range.at(1).toULongLong(nullptr, 16);
        if (base < from || base >= to)
            continue;
        const QList<QByteArray> dev = f.at(3).split(':');
        if (dev.size() != 2)
            return true;
        const dev_t device = makedev(dev.at(0).toUInt(nullptr, 16), dev.at(1).toUInt(nullptr, 16));
        return device == st.st_dev && f.at(4).toULongLong() == quint64(st.st_ino);
    }
    return true;
}
