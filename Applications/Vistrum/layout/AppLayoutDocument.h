#ifndef APPLAYOUTDOCUMENT_H
#define APPLAYOUTDOCUMENT_H

#include <QCoreApplication>
#include <QString>

#include <memory>

class AppInstanceTree;
class AppLayoutRead;
class AppState;
class QFile;
class QSaveFile;

// The layout file the window shows, and the file work of the layout
// commands: where a named layout is read from, reading it into the tree,
// writing the tree back, and remembering the user's choice in the settings.
// The window asks the user and shows what comes of it.
class AppLayoutDocument
{
    Q_DECLARE_TR_FUNCTIONS(AppLayoutDocument)

public:
    QString folder() const { return folder_; }
    QString name() const { return name_; }
    void setFolder(const QString& folder) { folder_ = folder; }
    void setName(const QString& name) { name_ = name; }
    // The file name names in folder.
    QString filePath() const;
    // Whether the layout shown is the file its name points at: one made
    // after New, or left by a failed load, would silently replace that file.
    bool isOwnFile() const { return !name_.isEmpty() && file_ == filePath(); }
    // A new layout under name, of no file yet.
    void startUnnamed(const QString& name);
    // What is shown is not the file: a later save asks for a name.
    void forget();

    // The data folder's default layout folder (empty without a state), and its file.
    static QString defaultFolder(const AppState* state);
    static QString defaultName();
    // The title of the window showing the layout of filePath.
    static QString title(const QString& filePath);

    // Where the named layout is read from: its own file, else (when its
    // folder is not the last one used) the same name in the data folder's
    // layouts, then among the shipped layouts; the folder follows the file.
    QString readPath(const AppState* state);
    // A read of the opened file into tree, to be run by the caller; null
    // (reason saying why) when the file is no layout to read.
    std::unique_ptr<AppLayoutRead> beginRead(std::unique_ptr<QFile> file, AppInstanceTree* tree, QString* reason);
    // Whether the read ended with the whole layout read, which is then the
    // file's; on failure, reason says why.
    bool endRead(const AppLayoutRead* read, QString* reason);
    // Writes the tree to filePath, put in place only once complete, so that
    // a failed save leaves the old file as it was; reason says why it failed.
    bool write(const AppInstanceTree* tree, QString* reason);

    // Where the layout shown is kept when the program must end with it
    // unsaved: beside its file, under a name of its own that no file has.
    QString recoveryPath() const;
    // Writes the tree to path (a recoveryPath()), leaving the layout's own
    // file and name alone; reason says why it failed.
    bool writeRecovery(const QString& path, const AppInstanceTree* tree, QString* reason) const;
    // The settings key naming a kept layout for the next start to offer.
    static QString recoveryKey();

    // Takes a file the user chose to open.
    void take(const QString& chosen);
    // Takes a file the user chose to save to (".xml" added without a
    // suffix); a later save writes there without asking again.
    void choose(const QString& chosen);
    // The file proposed for a save: the current one, in the layout's folder.
    QString proposal() const;
    // Remembers folder and name in the settings, the defaults as none.
    void remember(const QString& defaultFolder) const;

private:
    static bool writeTo(const QString& filePath, const AppInstanceTree* tree, QString* reason);
    // A short write carries no error of its own; the next one names the cause.
    static bool writeAll(QSaveFile& file, const QByteArray& bytes);

    QString folder_;
    QString name_;
    // The file the layout shown belongs to: the one it was last read from
    // or written to, or the one the user named for it; empty after New or
    // a failed load.
    QString file_;
};

#endif // APPLAYOUTDOCUMENT_H
