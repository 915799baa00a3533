#ifndef PLUGINFILECHECK_H
#define PLUGINFILECHECK_H

#include <QString>

class PluginInfo;
class QLibrary;

// A plug-in file opened once for a start: it is read and checked again
// from that descriptor when it is not the file last read (replaced, or
// changed in place), and loaded through the descriptor's own name, so
// that a file put at the plug-in's path after the check is not what
// starts.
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
    // "/proc/self/fd/N" of the descriptor, a name no library loaded in
    // this process has (the loader would hand that one out again).
    QString loadName();
    // The descriptor, now the caller's to close.
    int release();

    // The library's mapped image is the descriptor's file.
    static bool isImageOf(QLibrary* library, int fd);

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

private:
    int fd_ = -1;
    bool reread_ = false;
};

#endif // PLUGINFILECHECK_H
