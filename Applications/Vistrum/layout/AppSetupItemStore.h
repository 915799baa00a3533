#ifndef APPSETUPITEMSTORE_H
#define APPSETUPITEMSTORE_H

#include <QString>
#include <QVariant>

class AppSetupItem;
class QObject;
class QXmlStreamReader;
class QXmlStreamWriter;

// Setup items in the layout file: their element and the rules its texts
// follow.
class AppSetupItemStore
{
public:
    static void save(const AppSetupItem* item, QXmlStreamWriter& writer);
    // Expects the reader on the "setupitem" start tag; leaves it on the end tag.
    // like: an item read before that likely has the same name (the one in
    // the same place of the instance read before); the name read shares
    // its text when it is the same.
    static AppSetupItem* fromXml(QObject* parent, QXmlStreamReader& reader, const AppSetupItem* like = nullptr);
    static bool load(AppSetupItem* item, QXmlStreamReader& reader, const AppSetupItem* like = nullptr);

    // Text that an XML file gives back unchanged: the XML Char production
    // without carriage return (an XML reader turns CR into LF).
    static bool isPrintable(const QString& text);
    // A valid value whose string form exists and is printable.
    static bool hasPrintableValue(const QVariant& value);
    // The same, handing over that string form.
    static bool printableText(const QVariant& value, QString* text);
};

#endif // APPSETUPITEMSTORE_H
