// Setup item values: the data-stream form of the layout file's "base64"
// element, decoded for every item type, and the settings store form, read
// through the settings file check, QSettings and the items' settings
// reader, and written back.
#include <QFile>
#include <QObject>
#include <QSettings>

#include "AppSetupItem.h"
#include "AppSetupValueCodec.h"
#include "FuzzQuiet.h"
#include "SettingsFileCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start("fuzz_setupvalue");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int itemType = data[0] % 21;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size) - 1);

    QVariant value;
    if (AppSetupValueCodec::decode(bytes, itemType, &value)) {
        // What was taken is written and read back the same way.
        QVariant again;
        if (!AppSetupValueCodec::decode(AppSetupValueCodec::encode(value), itemType, &again)) {
            fprintf(stderr, "a decoded value did not decode again\n");
            abort();
        }
    }
    AppSetupValueCodec::decodeBase64(bytes, itemType, &value);

    // The same bytes as a settings file holding setup items.
    static int serial = 0;
    const QString file = fuzzsetup::workDir() + QStringLiteral("/s%1.conf").arg(++serial);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        // As the program does before it reads its settings.
        f.write(SettingsFileCheck::cleaned(bytes));
    }
    QObject owner;
    owner.setObjectName(QStringLiteral("Owner"));
    {
        QSettings in(file, QSettings::IniFormat);
        // Every typed value the check let through is decoded by the store.
        for (const QString& key : in.allKeys().mid(0, 256))
            in.value(key);
        in.beginGroup(QStringLiteral("setupitems"));
        const QStringList groups = in.childGroups();
        QList<AppSetupItem*> items;
        for (const QString& name : groups.mid(0, 64)) {
            if (AppSetupItem* item = AppSetupItem::fromSettings(&owner, in, name))
                items << item;
        }
        in.endGroup();
        QSettings out(file + QStringLiteral(".out"), QSettings::IniFormat);
        out.beginGroup(QStringLiteral("setupitems"));
        for (AppSetupItem* item : qAsConst(items))
            item->toSettings(out);
        out.endGroup();
        out.sync();
    }
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".out"));
    return 0;
}
