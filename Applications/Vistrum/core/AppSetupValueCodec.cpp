/*
 * Converts setup values to data-stream bytes and back, parsing the variant header by hand so that
 * the stored type is checked against the item's type before the payload is read. decodeBase64
 * bounds the text and passes the bytes to decode, which asks accepts, runs one typed reader and
 * leaves images to readPng. The outputs are assigned only after a successful read. encode and
 * decode have to keep the same stream version, because decode relies on the exact layout that
 * encode writes.
 */
#include "AppSetupValueCodec.h"

#include "LibSetupItem.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "vx_api5plugin.h"

namespace {

// The constant false lets a caller record the reason and leave in one return statement; with a
// null error the reason is dropped.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Colours, booleans and lists count as numbers too, so each of them takes any numeric variant type
// that accepts names.
bool isNumberItem(int itemType)
{
    switch (itemType) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_BOOLEAN:
    case VX_SETUP_COLOR:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
    case VX_SETUP_LIST:
    case VX_SETUP_FRACTION:
    case VX_SETUP_LISTBOX:
        return true;
    default:
        return false;
    }
}

bool isImageItem(int itemType)
{
    return itemType == VX_SETUP_PNG || itemType == VX_SETUP_ARGB32;
}

bool hasValue(int itemType)
{
    return isNumberItem(itemType) || isImageItem(itemType) || LibSetupItem::isTextType(itemType);
}

// T fixes how many bytes are consumed, so it must match the width written for that type: a qint32
// with three bytes left fails and out stays as it was.
template <typename T>
bool readNumber(QDataStream& in, QVariant* out)
{
    T v{};
    in >> v;
    if (in.status() != QDataStream::Ok)
        return false;
    *out = QVariant::fromValue(v);
    return true;
}

} // namespace

QByteArray AppSetupValueCodec::encode(const QVariant& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << value;
    return bytes;
}

// For example, an Int suits VX_SETUP_SLIDER but not VX_SETUP_PNG.
bool AppSetupValueCodec::accepts(int itemType, int variantType)
{
    if (!hasValue(itemType))
        return false;
    // A value read from a file's "value" element is text, whatever the item.
    if (variantType == QMetaType::QString)
        return true;
    switch (variantType) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return isNumberItem(itemType);
    case QMetaType::QImage:
        return isImageItem(itemType);
    default:
        return false;
    }
}

// A streamed variant is a four-byte type id, a null flag of one byte, then the payload. An Int of
// 5 is 00 00 00 02, 00, 00 00 00 05. The flag is read only to move past it.
bool AppSetupValueCodec::decode(const QByteArray& bytes, int itemType, QVariant* value, QString* error)
{
    QDataStream in(bytes);
    in.setVersion(streamVersion);
    quint32 typeId = 0;
    qint8 isNull = 0;
    in >> typeId >> isNull;
    if (in.status() != QDataStream::Ok)
        return fail(error, QStringLiteral("truncated value"));
    // The name serves the error text alone; an id without a built-in name is shown as a number.
    const char* name = typeId < QMetaType::User ? QMetaType::typeName(int(typeId)) : nullptr;
    if (!accepts(itemType, int(typeId)))
        return fail(error, QStringLiteral("a value of type %1 for an item of type %2")
                               .arg(name ? QString::fromLatin1(name) : QString::number(typeId))
                               .arg(itemType));

    QVariant out;
    bool ok = false;
    switch (typeId) {
    case QMetaType::Bool:
        ok = readNumber<bool>(in, &out);
        break;
    case QMetaType::Int:
        ok = readNumber<qint32>(in, &out);
        break;
    case QMetaType::UInt:
        ok = readNumber<quint32>(in, &out);
        break;
    case QMetaType::LongLong:
        ok = readNumber<qint64>(in, &out);
        break;
    case QMetaType::ULongLong:
        ok = readNumber<quint64>(in, &out);
        break;
    case QMetaType::Double:
        ok = readNumber<double>(in, &out);
        break;
    case QMetaType::QString: {
        // The string reader allocates in steps as the bytes arrive, so a
        // length the stream cannot hold only ends the read.
        QString text;
        in >> text;
        ok = in.status() == QDataStream::Ok;
        out = text;
        break;
    }
    case QMetaType::QImage: {
        // Qt writes a null image as marker 0 and any other as a nonzero marker followed by PNG
        // data.
        qint32 marker = 0;
        in >> marker;
        if (in.status() != QDataStream::Ok)
            break;
        if (marker == 0) {
            out = QImage();
            ok = true;
            break;
        }
        QImage image;
        QString why;
        // The PNG starts at offset 9 here, after type id, flag and marker. Its own reason is
        // returned instead of the general one below.
        if (!readPng(bytes.mid(int(in.device()->pos())), &image, &why))
            return fail(error, why);
        out = image;
        ok = true;
        break;
    }
    // Every type that accepts lets through has a case above; a new one needs its reader here, or
    // it ends as a truncated value.
    default:
        break;
    }
    if (!ok)
        return fail(error, QStringLiteral("truncated value"));
    *value = out;
    return true;
}

bool AppSetupValueCodec::decodeBase64(const QByteArray& base64, int itemType, QVariant* value, QString* error)
{
    // Checked on the text, before decoding allocates anything; a text of exactly the limit still
    // passes.
    if (base64.size() > maxBase64Length)
        return fail(error, QStringLiteral("value longer than %1 bytes").arg(maxBase64Length));
    return decode(QByteArray::fromBase64(base64), itemType, value, error);
}

bool AppSetupValueCodec::readPng(const QByteArray& bytes, QImage* image, QString* error)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (!bytes.startsWith(QByteArray::fromRawData(signature, 8)))
        return fail(error, QStringLiteral("image not PNG"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // With both kinds of detection off, the content cannot select another image format's reader.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The size stands in the header: checked before anything is allocated.
    const QSize size = reader.size();
    if (!size.isValid())
        return fail(error, QStringLiteral("image without a size"));
    // Both limits count: 8192 x 2048 just fits, while 8192 x 4096 passes per side but has too many
    // pixels.
    if (size.width() > maxImageSide || size.height() > maxImageSide
        || qint64(size.width()) * size.height() > maxImagePixels)
        return fail(error, QStringLiteral("image of %1 x %2 pixels too large").arg(size.width()).arg(size.height()));
    // A good header does not ensure good data, so the read can still yield a null image.
    QImage read = reader.read();
    if (read.isNull())
        return fail(error, QStringLiteral("image unreadable: %1").arg(reader.errorString()));
    *image = read;
    return true;
}
