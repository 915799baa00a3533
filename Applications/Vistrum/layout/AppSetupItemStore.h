#ifndef APPSETUPITEMSTORE_H
#define APPSETUPITEMSTORE_H

#include <QString>
#include <QVariant>

// The rules setup items are stored by, in the settings store and in the
// layout file (the items' own readers and writers live in AppSetupItemStore.cpp).
class AppSetupItemStore
{
public:
    // The settings group of an item name: "%", "/" and "\" are written as
    // %25, %2F and %5C, since the settings store takes both slashes as
    // group separators. Other names stay as they are.
    static QString groupName(const QString& itemName);
    // The item name of a group; anything but those three escapes stays.
    static QString itemName(const QString& groupName);

    // Text that an XML file gives back unchanged: the XML Char production
    // without carriage return (an XML reader turns CR into LF).
    static bool isPrintable(const QString& text);
    // A valid value whose string form exists and is printable.
    static bool hasPrintableValue(const QVariant& value);
    // The same, handing over that string form.
    static bool printableText(const QVariant& value, QString* text);
};

#endif // APPSETUPITEMSTORE_H
