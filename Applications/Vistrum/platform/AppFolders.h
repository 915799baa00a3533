#ifndef APPFOLDERS_H
#define APPFOLDERS_H

#include <QString>

// The folders the program works in: where it and its plug-ins are, where
// its data goes, and the current layout's folder and file. Each folder is
// absolute and ends in "/" (the layout's empty until set). Not locked: the
// owner guards it.
class AppFolders
{
public:
    // Folders used instead of the program and data folders; empty = the real ones.
    static void setOverride(const QString& binaries, const QString& data);

    // The real or overridden folders as they are now; the data folder is made.
    static AppFolders current();

    QString binaries() const { return binaries_; }
    QString plugins() const { return plugins_; }
    QString data() const { return data_; }
    QString layout() const { return layout_; }
    QString layoutFile() const { return layoutFile_; }
    // The layout's folder and file name from a folder and a name relative to it.
    void setLayout(const QString& dir, const QString& file);

private:
    QString binaries_;
    QString plugins_;
    QString data_;
    QString layout_;
    QString layoutFile_;
};

#endif // APPFOLDERS_H
