#include "AppSetupItemStore.h"

#include "AppGlobals.h"
#include "AppLayoutFile.h"
#include "AppSetupItem.h"
#include "AppSetupValueCodec.h"

#include <QDebug>
#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "vx_api5plugin.h"

QString AppSetupItemStore::groupName(const QString& itemName)
{
    QString out;
    out.reserve(itemName.size());
    for (const QChar c : itemName) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            out += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("%5C");
        else
            out += c;
    }
    return out;
}

QString AppSetupItemStore::itemName(const QString& groupName)
{
    QString out;
    out.reserve(groupName.size());
    for (int i = 0; i < groupName.size(); ++i) {
        const QChar c = groupName.at(i);
        if (c == QLatin1Char('%') && i + 2 < groupName.size() + 1) {
            const QString code = groupName.mid(i + 1, 2).toUpper();
            QChar decoded;
            if (code == QLatin1String("25"))
                decoded = QLatin1Char('%');
            else if (code == QLatin1String("2F"))
                decoded = QLatin1Char('/');
            else if (code == QLatin1String("5C"))
                decoded = QLatin1Char('\\');
            if (!decoded.isNull()) {
                out += decoded;
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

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
            ++i;
            continue;
        }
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

bool AppSetupItemStore::printableText(const QVariant& value, QString* text)
{
    if (!value.isValid())
        return false;
    QVariant converted = value;
    if (!converted.canConvert(QMetaType::QString) || !converted.convert(QMetaType::QString))
        return false;
    *text = converted.toString();
    return isPrintable(*text);
}

// ---- the items' stored forms -----------------------------------------------

bool AppSetupItem::hasPrintableValue() const
{
    return AppSetupItemStore::hasPrintableValue(value);
}

void AppSetupItem::toSettings(QSettings& settings) const
{
    if (type == VX_SETUP_NONE)
        return;
    settings.beginGroup(AppSetupItemStore::groupName(objectName()));
    settings.setValue(QStringLiteral("type"), type);
    if (!(flags & VX_FLAG_NOSAVE_DATA))
        settings.setValue(QStringLiteral("value"), value);
    if (!(flags & VX_FLAG_NOSAVE_LINK)) {
        settings.setValue(QStringLiteral("subscribe"), subscribePath);
        settings.setValue(QStringLiteral("publish"), publishPath);
    }
    settings.setValue(QStringLiteral("extrastr"), extraStr);
    settings.setValue(QStringLiteral("extraint"), extraInt);
    settings.endGroup();
}

AppSetupItem* AppSetupItem::fromSettings(QObject* parent, QSettings& settings, const QString& name)
{
    const QString itemName = AppSetupItemStore::itemName(name);
    if (itemName != itemName.trimmed()) {
        qWarning("AppSetupItem::fromSettings(): \"%s\": invalid key \"%s/%s\" in \"%s\"",
                 parent ? parent->objectName().toLocal8Bit().constData() : "",
                 settings.group().toLocal8Bit().constData(), itemName.toLocal8Bit().constData(),
                 settings.fileName().toLocal8Bit().constData());
        return nullptr;
    }
    AppSetupItem* item = new AppSetupItem(parent);
    if (!item->readSettings(settings, itemName)) {
        delete item;
        return nullptr;
    }
    item->setDefaultPublishPath();
    return item;
}

bool AppSetupItem::readSettings(QSettings& settings, const QString& name)
{
    if (!setObjectName(name))
        return false;
    settings.beginGroup(AppSetupItemStore::groupName(name));
    setType(settings.value(QStringLiteral("type")).toInt());
    value = settings.value(QStringLiteral("value"));
    // The settings store decodes its own typed forms; what an item of this
    // type cannot hold is taken as invalid data.
    if (value.isValid() && !AppSetupValueCodec::accepts(type, value.userType())) {
        qDebug() << "AppSetupItem::readSettings(): invalid data for" << name << value.typeName() << "in"
                 << settings.group();
        value = QVariant();
    }
    extraStr = settings.value(QStringLiteral("extrastr")).toString();
    extraInt = settings.value(QStringLiteral("extraint")).toInt();
    if (settings.contains(QStringLiteral("link"))) {
        const QString text = settings.value(QStringLiteral("link")).toString();
        if (!applyOldLink(text))
            setSubscribePath(text);
    }
    if (settings.contains(QStringLiteral("subscribe")))
        setSubscribePath(settings.value(QStringLiteral("subscribe")).toString());
    if (settings.contains(QStringLiteral("publish")))
        setPublishPath(settings.value(QStringLiteral("publish")).toString());
    settings.endGroup();
    return true;
}

void AppSetupItem::save(QXmlStreamWriter& writer) const
{
    const int noSave = VX_FLAG_NOSAVE_LINK | VX_FLAG_NOSAVE_DATA;
    if (type == VX_SETUP_NONE || (flags & noSave) == noSave)
        return;
    writer.writeStartElement(QStringLiteral("setupitem"));
    writer.writeEmptyElement(QStringLiteral("identity"));
    writer.writeAttribute(QStringLiteral("name"), AppLayoutFile::escapeName(objectName()));
    writer.writeAttribute(QStringLiteral("type"), QString::number(type));
    if (!(flags & VX_FLAG_NOSAVE_LINK)) {
        if (!subscribePath.isEmpty())
            writer.writeTextElement(QStringLiteral("subscribe"), AppLayoutFile::escapeName(subscribePath, true));
        if (!publishPath.isEmpty())
            writer.writeTextElement(QStringLiteral("publish"), AppLayoutFile::escapeName(publishPath, true));
    }
    if (!(flags & VX_FLAG_NOSAVE_DATA) && value.isValid()) {
        const QString typeName = QString::fromLatin1(value.typeName());
        QString text;
        if (AppSetupItemStore::printableText(value, &text)) {
            writer.writeStartElement(QStringLiteral("value"));
            writer.writeAttribute(QStringLiteral("type"), typeName);
            writer.writeCharacters(text);
            writer.writeEndElement();
        } else {
            writer.writeStartElement(QStringLiteral("base64"));
            writer.writeAttribute(QStringLiteral("type"), typeName);
            writer.writeCharacters(QString::fromLatin1(AppSetupValueCodec::encode(value).toBase64()));
            writer.writeEndElement();
        }
    }
    if (!extraStr.isEmpty() || extraInt != 0) {
        writer.writeEmptyElement(QStringLiteral("extra"));
        writer.writeAttribute(QStringLiteral("str"), AppLayoutFile::escapeName(extraStr));
        writer.writeAttribute(QStringLiteral("int"), QString::number(extraInt));
    }
    writer.writeEndElement();
}

namespace {

// The elements a setup item holds, in the order itemTagOf names them.
enum class ItemTag { Other = -1, Identity, Link, Subscribe, Publish, Value, Base64, Extra };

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
        case QXmlStreamReader::EndElement:
            return text;
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::Comment:
            break;
        case QXmlStreamReader::StartElement:
            reader.skipCurrentElement();
            break;
        default:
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
        base64->have = false;
        if (reader.hasError())
            qDebug() << "AppSetupItem::load(): invalid value for" << item->objectName() << "at line"
                     << reader.lineNumber();
    } else if (tag == ItemTag::Base64) {
        base64->type = reader.attributes().value(QLatin1String("type")).toString();
        base64->data = elementText(reader).toLatin1();
        base64->line = reader.lineNumber();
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
    if (!ok || QString::fromLatin1(decoded.typeName()) != base64.type)
        qDebug() << "AppSetupItem::load(): invalid data for" << item->objectName()
                 << (ok ? QString::fromLatin1(decoded.typeName()) : QStringLiteral("<untyped>")) << "at line"
                 << base64.line << why;
}


} // namespace

AppSetupItem* AppSetupItem::fromXml(QObject* parent, QXmlStreamReader& reader, const AppSetupItem* like)
{
    AppSetupItem* item = new AppSetupItem(parent);
    if (!item->load(reader, like)) {
        delete item;
        return nullptr;
    }
    item->setDefaultPublishPath();
    return item;
}

bool AppSetupItem::load(QXmlStreamReader& reader, const AppSetupItem* like)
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
            qDebug() << "AppSetupItem::load(): xml stream ended prematurely:" << objectName() << "lines" << startLine
                     << "to" << reader.lineNumber();
            return false;
        }
        const QXmlStreamReader::TokenType token = reader.readNext();
        last = token;
        if (token == QXmlStreamReader::StartElement) {
            readItemElement(this, reader, like, &base64);
            last = reader.tokenType();
            continue;
        }
        if (token == QXmlStreamReader::EndElement && AppLayoutFile::isText(reader.name(), QLatin1String("setupitem")))
            break;
    }
    if (base64.have)
        applyBase64(this, base64);
    if (type == VX_SETUP_NONE)
        qDebug() << "AppSetupItem::load(): invalid item line" << reader.lineNumber();
    // The reader stays on the end tag: the caller reads on from there,
    // so files without white space between elements read the same.
    if (verboseLoadLogging)
        AppLayoutFile::logLine(startLine, QStringLiteral("<tt>&nbsp;&nbsp;%1 = %2</tt>")
                                              .arg(objectName().toHtmlEscaped(), value.toString().toHtmlEscaped()));
    requestPublish();
    publish();
    return true;
}
