#ifndef ZIPARCHIVE_H
#define ZIPARCHIVE_H

#include <QByteArray>
#include <QString>

#include <atomic>

class QIODevice;
struct zip;

// A zip archive for reading: open, list, extract one entry. Entry names
// come as the archive stores them; targetPath says where an entry may go
// inside a folder, and refuses names that would leave it.
class ZipArchive
{
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool open(const QString& path);
    // The archive in memory (kept until close).
    bool openData(const QByteArray& data);
    void close();
    bool isOpen() const { return archive_ != nullptr; }
    QString errorString() const { return error_; }

    int count() const;
    // The entry's name, "/" as separator; empty when unreadable.
    QString name(int index) const;
    // Uncompressed size, -1 when unknown.
    qint64 size(int index) const;
    bool isLink(int index) const;
    // A file entry made on Unix whose owner may execute it.
    bool isOwnerExecutable(int index) const;
    // Empty when the entry may be written below a folder; else why not
    // (unreadable, absolute name, "..", a folder entry, a link).
    QString entryProblem(int index) const;
    // Absolute path of the entry below folder, whose parent folder must
    // exist there already (links included, it must not lead outside).
    // Empty with *problem set when the entry may not go there.
    QString targetPath(int index, const QString& folder, QString* problem) const;
    // Empty when every entry declares its size, none more than maxEntry
    // and all together no more than maxTotal; else why not.
    QString sizeProblem(qint64 maxEntry, qint64 maxTotal) const;
    // Writes the entry's bytes to out; false (errorString) on a read
    // error, a checksum error or a size that differs from the entry's.
    // Writing stops as soon as the bytes pass the declared size or
    // maxBytes (when not negative), or once stop is set.
    bool extract(int index, QIODevice* out, qint64 maxBytes = -1, const std::atomic_bool* stop = nullptr);

private:
    bool openSource(void* source);

    zip* archive_ = nullptr;
    QByteArray data_;
    QString error_;
};

#endif // ZIPARCHIVE_H
