#include "HidDescriptor.h"

#include <QMap>

namespace {

struct Globals
{
    quint32 usagePage = 0;
    qint64 logicalMin = 0;
    quint32 logicalMaxRaw = 0;
    int logicalMaxSize = 0;
    int reportSize = 0;
    int reportCount = 0;
    int reportId = 0;
};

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

quint32 extend(quint32 usage, bool extended, quint32 page)
{
    return extended ? usage : ((page & 0xFFFF) << 16 | (usage & 0xFFFF));
}

} // namespace

quint32 HidDescriptor::Field::usageAt(int i) const
{
    if (i < 0)
        return 0;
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
    if (isVariable)
        n = qMin<qint64>(qMax<qint64>(n, 1), reportCount);
    return int(qMin<qint64>(n, 65536));
}

bool HidDescriptor::readBits(const QByteArray& report, int bitOffset, int size, quint32* out)
{
    if (size < 1 || size > 32 || bitOffset < 0)
        return false;
    const qint64 first = 8 + qint64(bitOffset);
    if (first + size > qint64(report.size()) * 8)
        return false;
    const uchar* bytes = reinterpret_cast<const uchar*>(report.constData());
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
    if (!readBits(report, field.bitOffset + element * field.reportSize, size, &raw))
        return false;
    if (field.logicalMin < 0 && size < 64 && (raw >> (size - 1)) & 1)
        *out = qint64(raw) - (qint64(1) << size);
    else
        *out = raw;
    return true;
}

bool HidDescriptor::parse(const QByteArray& descriptor, QString* error)
{
    collections.clear();
    numbered = false;

    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };

    const uchar* data = reinterpret_cast<const uchar*>(descriptor.constData());
    const int length = descriptor.size();
    Globals globals;
    QVector<Globals> stack;
    Locals locals;
    int depth = 0;
    int fieldCount = 0;
    Collection* current = nullptr;
    QMap<int, int> inputBits; // report id -> bits used so far

    int pos = 0;
    while (pos < length) {
        const uchar prefix = data[pos];
        if (prefix == 0xFE) { // long item: skipped
            if (pos + 2 >= length)
                return fail(QStringLiteral("long item runs past the end"));
            pos += 3 + data[pos + 1];
            if (pos > length)
                return fail(QStringLiteral("long item runs past the end"));
            continue;
        }
        int size = prefix & 3;
        if (size == 3)
            size = 4;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        if (pos + 1 + size > length)
            return fail(QStringLiteral("item at byte %1 runs past the end").arg(pos));
        quint32 value = 0;
        for (int k = 0; k < size; ++k)
            value |= quint32(data[pos + 1 + k]) << (8 * k);
        pos += 1 + size;

        if (type == 1) { // global
            switch (tag) {
            case 0x0:
                globals.usagePage = value;
                break;
            case 0x1:
                globals.logicalMin = signExtend(value, size);
                break;
            case 0x2:
                globals.logicalMaxRaw = value;
                globals.logicalMaxSize = size;
                break;
            case 0x7:
                if (value > 32)
                    return fail(QStringLiteral("report size %1 is over 32 bits").arg(value));
                globals.reportSize = int(value);
                break;
            case 0x8:
                if (value == 0 || value > 255)
                    return fail(QStringLiteral("report id %1 out of range").arg(value));
                globals.reportId = int(value);
                numbered = true;
                break;
            case 0x9:
                if (value > 65535)
                    return fail(QStringLiteral("report count %1 too large").arg(value));
                globals.reportCount = int(value);
                break;
            case 0xA:
                if (stack.size() >= MaxPush)
                    return fail(QStringLiteral("push stack too deep"));
                stack.append(globals);
                break;
            case 0xB:
                if (stack.isEmpty())
                    return fail(QStringLiteral("pop without push"));
                globals = stack.takeLast();
                break;
            default:
                break;
            }
            continue;
        }
        if (type == 2) { // local
            switch (tag) {
            case 0x0:
                if (locals.usages.size() < MaxUsages) {
                    locals.usages.append(value);
                    locals.usageExtended.append(size == 4);
                }
                break;
            case 0x1:
                locals.usageMin = value;
                locals.minExtended = size == 4;
                locals.hasMin = true;
                break;
            case 0x2:
                locals.usageMax = value;
                locals.maxExtended = size == 4;
                locals.hasMax = true;
                break;
            default:
                break;
            }
            continue;
        }
        if (type != 0) // reserved item type
            continue;

        // Main items; short usages take the page in force now.
        QVector<quint32> usages;
        for (int k = 0; k < locals.usages.size(); ++k)
            usages.append(extend(locals.usages.at(k), locals.usageExtended.at(k), globals.usagePage));
        switch (tag) {
        case 0xA: { // collection
            if (depth >= MaxDepth)
                return fail(QStringLiteral("collections nested too deeply"));
            if (depth == 0) {
                Collection c;
                const quint32 u = usages.isEmpty() ? extend(0, false, globals.usagePage) : usages.first();
                c.usagePage = quint16(u >> 16);
                c.usage = quint16(u & 0xFFFF);
                collections.append(c);
                current = &collections.last();
            }
            ++depth;
            break;
        }
        case 0xC:
            if (depth == 0)
                return fail(QStringLiteral("end collection without collection"));
            if (--depth == 0)
                current = nullptr;
            break;
        case 0x8: { // input
            const int bits = globals.reportSize * globals.reportCount;
            int& used = inputBits[globals.reportId];
            Field f;
            f.reportId = globals.reportId;
            f.bitOffset = used;
            f.reportSize = globals.reportSize;
            f.reportCount = globals.reportCount;
            f.isVariable = (value & 0x02) != 0;
            f.isRelative = (value & 0x04) != 0;
            f.logicalMin = globals.logicalMin;
            f.logicalMax = globals.logicalMin < 0 ? signExtend(globals.logicalMaxRaw, globals.logicalMaxSize)
                                                  : qint64(globals.logicalMaxRaw);
            f.usages = usages;
            if (locals.hasMin && locals.hasMax) {
                f.hasRange = true;
                f.usageMin = extend(locals.usageMin, locals.minExtended, globals.usagePage);
                f.usageMax = extend(locals.usageMax, locals.maxExtended, globals.usagePage);
            }
            if (qint64(used) + bits > qint64(MaxReportBytes - 1) * 8)
                return fail(QStringLiteral("input report %1 is longer than %2 bytes")
                                .arg(globals.reportId)
                                .arg(int(MaxReportBytes)));
            used += bits;
            if (current) {
                if (!current->reportIds.contains(f.reportId))
                    current->reportIds.append(f.reportId);
                current->inputReportLength = qMax(current->inputReportLength, 1 + (used + 7) / 8);
                const bool constant = (value & 0x01) != 0;
                if (!constant && f.reportSize > 0 && f.reportCount > 0) {
                    if (++fieldCount > MaxFields)
                        return fail(QStringLiteral("too many input fields"));
                    const int n = f.usageCount();
                    if (f.isButton()) {
                        current->buttonCount += n;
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
                    } else {
                        current->valueCount += f.reportCount;
                    }
                    current->inputs.append(f);
                }
            }
            break;
        }
        default: // output, feature
            break;
        }
        locals = Locals();
    }
    return true;
}
