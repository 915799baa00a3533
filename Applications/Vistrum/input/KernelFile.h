#ifndef KERNELFILE_H
#define KERNELFILE_H

#include <QByteArray>
#include <QString>

// One counter file of the kernel, read again and again. procfs and sysfs make
// a file's text afresh at every read from offset 0, so such a file stays open
// and a reading is one pread instead of open, read, read and close. A file on
// any other file system (a test fixture) is opened for every reading: an open
// regular file would never see the file replaced or removed.
class KernelFile
{
public:
    KernelFile() = default;
    explicit KernelFile(const QString& path);
    ~KernelFile();
    KernelFile(KernelFile&& other) noexcept;
    KernelFile& operator=(KernelFile&& other) noexcept;
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    // The whole text into buffer, kept between calls so that steady-state
    // readings do not allocate. False when the file cannot be read.
    bool read(QByteArray& buffer);
    // A file holding one number, decimal or 0x-prefixed hex (sysfs attributes).
    bool readNumber(qint64* value);
    void close();
    // Off: opened for every reading, whatever the file system.
    void setKeepOpen(bool keep);
    // Whether the file is held open between readings.
    bool isKeptOpen() const { return fd_ >= 0 && keep_; }

private:
    bool open();
    bool readFromStart(QByteArray& buffer);

    QByteArray path_;
    QByteArray number_;
    int fd_ = -1;
    bool keep_ = false;
    bool mayKeep_ = true;
};

#endif // KERNELFILE_H
