/*
 * Finds the typed values in a settings file and cuts the keys whose values are not accepted out of
 * its bytes. clean() reads the file and hands the bytes to cleaned(), which walks them with
 * readLine(), unescapes each value and passes the bytes inside a typed item to isSafeValue().
 * Splitting and unescaping have to follow the settings store's rules: a value read differently
 * here would be judged by other bytes than the store decodes. The file is written only when a key
 * was removed.
 */
#include "SettingsFileCheck.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QSize>

namespace {

// The limits of a stored image, as for images in layout files.
const int maxImageSide = 8192;
// 16,777,216 pixels: 8192 by 2048 just fits, while 8192 by 8192 passes the side limit but not this
// one.
const qint64 maxImagePixels = qint64(4096) * 4096;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// One logical line of the file as the settings store splits it: quotes
// hold line ends, a backslash joins the next line, ';' starts a comment.
struct Line
{
    int start = 0;
    int length = 0;
    // Position of the first '=' outside quotes, counted from the start of the data, not of the
    // line; -1 if there is none.
    int equals = -1;
};

// Reads from pos and leaves pos at the character that ended the line, which the next call skips or
// takes as a comment. For "a=1 ; note" it gives start 0, equals 1 and length 4; the next call
// starts at the ';', skips the comment and returns false, as nothing is left.
bool readLine(const QByteArray& data, int& pos, Line& line)
{
    const int n = data.size();
    bool inQuotes = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < n && (isSpace(data.at(line.start)) || data.at(line.start) == '\n' || data.at(line.start) == '\r'))
        ++line.start;
    int i = line.start;
    while (i < n) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            // The character after a backslash is stepped over unseen, so an escaped quote does not
            // toggle inQuotes. A two-character line end counts as one.
            if (i < n) {
                const char next = data.at(i++);
                if (i < n) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            // A comment at the very start is skipped with the blank space after it, and the line
            // begins anew behind it.
            if (i == line.start + 1) {
                while (i < n && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < n && (isSpace(data.at(i)) || data.at(i) == '\n' || data.at(i) == '\r'))
                    ++i;
                line.start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.length = i - line.start;
    return line.length > 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The texts of a value as the settings store unescapes them: one text, or
// the items of a list split at commas outside quotes.
QStringList unescapedValues(const QByteArray& s)
{
    QStringList items;
    QString current;
    bool inQuotes = false;
    int i = 0;
    while (i < s.size() && isSpace(s.at(i)))
        ++i;
    while (i < s.size()) {
        const char ch = s.at(i);
        if (ch == '\\') {
            if (++i >= s.size())
                break;
            const char e = s.at(i++);
            // Pairs of the escape letter and the character it stands for, hence the step of 2.
            static const char codes[] = "a\ab\bf\fn\nr\rt\tv\v\"\"?\?''\\\\";
            bool known = false;
            for (int k = 0; codes[k]; k += 2) {
                if (e == codes[k]) {
                    current += QLatin1Char(codes[k + 1]);
                    known = true;
                    break;
                }
            }
            if (known)
                continue;
            // Digits are taken as long as they fit the base: "\101" runs through 1, 8 and 65,
            // which is 'A'. Only the low 16 bits of a longer number are kept. An escape that
            // matches no case here adds nothing to the text.
            if (e == 'x' || (e >= '0' && e <= '7')) {
                uint v = e == 'x' ? 0 : uint(e - '0');
                const int base = e == 'x' ? 16 : 8;
                if (e == 'x' && (i >= s.size() || hexDigit(s.at(i)) < 0))
                    continue;
                while (i < s.size()) {
                    const int d = hexDigit(s.at(i));
                    if (d < 0 || d >= base)
                        break;
                    v = v * uint(base) + uint(d);
                    ++i;
                }
                current += QChar(ushort(v));
            } else if (e == '\n' || e == '\r') {
                if (i < s.size() && (s.at(i) == '\n' || s.at(i) == '\r') && s.at(i) != e)
                    ++i;
            }
            continue;
        }
        if (ch == '"') {
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        if (ch == ',' && !inQuotes) {
            items << current;
            current.clear();
            ++i;
            while (i < s.size() && isSpace(s.at(i)))
                ++i;
            continue;
        }
        current += QLatin1Char(ch);
        ++i;
    }
    // The last item has no comma behind it; an empty value thus gives one empty text.
    items << current;
    return items;
}

bool isTyped(const QString& text)
{
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("@Variant(")) || t.startsWith(QLatin1String("@DateTime("));
}

bool safeImage(const QByteArray& bytes)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (!bytes.startsWith(QByteArray::fromRawData(signature, 8)))
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    // The size comes from the image's header, so the limits are tested before any pixels are
    // decoded.
    const QSize size = reader.size();
    return size.isValid() && size.width() <= maxImageSide && size.height() <= maxImageSide
           && qint64(size.width()) * size.height() <= maxImagePixels;
}

} // namespace

bool SettingsFileCheck::isSafeValue(const QByteArray& bytes)
{
    // The settings store's stream: version Qt 4.0, no null flag.
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 typeId = 0;
    in >> typeId;
    if (in.status() != QDataStream::Ok)
        return false;
    // What follows the 4-byte type number; the status test above ensures this is not negative.
    const qint64 rest = bytes.size() - 4;
    switch (typeId) {
    case 1: // bool
        return rest >= 1;
    case 2: // int
    case 3: // unsigned int
        return rest >= 4;
    case 4: // 64-bit ints
    case 5:
    case 6: // double
        return rest >= 8;
    case 10: { // text
        quint32 length = 0;
        in >> length;
        // The length counts bytes of UTF-16, so it must be even, and 4 bytes of the rest are the
        // length itself: with 14 bytes in all, rest is 10 and a text of up to 6 bytes fits.
        // 0xFFFFFFFF marks a null text, with no bytes behind it.
        return in.status() == QDataStream::Ok
               && (length == 0xFFFFFFFFu || (length % 2 == 0 && qint64(length) <= rest - 4));
    }
    case 70: { // image
        qint32 marker = 0;
        in >> marker;
        if (in.status() != QDataStream::Ok)
            return false;
        // A marker of 0 is a null image. Otherwise the PNG data starts after the type and the
        // marker, 4 bytes each.
        return marker == 0 || safeImage(bytes.mid(8));
    }
    default:
        return false;
    }
}

QByteArray SettingsFileCheck::cleaned(const QByteArray& data, QStringList* removed)
{
    QByteArray out;
    QString section;
    int pos = 0;
    // Everything before this position is already in out or was dropped.
    int copied = 0;
    Line line;
    while (readLine(data, pos, line)) {
        const QByteArray text = data.mid(line.start, line.length);
        if (text.startsWith('[')) {
            section = QString::fromLatin1(text.mid(1, text.indexOf(']') - 1));
            continue;
        }
        if (line.equals < 0)
            continue;
        const QByteArray value = data.mid(line.equals + 1, line.start + line.length - line.equals - 1);
        bool damaged = false;
        for (const QString& item : unescapedValues(value)) {
            const QString t = item.trimmed();
            if (!isTyped(t))
                continue;
            const int open = t.indexOf(QLatin1Char('('));
            // Takes what stands between the brackets, one byte per character: "@Variant(ab)" has
            // its bracket at 8 and 12 characters, so 12 - 8 - 2 = 2 are taken. Without a closing
            // bracket the rest is taken.
            const QByteArray stream = t.mid(open + 1, t.endsWith(QLatin1Char(')')) ? t.size() - open - 2 : -1).toLatin1();
            // A @DateTime value is removed whatever it holds, and one refused item condemns its
            // whole list.
            if (!isSafeValue(stream) || t.startsWith(QLatin1String("@DateTime("))) {
                damaged = true;
                break;
            }
        }
        if (!damaged)
            continue;
        const QString key = QString::fromLatin1(data.mid(line.start, line.equals - line.start).trimmed());
        if (removed)
            removed->append(section.isEmpty() ? key : section + QLatin1Char('/') + key);
        // Only the logical line itself is left out; its line end and a comment behind it stay.
        out += data.mid(copied, line.start - copied);
        copied = line.start + line.length;
    }
    // A removed line is never empty, so 0 means that nothing was removed.
    if (copied == 0)
        return data;
    out += data.mid(copied);
    return out;
}

QStringList SettingsFileCheck::clean(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    const QByteArray data = file.readAll();
    file.close();
    QStringList removed;
    const QByteArray kept = cleaned(data, &removed);
    if (removed.isEmpty())
        return removed;
    for (const QString& key : qAsConst(removed))
        qWarning() << "settings: removed the damaged value of" << key << "from" << fileName;
    // QSaveFile replaces the old file only in commit(), so a failed write leaves the old content
    // in place.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit())
        qWarning() << "settings: could not write" << fileName << out.errorString();
    return removed;
}
