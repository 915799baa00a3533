#ifndef APPSETUPVALUECODEC_H
#define APPSETUPVALUECODEC_H

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVariant>

class QImage;

// The data-stream form of a setup item's value, as the layout file keeps it
// in a "base64" element. Stored values come from other people's files, so
// they are never handed to QDataStream as a QVariant: only the types an
// item of the given type can hold are decoded, each by its own reader, and
// images only as PNG of a bounded size. GUI thread only.
class AppSetupValueCodec
{
public:
    // The stream version of the form the program writes (Qt 5.15's default).
    static constexpr int streamVersion = QDataStream::Qt_5_15;
    // Longest base64 text decoded at all.
    static constexpr int maxBase64Length = 16 << 20;
    // Largest image taken: per side and in pixels.
    static constexpr int maxImageSide = 8192;
    static constexpr qint64 maxImagePixels = qint64(4096) * 4096;

    // The data-stream form of a value.
    static QByteArray encode(const QVariant& value);

    // Whether an item of itemType holds values of the variant type.
    static bool accepts(int itemType, int variantType);

    // Decodes a value for an item of itemType. False, with the reason in
    // error and value untouched, for anything such an item cannot hold.
    static bool decode(const QByteArray& bytes, int itemType, QVariant* value, QString* error = nullptr);
    static bool decodeBase64(const QByteArray& base64, int itemType, QVariant* value, QString* error = nullptr);

    // A PNG image no larger than the limits; false with the reason otherwise.
    static bool readPng(const QByteArray& bytes, QImage* image, QString* error = nullptr);
};

#endif // APPSETUPVALUECODEC_H
