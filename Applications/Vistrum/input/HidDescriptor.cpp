/*
 * Parses a HID report descriptor into collections and fields, and extracts field values from
 * reports. parse runs a DescriptorReader over the items: global items change lasting state, local
 * items collect usages for the next main item, and main items open or close collections or add
 * input fields. Bit positions are counted per report id during that pass, and readBits and
 * readValue later rely on them. The usage functions of Field then tell what an element or an array
 * value stands for.
 */
#include "HidDescriptor.h"

#include <QMap>

namespace {

// Keeps its values from item to item until they are overwritten; push and pop save and restore it
// as a whole, report id included.
struct Globals
{
    quint32 usagePage = 0;
    qint64 logicalMin = 0;
    // Kept undecoded with its size, because the sign of the minimum decides how it is read: one
    // byte 0xFF is 255 with minimum 0 but -1 with minimum -127.
    quint32 logicalMaxRaw = 0;
    int logicalMaxSize = 0;
    int reportSize = 0;
    int reportCount = 0;
    int reportId = 0;
};

// Describes the next main item only; main resets it after each item it accepts.
struct Locals
{
    QVector<quint32> usages;
    QVector<bool> usageExtended;
    quint32 usageMin = 0;
    quint32 usageMax = 0;
    bool minExtended = false;
    bool maxExtended = false;
    bool hasMin = false;
    bool hasMax = false;
};

// An item without data bytes gives 0. One byte 0x81 gives -127, while the same value in two bytes
// gives 129.
qint64 signExtend(quint32 value, int size)
{
    switch (size) {
    case 1:
        return qint8(value);
    case 2:
        return qint16(value);
    case 4:
        return qint32(value);
    default:
        return 0;
    }
}

// Usage 1 on page 9 becomes 0x00090001; a four-byte usage already carries its page in the upper
// half.
quint32 extend(quint32 usage, bool extended, quint32 page)
{
    return extended ? usage : ((page & 0xFFFF) << 16 | (usage & 0xFFFF));
}


using Field = HidDescriptor::Field;
using Collection = HidDescriptor::Collection;

struct Item
{
    bool skipped = false; // a long item, which is not read
    int type = 0;
    int tag = 0;
    int size = 0;
    quint32 value = 0;
};

// Reads the item at pos and moves pos past it; returns why it cannot.
QString readItem(const uchar* data, int length, int& pos, Item* item)
{
    const uchar prefix = data[pos];
    // A long item has its data length in the second byte and a tag in the third, hence 3 + length
    // bytes in all. The bounds test comes first so that the length byte can be read.
    if (prefix == 0xFE) {
        if (pos + 2 >= length)
            return QStringLiteral("long item runs past the end");
        pos += 3 + data[pos + 1];
        if (pos > length)
            return QStringLiteral("long item runs past the end");
        item->skipped = true;
        return QString();
    }
    // Size code 3 means four bytes. Prefix 0x75 splits into size 1, type 1 and tag 7, a report
    // size.
    item->size = prefix & 3;
    if (item->size == 3)
        item->size = 4;
    item->type = (prefix >> 2) & 3;
    item->tag = prefix >> 4;
    if (pos + 1 + item->size > length)
        return QStringLiteral("item at byte %1 runs past the end").arg(pos);
    // Data is little-endian: bytes 0x34 0x12 give 0x1234.
    for (int k = 0; k < item->size; ++k)
        item->value |= quint32(data[pos + 1 + k]) << (8 * k);
    pos += 1 + item->size;
    return QString();
}

// One pass over a descriptor's items into d. Each step returns the reason
// the descriptor cannot be read, or an empty string.
class DescriptorReader
{
public:
    explicit DescriptorReader(HidDescriptor& d) : d(d) {}

    // The first fault ends the pass; what earlier items added to d stays there.
    QString read(const QByteArray& descriptor)
    {
        const uchar* data = reinterpret_cast<const uchar*>(descriptor.constData());
        const int length = descriptor.size();
        int pos = 0;
        while (pos < length) {
            Item item;
            QString error = readItem(data, length, pos, &item);
            if (error.isEmpty() && !item.skipped) {
                if (item.type == 1)
                    error = global(item);
                else if (item.type == 2)
                    local(item);
                else if (item.type == 0)
                    error = main(item);
                // type 3 is reserved
            }
            if (!error.isEmpty())
                return error;
        }
        return QString();
    }

private:
    QString global(const Item& item);
    void local(const Item& item);
    QString main(const Item& item);
    QString beginCollection(const QVector<quint32>& usages);
    QString input(quint32 flags, const QVector<quint32>& usages);
    Field inputField(quint32 flags, int bitOffset, const QVector<quint32>& usages) const;
    void addButtonPages(const Field& f);

    HidDescriptor& d;
    Globals globals;
    QVector<Globals> stack;
    Locals locals;
    int depth = 0;
    int fieldCount = 0;
    // Points into d.collections and is null outside a collection. An append could move the
    // elements, but it happens only at depth 0, where the pointer is set anew.
    Collection* current = nullptr;
    QMap<int, int> inputBits; // report id -> bits used so far
};

QString DescriptorReader::global(const Item& item)
{
    const quint32 value = item.value;
    switch (item.tag) {
    case 0x0:
        globals.usagePage = value;
        break;
    case 0x1:
        globals.logicalMin = signExtend(value, item.size);
        break;
    case 0x2:
        globals.logicalMaxRaw = value;
        globals.logicalMaxSize = item.size;
        break;
    case 0x7:
        // With the limit on the report count, this keeps size times count at 32 * 65535 or less,
        // which fits an int in input.
        if (value > 32)
            return QStringLiteral("report size %1 is over 32 bits").arg(value);
        globals.reportSize = int(value);
        break;
    case 0x8:
        if (value == 0 || value > 255)
            return QStringLiteral("report id %1 out of range").arg(value);
        globals.reportId = int(value);
        d.numbered = true;
        break;
    case 0x9:
        if (value > 65535)
            return QStringLiteral("report count %1 too large").arg(value);
        globals.reportCount = int(value);
        break;
    case 0xA:
        if (stack.size() >= HidDescriptor::MaxPush)
            return QStringLiteral("push stack too deep");
        stack.append(globals);
        break;
    case 0xB:
        if (stack.isEmpty())
            return QStringLiteral("pop without push");
        globals = stack.takeLast();
        break;
    default:
        break;
    }
    return QString();
}

void DescriptorReader::local(const Item& item)
{
    switch (item.tag) {
    case 0x0:
        // Usages over the limit are dropped without failing the descriptor.
        if (locals.usages.size() < HidDescriptor::MaxUsages) {
            locals.usages.append(item.value);
            locals.usageExtended.append(item.size == 4);
        }
        break;
    case 0x1:
        locals.usageMin = item.value;
        locals.minExtended = item.size == 4;
        locals.hasMin = true;
        break;
    case 0x2:
        locals.usageMax = item.value;
        locals.maxExtended = item.size == 4;
        locals.hasMax = true;
        break;
    default:
        break;
    }
}

QString DescriptorReader::main(const Item& item)
{
    // Short usages take the page in force now.
    QVector<quint32> usages;
    // Resolved here rather than in local, since the usage page may still change between a usage
    // and its main item.
    for (int k = 0; k < locals.usages.size(); ++k)
        usages.append(extend(locals.usages.at(k), locals.usageExtended.at(k), globals.usagePage));
    QString error;
    switch (item.tag) {
    case 0xA:
        error = beginCollection(usages);
        break;
    case 0xC:
        if (depth == 0)
            return QStringLiteral("end collection without collection");
        // Closing a nested collection leaves current alone, so later fields still go to the
        // outermost one.
        if (--depth == 0)
            current = nullptr;
        break;
    case 0x8:
        error = input(item.value, usages);
        break;
    default: // output, feature
        break;
    }
    // Output and feature items reset the locals too; otherwise their usages would leak into the
    // next input field.
    if (error.isEmpty())
        locals = Locals();
    return error;
}

QString DescriptorReader::beginCollection(const QVector<quint32>& usages)
{
    if (depth >= HidDescriptor::MaxDepth)
        return QStringLiteral("collections nested too deeply");
    // Only the outermost level makes a Collection, named by its first usage; nested ones just
    // raise the depth.
    if (depth == 0) {
        Collection c;
        const quint32 u = usages.isEmpty() ? extend(0, false, globals.usagePage) : usages.first();
        c.usagePage = quint16(u >> 16);
        c.usage = quint16(u & 0xFFFF);
        d.collections.append(c);
        current = &d.collections.last();
    }
    ++depth;
    return QString();
}

Field DescriptorReader::inputField(quint32 flags, int bitOffset, const QVector<quint32>& usages) const
{
    Field f;
    f.reportId = globals.reportId;
    f.bitOffset = bitOffset;
    f.reportSize = globals.reportSize;
    f.reportCount = globals.reportCount;
    f.isVariable = (flags & 0x02) != 0;
    f.isRelative = (flags & 0x04) != 0;
    f.logicalMin = globals.logicalMin;
    f.logicalMax = globals.logicalMin < 0 ? signExtend(globals.logicalMaxRaw, globals.logicalMaxSize)
                                          : qint64(globals.logicalMaxRaw);
    f.usages = usages;
    if (locals.hasMin && locals.hasMax) {
        f.hasRange = true;
        f.usageMin = extend(locals.usageMin, locals.minExtended, globals.usagePage);
        f.usageMax = extend(locals.usageMax, locals.maxExtended, globals.usagePage);
    }
    return f;
}

QString DescriptorReader::input(quint32 flags, const QVector<quint32>& usages)
{
    const int bits = globals.reportSize * globals.reportCount;
    // Refers to this report id's own count, starting at 0 when the id is new, so a report resumes
    // where it left off when ids alternate.
    int& used = inputBits[globals.reportId];
    // Built before used is advanced, because the field's offset is where its bits start.
    const Field f = inputField(flags, used, usages);
    if (qint64(used) + bits > qint64(HidDescriptor::MaxReportBytes - 1) * 8)
        return QStringLiteral("input report %1 is longer than %2 bytes")
            .arg(globals.reportId)
            .arg(int(HidDescriptor::MaxReportBytes));
    // Must come before the returns below: padding and fields outside a collection take up room in
    // the report and shift the fields after them.
    used += bits;
    if (!current)
        return QString();
    if (!current->reportIds.contains(f.reportId))
        current->reportIds.append(f.reportId);
    // Bits are rounded up to bytes and the id byte added: 20 bits give 1 + 27 / 8 = 4 bytes.
    current->inputReportLength = qMax(current->inputReportLength, 1 + (used + 7) / 8);
    const bool constant = (flags & 0x01) != 0;
    if (constant || f.reportSize <= 0 || f.reportCount <= 0)
        return QString();
    if (++fieldCount > HidDescriptor::MaxFields)
        return QStringLiteral("too many input fields");
    // Buttons are counted by declared usages, as one array element can report many different
    // buttons; values are counted by elements.
    if (f.isButton()) {
        current->buttonCount += f.usageCount();
        addButtonPages(f);
    } else {
        current->valueCount += f.reportCount;
    }
    current->inputs.append(f);
    return QString();
}

void DescriptorReader::addButtonPages(const Field& f)
{
    // A range contributes the page of its minimum; a field without usages falls back to the page
    // in force.
    QVector<quint32> declared = f.usages;
    if (f.hasRange)
        declared.append(f.usageMin);
    if (declared.isEmpty())
        declared.append(extend(0, false, globals.usagePage));
    for (quint32 u : qAsConst(declared)) {
        const quint16 page = quint16(u >> 16);
        if (!current->buttonPages.contains(page))
            current->buttonPages.append(page);
    }
}

} // namespace

quint32 HidDescriptor::Field::usageAt(int i) const
{
    if (i < 0)
        return 0;
    // Listed usages come first, then the range, and elements beyond both repeat the last usage.
    // With only the range 1 to 3, element 1 gives 2 and element 5 gives 3.
    if (i < usages.size())
        return usages.at(i);
    if (hasRange) {
        const qint64 u = qint64(usageMin) + (i - usages.size());
        return quint32(qMin<qint64>(u, usageMax));
    }
    return usages.isEmpty() ? 0 : usages.last();
}

quint32 HidDescriptor::Field::usageForIndex(qint64 value) const
{
    // Array values count from the logical minimum: with minimum 0 and a range starting at
    // 0x00070000, value 4 selects 0x00070004. Unlike in usageAt, an index past the range selects
    // nothing.
    const qint64 index = value - logicalMin;
    if (value < logicalMin || value > logicalMax || index < 0)
        return 0;
    quint32 usage = 0;
    if (index < usages.size()) {
        usage = usages.at(int(index));
    } else if (hasRange) {
        const qint64 u = qint64(usageMin) + (index - usages.size());
        if (u > qint64(usageMax))
            return 0;
        usage = quint32(u);
    }
    // Usage 0 of a page is "no event".
    return (usage & 0xFFFF) ? usage : 0;
}

int HidDescriptor::Field::usageCount() const
{
    qint64 n = usages.size();
    if (hasRange && usageMax >= usageMin)
        n += qint64(usageMax) - usageMin + 1;
    // A variable field has one usage per element, so the count is held between 1 and reportCount.
    if (isVariable)
        n = qMin<qint64>(qMax<qint64>(n, 1), reportCount);
    return int(qMin<qint64>(n, 65536));
}

bool HidDescriptor::readBits(const QByteArray& report, int bitOffset, int size, quint32* out)
{
    if (size < 1 || size > 32 || bitOffset < 0)
        return false;
    // Skips the id byte. Offset 12 with size 12 starts at bit 20, that is byte 2 with shift 4, and
    // spans 2 bytes.
    const qint64 first = 8 + qint64(bitOffset);
    if (first + size > qint64(report.size()) * 8)
        return false;
    const uchar* bytes = reinterpret_cast<const uchar*>(report.constData());
    // 64 bits wide, since 32 bits at shift 7 touch five bytes.
    quint64 value = 0;
    const qint64 firstByte = first / 8;
    const int shift = int(first % 8);
    const int count = int((shift + size + 7) / 8);
    for (int k = 0; k < count; ++k)
        value |= quint64(bytes[firstByte + k]) << (8 * k);
    value >>= shift;
    if (size < 32)
        value &= (quint64(1) << size) - 1;
    *out = quint32(value);
    return true;
}

bool HidDescriptor::readValue(const Field& field, const QByteArray& report, int element, qint64* out)
{
    const int size = qMin(field.reportSize, 32);
    quint32 raw = 0;
    // Checked against the report's length only, so element must be below reportCount or bits of a
    // later field are read.
    if (!readBits(report, field.bitOffset + element * field.reportSize, size, &raw))
        return false;
    // Eight bits 0xFF with minimum -127 give 255 - 256 = -1.
    if (field.logicalMin < 0 && size < 64 && (raw >> (size - 1)) & 1)
        *out = qint64(raw) - (qint64(1) << size);
    else
        *out = raw;
    return true;
}

bool HidDescriptor::parse(const QByteArray& descriptor, QString* error)
{
    // Cleared first so that an object can parse again without keeping old collections.
    collections.clear();
    numbered = false;
    const QString fault = DescriptorReader(*this).read(descriptor);
    if (fault.isEmpty())
        return true;
    if (error)
        *error = fault;
    return false;
}
