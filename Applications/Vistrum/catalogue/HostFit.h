#ifndef HOSTFIT_H
#define HOSTFIT_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "ElfImage.h"

class PluginInfo;

// Whether this host can start a plug-in: the interface version its
// description or its feed entry declares, and its file as the loader will
// read it (the ELF class, data order and processor of this program, a
// shared object, the entry points defined). The one rule for the scan,
// the plug-in panel's Load, the check of an update and a feed's entry.
class HostFit
{
public:
    enum class Outcome {
        Fits,
        NoDescription,
        OtherApiMajor,
        LaterApiMinor,
        NotElf,
        OtherClass,
        OtherByteOrder,
        OtherMachine,
        NotSharedObject,
        DamagedElf,
        MissingEntryPoint
    };

    // An interface version alone, as a feed announces it.
    static HostFit ofApi(int major, int minor);
    // A file as PluginInfo read it: its description, then its ELF image.
    static HostFit of(const PluginInfo& info);
    // An ELF image alone, as the loader would judge it.
    static HostFit ofElf(const ElfImage& image);
    // The symbols the program resolves in every plug-in it starts.
    static QList<QByteArray> entryPoints();

    Outcome outcome() const { return outcome_; }
    bool fits() const { return outcome_ == Outcome::Fits; }
    // The loader itself would refuse the file: starting it cannot work.
    bool loaderRefuses() const;
    // Why not, after its subject ("it", "revision 2"): "needs plug-in API
    // 5.1, this program runs 5.0"; empty when it fits.
    QString reason() const;

private:
    Outcome outcome_ = Outcome::Fits;
    int apiMajor_ = 0;
    int apiMinor_ = 0;
    ElfImage elf_;
};

#endif // HOSTFIT_H
