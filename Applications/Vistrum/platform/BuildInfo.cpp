/*
 * Answers questions about the build from macros, most of which have a fallback here when the build
 * does not define them. The two server addresses are put together from updateHost(), so changing
 * that one macro moves both. The string macros must be plain literals, since QStringLiteral and
 * QByteArrayLiteral take nothing else.
 */
#include "BuildInfo.h"

#include <QSysInfo>

// project(Vistrum VERSION ...) in the top CMakeLists.txt.
#ifndef VX_APP_VERSION
#error "VX_APP_VERSION comes from the build"
#endif
#ifndef VX_REVISION
#define VX_REVISION 471
#endif
// The commit the build found its sources at (cmake/Changeset.cmake).
#if __has_include("VistrumChangeset.h")
#include "VistrumChangeset.h"
#endif
#ifndef VX_CHANGESET
#define VX_CHANGESET "0000000000000000000000000000000000000000"
#endif

#ifndef VX_UPDATE_HOST
#define VX_UPDATE_HOST "updates.vistrum.invalid"
#endif
// Base64 of the raw 32-byte Ed25519 public key.
#ifndef VX_UPDATE_PUBLIC_KEY
#define VX_UPDATE_PUBLIC_KEY ""
#endif

QString BuildInfo::arch()
{
    return QStringLiteral("linux") + QString::number(pointerBits());
}

QString BuildInfo::qtBuildVersion()
{
    // Fixed at compile time; the Qt library loaded at run time may be another version, which
    // qVersion() would tell.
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

QString BuildInfo::updateHost()
{
    return QStringLiteral(VX_UPDATE_HOST);
}

QString BuildInfo::feedUrlTemplate()
{
    // $ARCH stays in the text as it is; whoever uses the template has to replace it.
    return QStringLiteral("https://") + updateHost() + QStringLiteral("/vistrum/version.php?arch=$ARCH");
}

QString BuildInfo::versionReportUrl()
{
    return QStringLiteral("https://") + updateHost() + QStringLiteral("/vistrum/version.php");
}

QByteArray BuildInfo::updatePublicKey()
{
    // fromBase64 skips characters outside the alphabet instead of failing, so the length check is
    // what turns a mistyped key into an empty one.
    const QByteArray key = QByteArray::fromBase64(QByteArrayLiteral(VX_UPDATE_PUBLIC_KEY));
    return key.size() == 32 ? key : QByteArray();
}

bool BuildInfo::debugEntryByDefault()
{
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}
