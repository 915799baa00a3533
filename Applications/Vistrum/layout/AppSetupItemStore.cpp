/*
 * Writes setup items into the layout file's XML and reads them back. Saving puts a value down as
 * plain text when XML can return it unchanged, and otherwise as base64 of its encoded form.
 * Loading walks the tokens up to the item's end tag and passes the start tags it meets to
 * readItemElement. Base64 data waits in a PendingBase64 until the end tag, because decoding needs
 * the item's type. fromXml creates an item around load, and load publishes the item once its value
 * is settled.
 */
#include "AppSetupItemStore.h"

#include "AppGlobals.h"
#include "AppLayoutFile.h"
#include "AppSetupItem.h"
#include "AppSetupValueCodec.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "vx_api5plugin.h"

// Checks UTF-16 units, not characters. Empty text passes. "a\tb" passes, while "a\rb" fails
// because 0xD is below 0x20 and is not one of the two exceptions.
bool AppSetupItemStore::isPrintable(const QString& text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort c = text.at(i).unicode();
        if (c == 0x9 || c == 0xA)
            continue;
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            // Only a complete pair stands for a character.
            if (i + 1 >= n || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            // Steps over the low half just checked; otherwise the next pass would reject it as
            // unpaired.
            ++i;
            continue;
        }
        // A low half that belongs to a pair was skipped above, so one met here stands alone.
        if (QChar::isLowSurrogate(c))
            return false;
    }
    return true;
}

bool AppSetupItemStore::hasPrintableValue(const QVariant& value)
{
    QString text;
    return printableText(value, &text);
}

// When the value has no string form, *text is left as it was. When the form exists but is not
// printable, *text is already overwritten although the result is false, so use it only on true.
bool AppSetupItemStore::printableText(const QVariant& value, QString* text)
{
    if (!value.isValid())
        return false;
    // convert() changes the variant in place, so it works on a copy.
    QVariant converted = value;
    // canConvert() judges by type alone; convert() can still fail for the value at hand.
    if (!converted.canConvert(QMetaType::QString) || !converted.convert(QMetaType::QString))
        return false;
    *text = converted.toString();
    return isPrintable(*text);
}

// ---- the items' stored forms -----------------------------------------------

void AppSetupItemStore::save(const AppSetupItem* item, QXmlStreamWriter& writer)
{
    const int noSave = VX_FLAG_NOSAVE_LINK | VX_FLAG_NOSAVE_DATA;
    // An item is skipped only when both flags are set. With just one, the element is still written
    // with its identity and the part that may be saved.
    if (item->type == VX_SETUP_NONE || (item->flags & noSave) == noSave)
        return;
    writer.writeStartElement(QStringLiteral("setupitem"));
    // The writer adds attributes to the element opened last, so they must follow before any other
    // element is started.
    writer.writeEmptyElement(QStringLiteral("identity"));
    writer.writeAttribute(QStringLiteral("name"), AppLayoutFile::escapeName(item->objectName()));
    writer.writeAttribute(QStringLiteral("type"), QString::number(item->type));
    if (!(item->flags & VX_FLAG_NOSAVE_LINK)) {
        if (!item->subscribePath.isEmpty())
            writer.writeTextElement(QStringLiteral("subscribe"), AppLayoutFile::escapeName(item->subscribePath, true));
        if (!item->publishPath.isEmpty())
            writer.writeTextElement(QStringLiteral("publish"), AppLayoutFile::escapeName(item->publishPath, true));
    }
    if (!(item->flags & VX_FLAG_NOSAVE_DATA) && item->value.isValid()) {
        const QString typeName = QString::fromLatin1(item->value.typeName());
        QString text;
        // An int 5 becomes a "value" element with the text 5. A string holding a carriage return
        // would come back altered, so it goes to "base64" instead.
        if (AppSetupItemStore::printableText(item->value, &text)) {
            writer.writeStartElement(QStringLiteral("value"));
            writer.writeAttribute(QStringLiteral("type"), typeName);
            writer.writeCharacters(text);
            writer.writeEndElement();
        } else {
            writer.writeStartElement(QStringLiteral("base64"));
            writer.writeAttribute(QStringLiteral("type"), typeName);
            writer.writeCharacters(QString::fromLatin1(AppSetupValueCodec::encode(item->value).toBase64()));
            writer.writeEndElement();
        }
    }
    if (!item->extraStr.isEmpty() || item->extraInt != 0) {
        writer.writeEmptyElement(QStringLiteral("extra"));
        writer.writeAttribute(QStringLiteral("str"), AppLayoutFile::escapeName(item->extraStr));
        writer.writeAttribute(QStringLiteral("int"), QString::number(item->extraInt));
    }
    writer.writeEndElement();
}

namespace {

// The elements a setup item holds, in the order itemTagOf names them.
enum class ItemTag { Other = -1, Identity, Link, Subscribe, Publish, Value, Base64, Extra };

// The position in this list is cast straight to the enumerator, so list and enum must change
// together: "value" is fifth, index 4, which is ItemTag::Value.
ItemTag itemTagOf(const QStringRef& name)
{
    return ItemTag(AppLayoutFile::nameIndex(
        name, {QLatin1String("identity"), QLatin1String("link"), QLatin1String("subscribe"), QLatin1String("publish"),
               QLatin1String("value"), QLatin1String("base64"), QLatin1String("extra")}));
}

// What QXmlStreamReader::readElementText(SkipChildElements) gives, taken
// in one piece where it comes in one (as item texts nearly always do)
// rather than grown from nothing.
QString elementText(QXmlStreamReader& reader)
{
    // Off a start tag the result is a null string and the reader does not move.
    if (!reader.isStartElement())
        return QString();
    QString text;
    for (;;) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference: {
            const QStringRef piece = reader.text();
            if (piece.isEmpty())
                break;
            // A copy of its own: a piece that is the reader's whole buffer
            // would otherwise be shared, and the reader would copy the
            // buffer at the next token.
            if (text.isEmpty())
                text = QString(piece.unicode(), piece.size());
            else
                text.append(piece);
            break;
        }
        // Child elements are skipped whole below, so the first end tag seen here is the element's
        // own.
        case QXmlStreamReader::EndElement:
            return text;
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::Comment:
            break;
        case QXmlStreamReader::StartElement:
            // Without this the child's end tag would end the text early. "ab<i>c</i>d" gives
            // "abd".
            reader.skipCurrentElement();
            break;
        default:
            // After an error readNext() keeps returning Invalid, so the loop has to stop here. The
            // text gathered so far is returned, and callers ask hasError() themselves.
            if (reader.hasError())
                return text;
            break;
        }
    }
}

// Base64 data read from an item, decoded once the item's type is known.
struct PendingBase64
{
    QByteArray data;
    // The type name the file declares. It is only compared with the decoded one for the log;
    // decoding goes by the item's type.
    QString type;
    qint64 line = 0;
    bool have = false;
};

// Reads the element the reader stands on into item; texts are read on to
// their end tags.
void readItemElement(AppSetupItem* item, QXmlStreamReader& reader, const AppSetupItem* like, PendingBase64* base64)
{
    const ItemTag tag = itemTagOf(reader.name());
    if (tag == ItemTag::Identity) {
        const QXmlStreamAttributes a = reader.attributes();
        item->setObjectName(AppLayoutFile::unescapeName(AppLayoutFile::attribute(a, QLatin1String("name")),
                                                        like ? like->objectName() : QString()));
        item->setType(AppLayoutFile::toInt(AppLayoutFile::attribute(a, QLatin1String("type"))));
    } else if (tag == ItemTag::Link) {
        // applyOldLink gets the first try at the text; only when it declines is the whole text
        // taken as the subscribe path.
        const QString text = AppLayoutFile::unescapeName(elementText(reader), true);
        if (!item->applyOldLink(text))
            item->setSubscribePath(text);
    } else if (tag == ItemTag::Subscribe) {
        item->setSubscribePath(AppLayoutFile::unescapeName(elementText(reader), true));
    } else if (tag == ItemTag::Publish) {
        item->setPublishPath(AppLayoutFile::unescapeName(elementText(reader), true));
    } else if (tag == ItemTag::Value) {
        // Kept as text whatever its type attribute names: every
        // reader converts it to the type it needs.
        item->value = elementText(reader);
        // A value element replaces base64 data read before it, so the later of the two counts.
        base64->have = false;
        if (reader.hasError())
            qDebug() << "AppSetupItem::load(): invalid value for" << item->objectName() << "at line"
                     << reader.lineNumber();
    } else if (tag == ItemTag::Base64) {
        base64->type = reader.attributes().value(QLatin1String("type")).toString();
        base64->data = elementText(reader).toLatin1();
        base64->line = reader.lineNumber();
        // Data cut off by a read error is not kept for decoding.
        base64->have = !reader.hasError();
    } else if (tag == ItemTag::Extra) {
        item->extraStr = AppLayoutFile::unescapeName(reader.attributes().value(QLatin1String("str")).toString());
        item->extraInt = AppLayoutFile::toInt(reader.attributes().value(QLatin1String("int")));
    }
}

void applyBase64(AppSetupItem* item, const PendingBase64& base64)
{
    QVariant decoded;
    QString why;
    const bool ok = AppSetupValueCodec::decodeBase64(base64.data, item->type, &decoded, &why);
    // Refused data leaves the item its default; the rest of the layout loads.
    if (ok)
        item->value = decoded;
    // A type name that differs from the declared one is logged, but the decoded value stays in the
    // item.
    if (!ok || QString::fromLatin1(decoded.typeName()) != base64.type)
        qDebug() << "AppSetupItem::load(): invalid data for" << item->objectName()
                 << (ok ? QString::fromLatin1(decoded.typeName()) : QStringLiteral("<untyped>")) << "at line"
                 << base64.line << why;
}


} // namespace

// The caller gets either a loaded item owned by parent or null; a half-read item is deleted here.
AppSetupItem* AppSetupItemStore::fromXml(QObject* parent, QXmlStreamReader& reader, const AppSetupItem* like)
{
    AppSetupItem* item = new AppSetupItem(parent);
    if (!load(item, reader, like)) {
        delete item;
        return nullptr;
    }
    item->setDefaultPublishPath();
    return item;
}

// Returns false on a wrong start tag, with the reader unmoved, or when the stream ends early. In
// the second case the item keeps what was read so far, but waiting base64 data is not applied and
// nothing is published. An item of type VX_SETUP_NONE is logged and still counts as loaded.
bool AppSetupItemStore::load(AppSetupItem* item, QXmlStreamReader& reader, const AppSetupItem* like)
{
    const qint64 startLine = reader.lineNumber();
    if (reader.name() != QLatin1String("setupitem")) {
        qDebug("AppSetupItem::load(): expected 'setupitem' in xml");
        return false;
    }
    PendingBase64 base64;
    QXmlStreamReader::TokenType last = reader.tokenType();
    for (;;) {
        if (AppLayoutFile::mayHaveEnded(last) && reader.atEnd()) {
            qDebug() << "AppSetupItem::load(): xml stream ended prematurely:" << item->objectName() << "lines"
                     << startLine << "to" << reader.lineNumber();
            return false;
        }
        const QXmlStreamReader::TokenType token = reader.readNext();
        last = token;
        if (token == QXmlStreamReader::StartElement) {
            readItemElement(item, reader, like, &base64);
            // Reading a text moves the reader past the start tag, so the end test must see the
            // token it stands on now, which may be an error.
            last = reader.tokenType();
            continue;
        }
        // End tags of inner elements such as "identity" also arrive here and are passed over.
        if (token == QXmlStreamReader::EndElement && AppLayoutFile::isText(reader.name(), QLatin1String("setupitem")))
            break;
    }
    // Waits for the end tag so that the type is known even if "identity" follows the data.
    if (base64.have)
        applyBase64(item, base64);
    if (item->type == VX_SETUP_NONE)
        qDebug() << "AppSetupItem::load(): invalid item line" << reader.lineNumber();
    // The reader stays on the end tag: the caller reads on from there,
    // so files without white space between elements read the same.
    if (verboseLoadLogging)
        AppLayoutFile::logLine(startLine,
                               QStringLiteral("<tt>&nbsp;&nbsp;%1 = %2</tt>")
                                   .arg(item->objectName().toHtmlEscaped(), item->value.toString().toHtmlEscaped()));
    // Comes after the base64 step, so that both calls find the final value.
    item->requestPublish();
    item->publish();
    return true;
}
