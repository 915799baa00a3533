#ifndef NOFOLLOWSAVEFILE_H
#define NOFOLLOWSAVEFILE_H

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <memory>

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
    // Removes the new files ("." + name + ".XXXXXX.part") that an ended
    // run left in the folder; only while nothing can be writing them.
    static void removeLeftovers(const QString& folder, const QString& targetSuffix = QString());

    bool open();
    // Where the bytes go until commit (null after it).
    QFileDevice* device() { return part_.get(); }
    qint64 write(const QByteArray& data) { return part_ ? part_->write(data) : -1; }
    // Flushes the bytes to the disk and gives the new file the name.
    bool commit();
    QString errorString() const { return error_; }
    QString fileName() const { return path_; }
    // Another name in the same folder, for a commit still to come.
    void setFileName(const QString& path) { path_ = path; }
    bool isCommitted() const { return !part_; }

private:
    QString path_;
    // Gone with the commit: a temporary file keeps its descriptor open
    // until deleted, and a program cannot be started while it is open.
    std::unique_ptr<QTemporaryFile> part_;
    QString error_;
};

#endif // NOFOLLOWSAVEFILE_H
