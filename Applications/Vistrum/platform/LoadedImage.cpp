#include "LoadedImage.h"

#include "CrashGuard.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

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
