#ifndef NOFOLLOWSAVEFILE_H
#define NOFOLLOWSAVEFILE_H

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

// A file written whole under a name in a folder where links may lie: the
// bytes go into a new file beside the name (created exclusively, so no
// link is followed), which then takes the name by rename. A link lying at
// the name is replaced itself, never written through.
class NoFollowSaveFile
{
public:
    explicit NoFollowSaveFile(const QString& path);
    // Removes the new file unless it was committed.
    ~NoFollowSaveFile();
    NoFollowSaveFile(const NoFollowSaveFile&) = delete;
    NoFollowSaveFile& operator=(const NoFollowSaveFile&) = delete;

    // Makes the folder (and its parents) when it is missing. False, with
    // the reason, when something else lies at its name: a file, or a link,
    // even one to a folder, which is never written through.
    static bool makeFolder(const QString& folder, QString* error);

    bool open();
    // Where the bytes go until commit.
    QIODevice* device() { return &part_; }
    qint64 write(const QByteArray& data) { return part_.write(data); }
    // Flushes the bytes to the disk and gives the new file the name.
    bool commit();
    QString errorString() const { return error_; }
    QString fileName() const { return path_; }

private:
    QString path_;
    QTemporaryFile part_;
    QString error_;
};

#endif // NOFOLLOWSAVEFILE_H
