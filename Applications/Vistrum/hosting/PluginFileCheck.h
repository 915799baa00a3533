#ifndef PLUGINFILECHECK_H
#define PLUGINFILECHECK_H

#include <QByteArray>
#include <QSet>
#include <QString>

class PluginInfo;
class QLibrary;

// A plug-in file opened once for a start: it is read and checked again
// from that descriptor when it is not the file last read (replaced, or
// changed in place). A fresh image is loaded from a private copy of the
// checked bytes beside the file (so the plug-in finds its own folder), under
// a name and inode no mapped image has, so that the loader cannot hand back
// another image and a file put at the plug-in's path after the check is not
// what starts.
class PluginFileCheck
{
public:
    PluginFileCheck() = default;
    ~PluginFileCheck();
    PluginFileCheck(const PluginFileCheck&) = delete;
    PluginFileCheck& operator=(const PluginFileCheck&) = delete;

    // Opens info's file and brings info up to it. False, with the reason,
    // when the file cannot be opened or no longer holds a description
    // (info then stays as it was).
    bool open(PluginInfo& info, QString* why);
    // The open read the file again: info changed.
    bool reread() const { return reread_; }
    // Copies the checked bytes to a new hidden file in the plug-in's
    // folder; its path and an open descriptor of it, which are the
    // caller's. False, with the reason, when the folder cannot be written
    // or the copy does not hold the bytes of checked.
    bool makeCopy(const PluginInfo& checked, QString* path, int* fd, QString* why);
    // The GNU unique symbols the file defines: a new image binds to those
    // of an image still mapped.
    QSet<QByteArray> uniqueSymbols() const;
    // The descriptor, now the caller's to close.
    int release();

    // The library's mapped image is the descriptor's file.
    static bool isImageOf(QLibrary* library, int fd);
    // The path names the descriptor's file now.
    static bool namesFile(const QString& path, int fd);

    // By path, for the scan: info is read again when its file changed
    // since; true when it was.
    static bool refresh(PluginInfo& info);
    // Reads info's file again whatever its state (Verify); the read's
    // error, info unchanged when the file holds no description or is
    // being written (busy set then).
    static QString readAgain(PluginInfo& info, bool* busy = nullptr);
    // The file is open for writing (a copy under way), which a read lease
    // tells; false where none can be taken (another owner's file).
    static bool isBeingWritten(const QString& path);

    // Copies an earlier process left behind (it ended before it could
    // remove them) are removed; those of running processes, this one's
    // among them, stay.
    static void removeStaleCopies(const QString& folder);
    // Exactly the form of a copy's name: .<file>.vximage-<pid>-<n>.
    static bool isCopyName(const QString& fileName);

private:
    int fd_ = -1;
    bool reread_ = false;
};

#endif // PLUGINFILECHECK_H
