#include "BuildInfo.h"

#include <QSysInfo>

#ifndef VX_APP_VERSION
#define VX_APP_VERSION "0.0.37"
#endif
#ifndef VX_REVISION
#define VX_REVISION 471
#endif
// The build may pass the changeset of its sources; a fixed one otherwise.
#ifndef VX_CHANGESET
#define VX_CHANGESET "0000000000000000000000000000000000000000"
#endif

QString BuildInfo::arch()
{
    return QStringLiteral("linux") + QString::number(pointerBits());
}

QString BuildInfo::qtBuildVersion()
{
    return QStringLiteral(QT_VERSION_STR);
}

int BuildInfo::pointerBits()
{
    return QSysInfo::WordSize;
}

QString BuildInfo::appVersion()
{
    return QStringLiteral(VX_APP_VERSION);
}

int BuildInfo::revision()
{
    return VX_REVISION;
}

QString BuildInfo::changeset()
{
    return QStringLiteral(VX_CHANGESET);
}
