#ifndef SETTINGSFILECHECK_H
#define SETTINGSFILECHECK_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The settings store decodes its typed values ("@Variant(...)" and
// "@DateTime(...)") with QDataStream >> QVariant as soon as any key of their
// section is read, and a damaged value brings the program down inside Qt (a
// list claiming 2^29 entries, a polygon with a huge count). Before the
// program reads its settings, every such value in the file is checked: one
// holding anything but a number, a text or a bounded PNG image (what the
// program itself stores) is removed with its key, and the rest of the file
// is kept as it is.
class SettingsFileCheck
{
public:
    // Checks the file and writes it back without the damaged keys; returns
    // the keys removed ("section/key"). A file that cannot be read is left alone.
    static QStringList clean(const QString& fileName);

    // The same on the file's bytes: returns them without the damaged keys.
    static QByteArray cleaned(const QByteArray& data, QStringList* removed = nullptr);

    // Whether the data-stream form of a stored value (as the settings store
    // writes it) is one of the safe kinds.
    static bool isSafeValue(const QByteArray& stream);
};

#endif // SETTINGSFILECHECK_H
