/*
 * Turns a plug-in's setup record into a self-contained value and writes an edited value back into
 * such a record. The type code decides which member of the record's data is read, and images are
 * decoded or copied on the way. clampValue() then pulls the value into range, using the limits or
 * list entries taken along from the record. For the way back an item is built from an
 * AppSetupItem; bufferSize() tells how much room its text needs, and fillItem() writes only into a
 * record of the same name and type.
 */
#include "LibSetupItem.h"

#include "AppSetupItem.h"

#include <QDebug>
#include <QFont>
#include <QHash>
#include <QImage>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

QString utf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The help text as the GUI side shows it. Every instance of a class
// enumerates the same texts: the thread keeps one copy of each, shared by
// every record that carries it, instead of one per item of every instance.
QString helpText(const char* text)
{
    static thread_local QHash<QByteArray, QString> made;
    // Borrows the caller's bytes without copying them, which is enough for a lookup that ends
    // before this function returns.
    const QByteArray key = QByteArray::fromRawData(text, int(qstrlen(text)));
    const auto found = made.constFind(key);
    if (found != made.constEnd())
        return found.value();
    // A plug-in that makes up texts as it goes does not make this grow.
    if (made.size() >= 512)
        made.clear();
    const QString html = QStringLiteral("<html>") + QString::fromUtf8(text) + QStringLiteral("</html>");
    // The stored key needs its own copy of the bytes: one that still pointed at the plug-in's text
    // would dangle once that text is freed or rewritten.
    made.insert(QByteArray(key.constData(), key.size()), html);
    return html;
}

// Cuts at most to max bytes without splitting a multi-byte character.
void cutUtf8(QByteArray& text, int max)
{
    if (text.size() <= max)
        return;
    int n = qMax(0, max);
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
    // before a lead byte. With "aé" (61 C3 A9) and max 2, byte 2 is A9, n drops to 1 and "a"
    // remains.
    while (n > 0 && (uchar(text.at(n)) & 0xC0) == 0x80)
        --n;
    text.truncate(n);
}

} // namespace

LibSetupItem::LibSetupItem()
    : type(0)
    , flags(0)
    , extraInt(0)
{
}

LibSetupItem::LibSetupItem(const vx_setup_item_t* rec)
    : LibSetupItem()
{
    if (!rec)
        return;
    name = utf8(rec->name);
    if (rec->help)
        help = helpText(rec->help);
    type = rec->type;
    flags = rec->flags;
    // The words are taken raw, whatever the type, because their meaning depends on it: integer or
    // floating-point limits, a byte size or a list pointer.
    std::memcpy(param.words, &rec->param, sizeof(param.words));
    if (rec->mime)
        mime = QString::fromLatin1(rec->mime);
    publish = utf8(rec->publish);
    // The link is a fixed array inside the record, so the scan stops at its end even when no
    // terminator is found.
    link = QString::fromUtf8(rec->link, int(qstrnlen(rec->link, sizeof(rec->link))));

    switch (type) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_COLOR:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
        value = rec->data.integer;
        break;
    case VX_SETUP_BOOLEAN:
        value = rec->data.integer != 0;
        break;
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        value = rec->data.integer;
        if (rec->param.list)
            list = utf8(rec->param.list).split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        // The list pointer belongs to the plug-in and must not travel.
        param[0] = 0;
        // A 64-bit pointer fills two of the 32-bit words, so the second half has to be cleared as
        // well.
        if (sizeof(void*) > sizeof(qint32))
            param[1] = 0;
        break;
    case VX_SETUP_FRACTION:
        value = rec->data.fraction;
        break;
    case VX_SETUP_PNG: {
        QImage image;
        // Here param.size is the byte count of the PNG data. A null pointer, a zero size or one
        // beyond INT_MAX leaves the image null, yet the value is still a valid variant.
        if (rec->data.png && rec->param.size > 0 && rec->param.size <= unsigned(INT_MAX))
            image.loadFromData(static_cast<const uchar*>(rec->data.png), int(rec->param.size), "PNG");
        value = image;
        break;
    }
    case VX_SETUP_ARGB32:
        // A deep copy: the plug-in's image may sit on a buffer of its own.
        value = rec->data.image ? rec->data.image->copy() : QImage();
        break;
    default:
        if (!isTextType(type))
            break; // no value
        // For text, param.size is the capacity of the plug-in's buffer, and reading stops there if
        // no NUL comes first. Without a usable buffer the value becomes an empty string rather
        // than staying invalid.
        if (rec->data.text && rec->param.size != 0)
            value = QString::fromUtf8(rec->data.text, int(qstrnlen(rec->data.text, rec->param.size)));
        else
            value = QString(QLatin1String(""));
        break;
    }
}

LibSetupItem::LibSetupItem(const AppSetupItem* item)
    : LibSetupItem()
{
    if (!item)
        return;
    // bufferSize() and fillItem() later compare this name with the record's to find out whether
    // the item belongs to it.
    name = item->objectName();
    value = item->value;
    type = item->type;
    publish = item->publishPath;
    link = item->subscribePath;
    flags = item->flags;
    extraStr = item->extraStr;
    extraInt = item->extraInt;
    help = item->help;
    list = item->list;
    param = item->limits;
}

bool LibSetupItem::isTextType(int t)
{
    // The first test covers a whole run of type codes, so it depends on their numeric order in the
    // plug-in header.
    return (t >= VX_SETUP_TEXT && t <= VX_SETUP_INPUTVALUE) || t == VX_SETUP_BUTTON || t == VX_SETUP_HTML;
}

void LibSetupItem::clampValue()
{
    switch (type) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS: {
        int v = value.toInt();
        // The upper limit is applied last and wins if the two are reversed: with minimum 10 and
        // maximum 5, a 7 becomes 10 and then 5.
        if (v < intMin())
            v = intMin();
        if (v > intMax())
            v = intMax();
        value = v;
        break;
    }
    case VX_SETUP_FRACTION: {
        double v = value.toDouble();
        if (v < doubleMin())
            v = doubleMin();
        if (v > doubleMax())
            v = doubleMax();
        value = v;
        break;
    }
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX: {
        // An index equal to the number of entries is out of range too.
        const int v = value.toInt();
        // An index out of range falls back to the first entry, not to the nearest one: with three
        // entries, 3 and -1 both give 0. An empty list gives 0 too.
        if (v < 0 || v >= list.size())
            value = 0;
        break;
    }
    case VX_SETUP_FONT:
        if (value.toString().isEmpty())
            value = QFont().toString();
        break;
    default:
        break;
    }
}

unsigned LibSetupItem::bufferSize(const vx_setup_item_t* rec) const
{
    if (!rec || !isTextType(rec->type) || utf8(rec->name) != name)
        return 0;
    // Counts UTF-8 bytes plus the terminator, not characters: "é" needs 3.
    return unsigned(value.toString().toUtf8().size()) + 1;
}

bool LibSetupItem::fillItem(vx_setup_item_t* rec) const
{
    if (!rec || utf8(rec->name) != name || rec->type != type)
        return false;

    bool changed = false;

    // A null link leaves the record alone, while an empty one that is not null clears the link
    // stored there.
    if (!link.isNull()) {
        QByteArray l = link.toUtf8();
        const int recLength = int(qstrnlen(rec->link, sizeof(rec->link)));
        if (l != QByteArray(rec->link, recLength)) {
            // One byte stays reserved, so that the zeroed array still ends in a NUL after the
            // copy.
            cutUtf8(l, int(sizeof(rec->link)) - 1);
            std::memset(rec->link, 0, sizeof(rec->link));
            std::memcpy(rec->link, l.constData(), size_t(l.size()));
            changed = true;
        }
    }

    if (value.isValid()) {
        switch (rec->type) {
        case VX_SETUP_INTEGER:
        case VX_SETUP_COLOR:
        case VX_SETUP_SLIDER:
        case VX_SETUP_PROGRESS:
        case VX_SETUP_LIST:
        case VX_SETUP_LISTBOX: {
            const int v = value.toInt();
            if (v != rec->data.integer) {
                rec->data.integer = v;
                changed = true;
            }
            break;
        }
        case VX_SETUP_BOOLEAN: {
            const int v = value.toBool() ? 1 : 0;
            if (v != rec->data.integer) {
                rec->data.integer = v;
                changed = true;
            }
            break;
        }
        case VX_SETUP_FRACTION: {
            const double v = value.toDouble();
            // NaN on either side counts as a change, even if both are NaN.
            if (v != rec->data.fraction || std::isnan(v) || std::isnan(rec->data.fraction)) {
                rec->data.fraction = v;
                changed = true;
            }
            break;
        }
        default: {
            // images and unknown types are never written back
            if (!isTextType(rec->type) || !rec->data.text || rec->param.size == 0)
                break;
            const unsigned size = rec->param.size;
            QByteArray t = value.toString().toUtf8();
            // The capacity includes the terminator, so a text of exactly that size is already too
            // long: 8 bytes into a buffer of 8 are cut to at most 7.
            if (unsigned(t.size()) >= size) {
                qWarning() << utf8(rec->name) << "allows" << size << "bytes, but" << t.size() << "was needed";
                cutUtf8(t, int(qMin<unsigned>(size - 1, unsigned(INT_MAX))));
                changed = true;
            }
            // t.constData() ends in a NUL, so this compares the terminator too.
            if (std::memcmp(rec->data.text, t.constData(), size_t(t.size()) + 1) != 0) {
                std::memcpy(rec->data.text, t.constData(), size_t(t.size()) + 1);
                changed = true;
            }
            break;
        }
        }
    }

    return changed || extraInt != 0;
}
