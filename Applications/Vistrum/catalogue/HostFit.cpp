/*
 * Judges whether a plug-in suits this program and puts a refusal into words. The description is
 * checked first, then the API version, then the result of the ELF reading; the first that fails
 * decides the outcome. The numbers or the image behind the outcome stay in the object, since
 * reason builds its text from them later.
 */
#include "HostFit.h"

#include "PluginInfo.h"

#include <elf.h>

HostFit HostFit::ofApi(int major, int minor)
{
    HostFit fit;
    fit.apiMajor_ = major;
    fit.apiMinor_ = minor;
    // The major version must be equal, and the minor may not be later than the program's. If the
    // program ran 2.3, a plug-in for 2.1 would fit, 2.4 would be LaterApiMinor, and 1.9 or 3.0
    // OtherApiMajor.
    if (major != VX_API_MAJOR)
        fit.outcome_ = Outcome::OtherApiMajor;
    else if (minor > VX_API_MINOR)
        fit.outcome_ = Outcome::LaterApiMinor;
    return fit;
}

HostFit HostFit::of(const PluginInfo& info)
{
    if (info.xmlOffset() < 0 || info.id().isEmpty()) {
        HostFit fit;
        fit.outcome_ = Outcome::NoDescription;
        return fit;
    }
    const HostFit fit = ofApi(info.apiMajor(), info.apiMinor());
    // An API mismatch hides any ELF fault. When the API fits, the result comes from ofElf alone
    // and carries no API numbers, which only the API reasons need.
    return fit.fits() ? ofElf(info.elf()) : fit;
}

HostFit HostFit::ofElf(const ElfImage& image)
{
    HostFit fit;
    fit.elf_ = image;
    // There is no default: a Fault added to ElfImage needs its own case, or the outcome keeps its
    // initial value.
    switch (image.fault()) {
    case ElfImage::Fault::None: break;
    case ElfImage::Fault::NotRead:
    case ElfImage::Fault::NotElf: fit.outcome_ = Outcome::NotElf; break;
    case ElfImage::Fault::OtherClass: fit.outcome_ = Outcome::OtherClass; break;
    case ElfImage::Fault::OtherByteOrder: fit.outcome_ = Outcome::OtherByteOrder; break;
    case ElfImage::Fault::OtherMachine: fit.outcome_ = Outcome::OtherMachine; break;
    case ElfImage::Fault::NotSharedObject: fit.outcome_ = Outcome::NotSharedObject; break;
    case ElfImage::Fault::Damaged: fit.outcome_ = Outcome::DamagedElf; break;
    case ElfImage::Fault::MissingSymbol: fit.outcome_ = Outcome::MissingEntryPoint; break;
    }
    return fit;
}

QList<QByteArray> HostFit::entryPoints()
{
    return {QByteArrayLiteral("vx_create"), QByteArrayLiteral("vx_get_object_calltable"),
            QByteArrayLiteral("vx_destroy")};
}

// The listed outcomes come from this program's own rules rather than the ELF reading. Everything
// else counts as refused, including MissingEntryPoint and any outcome added later.
bool HostFit::loaderRefuses() const
{
    switch (outcome_) {
    case Outcome::Fits:
    case Outcome::NoDescription:
    case Outcome::OtherApiMajor:
    case Outcome::LaterApiMinor:
        return false;
    default:
        return true;
    }
}

namespace {

QString bits(int elfClass)
{
    return elfClass == ELFCLASS32 ? QStringLiteral("32-bit") : elfClass == ELFCLASS64 ? QStringLiteral("64-bit")
                                                                                      : QStringLiteral("unknown-class");
}

QString order(int data)
{
    return data == ELFDATA2LSB ? QStringLiteral("little-endian") : data == ELFDATA2MSB ? QStringLiteral("big-endian")
                                                                                       : QStringLiteral("of unknown byte order");
}

} // namespace

// Gives a phrase without a subject, such as "is not an ELF file", for the caller to put the file's
// name before. It is empty when the plug-in fits.
QString HostFit::reason() const
{
    switch (outcome_) {
    case Outcome::Fits:
        return QString();
    case Outcome::NoDescription:
        return QStringLiteral("has no usable description");
    case Outcome::OtherApiMajor:
    case Outcome::LaterApiMinor:
        return QStringLiteral("needs plug-in API %1.%2, this program runs %3.%4")
            .arg(apiMajor_)
            .arg(apiMinor_)
            .arg(VX_API_MAJOR)
            .arg(VX_API_MINOR);
    case Outcome::NotElf:
        return QStringLiteral("is not an ELF file");
    case Outcome::OtherClass:
        return QStringLiteral("is a %1 ELF file, this program is %2")
            .arg(bits(elf_.elfClass()), bits(ElfImage::hostClass()));
    case Outcome::OtherByteOrder:
        return QStringLiteral("is %1, this program is %2")
            .arg(order(elf_.dataOrder()), order(ElfImage::hostDataOrder()));
    case Outcome::OtherMachine:
        // Passing both names to one arg call fills the markers in a single pass, so text put in
        // for the first is not searched for markers again.
        return QStringLiteral("is built for %1, this program runs on %2")
            .arg(ElfImage::machineName(elf_.machine()), ElfImage::machineName(ElfImage::hostMachine()));
    case Outcome::NotSharedObject:
        return QStringLiteral("is an ELF file of type %1, not a shared object").arg(elf_.type());
    case Outcome::DamagedElf:
        return QStringLiteral("is a damaged ELF file: %1").arg(elf_.damage());
    case Outcome::MissingEntryPoint:
        return QStringLiteral("does not define %1").arg(QString::fromLatin1(elf_.missingSymbol()));
    }
    return QString();
}
