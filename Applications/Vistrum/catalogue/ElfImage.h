#ifndef ELFIMAGE_H
#define ELFIMAGE_H

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

// What the dynamic loader would find in a file before it maps it: the ELF
// identification and header, and whether given dynamic symbols are
// defined, looked up through the program headers and the file's hash
// table as the loader looks them up. The bytes come from outside: every
// offset and count is checked against the file, nothing is mapped or run.
class ElfImage
{
public:
    enum class Fault {
        None,
        NotRead,
        NotElf,
        OtherClass,
        OtherByteOrder,
        OtherMachine,
        NotSharedObject,
        Damaged,
        MissingSymbol
    };

    // Reads the file from its start; symbols are the names that must be
    // defined. The first fault found ends the reading.
    static ElfImage read(QIODevice& file, const QList<QByteArray>& symbols);

    Fault fault() const { return fault_; }
    // As the file says: ELFCLASS32/64, ELFDATA2LSB/MSB, e_machine, e_type;
    // 0 where the reading did not get so far.
    int elfClass() const { return class_; }
    int dataOrder() const { return data_; }
    int machine() const { return machine_; }
    int type() const { return type_; }
    // The first of the symbols that is not defined.
    const QByteArray& missingSymbol() const { return missing_; }
    // What is wrong with a damaged file, in words.
    const QString& damage() const { return damage_; }

    // This host's values, as the program itself was built.
    static int hostClass();
    static int hostDataOrder();
    static int hostMachine();
    // "x86-64", "AArch64", ... or "machine 1234".
    static QString machineName(int machine);

private:
    class Reader;

    // The phases of read, in the loader's order. Each returns false once it
    // has set a fault.
    bool readIdent(Reader& r);
    bool readHeader(Reader& r);
    bool readProgramHeaders(Reader& r);
    bool readDynamic(Reader& r);
    bool lookUpSymbols(Reader& r, const QList<QByteArray>& symbols);
    bool damaged(const QString& why);

    Fault fault_ = Fault::NotRead;
    int class_ = 0;
    int data_ = 0;
    int machine_ = 0;
    int type_ = 0;
    QByteArray missing_;
    QString damage_;
};

#endif // ELFIMAGE_H
