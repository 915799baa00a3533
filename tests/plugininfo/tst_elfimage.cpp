/*
 * Each test case takes a copy of one built plug-in held in memory, applies the change its table
 * row names, and has ElfImage::read judge the result through a QBuffer. The fault code, the
 * missing symbol and the sentence HostFit::ofElf makes of the image are then compared with the
 * row. The plug-in's bytes are loaded once before the first row and shared by all of them, so a
 * change must go into the row's own copy. Program headers are patched through changeLast, which
 * finds the entry by type.
 */
#include <QBuffer>
#include <QFile>
#include <QtTest>

#include <elf.h>

#include <cstring>
#include <functional>

#include "ElfImage.h"
#include "HostFit.h"

namespace {

// The last program header of the type, changed as a damaged copy might
// claim it.
void changeLast(QByteArray& bytes, quint32 type, const std::function<void(Elf64_Phdr&)>& change)
{
    // Headers are copied out and back with memcpy, since a byte array gives no promise of the
    // alignment these structs need. The bytes must hold a whole ELF header and program header
    // table, so this runs on full copies of the plug-in.
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.constData(), sizeof(eh));
    int last = -1;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p;
        std::memcpy(&p, bytes.constData() + eh.e_phoff + quint64(i) * sizeof(p), sizeof(p));
        if (p.p_type == type)
            last = i;
    }
    // A failed QVERIFY returns from this helper alone: the test is marked as failed, but its
    // caller goes on with the bytes unchanged.
    QVERIFY(last >= 0);
    // The non-const data() detaches the array, so the write does not reach the plug-in the other
    // rows start from.
    char* at = bytes.data() + eh.e_phoff + quint64(last) * sizeof(Elf64_Phdr);
    Elf64_Phdr p;
    std::memcpy(&p, at, sizeof(p));
    change(p);
    std::memcpy(at, &p, sizeof(p));
}

// ELF lists loadable segments by rising address, so the last one is also the highest in memory.
void changeLastLoad(QByteArray& bytes, const std::function<void(Elf64_Phdr&)>& change)
{
    changeLast(bytes, PT_LOAD, change);
}

} // namespace

// A plug-in the project builds, changed as a wrong build or a damaged copy
// would be, read as the check before a start reads it.
class tst_ElfImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();

private:
    // The built file as read from disk. Rows copy it and leave it as it is.
    QByteArray plugin;
};

void tst_ElfImage::initTestCase()
{
    QFile f(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    plugin = f.readAll();
    // The rows patch fixed places in the header and cut the file 8 bytes behind it, so anything
    // shorter would make them meaningless.
    QVERIFY(plugin.size() > int(sizeof(Elf64_Ehdr)));
}

void tst_ElfImage::faults_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");

    // An empty change matches no branch in faults(), so the plug-in is read untouched and has to
    // pass.
    QTest::newRow("as built") << "" << int(ElfImage::Fault::None) << "";
    QTest::newRow("empty") << "empty" << int(ElfImage::Fault::NotElf) << "is not an ELF file";
    QTest::newRow("text") << "text" << int(ElfImage::Fault::NotElf) << "is not an ELF file";
    QTest::newRow("32-bit class") << "class32" << int(ElfImage::Fault::OtherClass)
                                  << "is a 32-bit ELF file, this program is 64-bit";
    QTest::newRow("big-endian") << "msb" << int(ElfImage::Fault::OtherByteOrder)
                                << "is big-endian, this program is little-endian";
    // Only the low byte of the machine field, at offset 18, is written. EM_RISCV is 243 and fits
    // in it, and the high byte is already zero for x86-64, which is 62.
    QTest::newRow("RISC-V") << "riscv" << int(ElfImage::Fault::OtherMachine)
                            << "is built for RISC-V, this program runs on x86-64";
    QTest::newRow("an executable") << "exec" << int(ElfImage::Fault::NotSharedObject)
                                   << "is an ELF file of type 2, not a shared object";
    // 72 bytes remain: the 64-byte header and 8 more, less than a single 56-byte program header.
    QTest::newRow("cut after the header") << "cut" << int(ElfImage::Fault::Damaged)
                                          << "is a damaged ELF file: its program headers are cut short";
    // The loader would map bytes the file does not hold: the process would
    // fault at their first touch.
    const QString pastEnd = QStringLiteral("is a damaged ELF file: a loadable segment runs past the end of the file");
    QTest::newRow("last segment 1 MiB past the end") << "pastend" << int(ElfImage::Fault::Damaged) << pastEnd;
    QTest::newRow("last segment 1 byte past the end") << "pastend1" << int(ElfImage::Fault::Damaged) << pastEnd;
    QTest::newRow("last segment up to the end") << "toend" << int(ElfImage::Fault::None) << "";
    // The offset becomes 2^64 - 9, so adding a file size of 9 or more wraps round to a small
    // number. A check that merely compares the sum with the file's size would let it through.
    QTest::newRow("segment offset past the end") << "offset" << int(ElfImage::Fault::Damaged) << pastEnd;
    QTest::newRow("segment holds more than it maps")
        << "filesz" << int(ElfImage::Fault::Damaged)
        << "is a damaged ELF file: a loadable segment holds more bytes than it maps";
    // The loader reads the dynamic section by its address.
    const QString dynamicOutside
        = QStringLiteral("is a damaged ELF file: its dynamic section lies outside its loadable segments");
    // 4 GiB is 2^32, so the low 32 bits of the address stay the same and a comparison cut to 32
    // bits would miss the move.
    QTest::newRow("dynamic 4 GiB past every segment") << "dyn4g" << int(ElfImage::Fault::Damaged) << dynamicOutside;
    QTest::newRow("dynamic in bytes the file does not hold")
        << "dynbss" << int(ElfImage::Fault::Damaged) << dynamicOutside;
    QTest::newRow("dynamic offset elsewhere than its address")
        << "dynoffset" << int(ElfImage::Fault::Damaged)
        << "is a damaged ELF file: its dynamic section's address and file offset disagree";
    // The new name is as long as the old one, so no offset in the file moves. The 11 bytes include
    // the closing NUL, so longer names that merely begin with vx_destroy are left alone.
    QTest::newRow("no vx_destroy") << "novxdestroy" << int(ElfImage::Fault::MissingSymbol)
                                   << "does not define vx_destroy";
}

void tst_ElfImage::faults()
{
    QFETCH(QString, change);
    QFETCH(int, fault);
    QFETCH(QString, reason);

    QByteArray bytes = plugin;
    if (change == QLatin1String("empty"))
        bytes.clear();
    else if (change == QLatin1String("text"))
        bytes = "#!/bin/sh\necho not a library\n";
    else if (change == QLatin1String("class32"))
        bytes[EI_CLASS] = char(ELFCLASS32);
    else if (change == QLatin1String("msb"))
        bytes[EI_DATA] = char(ELFDATA2MSB);
    else if (change == QLatin1String("riscv"))
        bytes[18] = char(EM_RISCV);
    else if (change == QLatin1String("exec"))
        bytes[16] = char(ET_EXEC);
    else if (change == QLatin1String("cut"))
        bytes.truncate(int(sizeof(Elf64_Ehdr)) + 8);
    else if (change == QLatin1String("pastend"))
        changeLastLoad(bytes, [](Elf64_Phdr& p) { p.p_filesz += 1 << 20, p.p_memsz += 1 << 20; });
    else if (change == QLatin1String("pastend1") || change == QLatin1String("toend")) {
        // For a file of N bytes the segment ends at N + 1 in the failing row and at N in the
        // passing one, which pins the limit to the byte.
        const quint64 size = quint64(bytes.size()) + (change == QLatin1String("pastend1") ? 1 : 0);
        // The mapped size is raised along with the file size where needed; otherwise the segment
        // would hold more than it maps, which is another fault.
        changeLastLoad(bytes, [size](Elf64_Phdr& p) { p.p_filesz = size - p.p_offset, p.p_memsz = qMax(p.p_memsz, p.p_filesz); });
    } else if (change == QLatin1String("offset"))
        changeLastLoad(bytes, [](Elf64_Phdr& p) { p.p_offset = ~quint64(0) - 8; });
    else if (change == QLatin1String("filesz"))
        changeLastLoad(bytes, [](Elf64_Phdr& p) { p.p_filesz = p.p_memsz + 1; });
    else if (change == QLatin1String("dyn4g"))
        changeLast(bytes, PT_DYNAMIC, [](Elf64_Phdr& p) { p.p_vaddr += quint64(4) << 30; });
    else if (change == QLatin1String("dynbss")) {
        // Just past the last segment's file bytes, inside what it maps.
        Elf64_Phdr last = {};
        // The added 4096 bytes make sure there is mapped space behind the file bytes. The segment
        // is captured after the change, and the next call depends on it.
        changeLastLoad(bytes, [&last](Elf64_Phdr& p) { p.p_memsz += 4096, last = p; });
        changeLast(bytes, PT_DYNAMIC, [&last](Elf64_Phdr& p) { p.p_vaddr = last.p_vaddr + last.p_filesz; });
    } else if (change == QLatin1String("dynoffset"))
        changeLast(bytes, PT_DYNAMIC, [](Elf64_Phdr& p) { p.p_offset += 8; });
    else if (change == QLatin1String("novxdestroy"))
        bytes.replace(QByteArray("vx_destroy\0", 11), QByteArray("vx_dEstroy\0", 11));

    QBuffer file(&bytes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ElfImage image = ElfImage::read(file, HostFit::entryPoints());
    // Compared as int, the type of the table's column.
    QCOMPARE(int(image.fault()), fault);
    if (fault == int(ElfImage::Fault::None))
        QCOMPARE(image.missingSymbol(), QByteArray());
    else if (fault == int(ElfImage::Fault::MissingSymbol))
        QCOMPARE(image.missingSymbol(), QByteArray("vx_destroy"));
    // The words come from the one rule of what this host starts.
    QCOMPARE(HostFit::ofElf(image).reason(), reason);
}

QTEST_GUILESS_MAIN(tst_ElfImage)
#include "tst_elfimage.moc"
