#ifndef HIDDESCRIPTOR_H
#define HIDDESCRIPTOR_H

#include <QByteArray>
#include <QString>
#include <QVector>

// A HID report descriptor read into its top-level collections and their
// input fields, and the reading of those fields from a report. Reports are
// handled with their report id as byte 0 (0 for a device without ids).
class HidDescriptor
{
public:
    enum { MaxReportBytes = 4096, MaxDepth = 32, MaxPush = 16, MaxUsages = 1024, MaxFields = 4096 };

    // One Input main item: reportCount elements of reportSize bits each.
    struct Field
    {
        int reportId = 0;
        int bitOffset = 0; // after the report id byte
        int reportSize = 0;
        int reportCount = 0;
        bool isVariable = false;
        bool isRelative = false;
        qint64 logicalMin = 0;
        qint64 logicalMax = 0;
        QVector<quint32> usages; // extended usages (page << 16 | usage)
        quint32 usageMin = 0;
        quint32 usageMax = 0;
        bool hasRange = false;

        // Buttons are array fields and one-bit variables; the rest are values.
        bool isButton() const { return !isVariable || reportSize == 1; }
        // The extended usage of element i of a variable field (0 = none).
        quint32 usageAt(int i) const;
        // The extended usage an array element's value selects (0 = none).
        quint32 usageForIndex(qint64 value) const;
        // The number of usages the field declares.
        int usageCount() const;
    };

    struct Collection
    {
        quint16 usagePage = 0;
        quint16 usage = 0;
        QVector<Field> inputs;       // data fields only; constants are left out
        QVector<int> reportIds;      // input report ids, in order of appearance
        int inputReportLength = 0;   // the longest input report, with its id byte
        QVector<quint16> buttonPages; // distinct pages of the button fields
        int buttonCount = 0;
        int valueCount = 0;

        bool ownsReport(int reportId) const { return reportIds.contains(reportId); }
    };

    // False with the reason in error for a descriptor that cannot be read;
    // the collections read up to the fault are kept.
    bool parse(const QByteArray& descriptor, QString* error = nullptr);

    // Bits [bitOffset, bitOffset + size) after the id byte, little-endian;
    // false when the report is too short. size is 1..32.
    static bool readBits(const QByteArray& report, int bitOffset, int size, quint32* out);
    // The same, sign-extended when the field's logical minimum is negative.
    static bool readValue(const Field& field, const QByteArray& report, int element, qint64* out);

    QVector<Collection> collections;
    bool numbered = false;
};

#endif // HIDDESCRIPTOR_H
