#ifndef PLUGININFO_H
#define PLUGININFO_H

#include <QByteArray>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include "ElfImage.h"
#include "vx_api5plugin.h"

class QFile;
class QXmlStreamReader;

// What a plug-in file says about itself: the embedded XML description,
// the 40-byte signature area with its SHA-1 digest, and the user's trust
// and enable flags for the file. The digest is unkeyed: "verified" means
// the file is unchanged since it was signed, not who made it.
class PluginInfo : public QObject
{
    Q_OBJECT

public:
    enum SignatureState {
        NotRead = 0,
        NoSignature = 1,
        BlankSignature = 2,
        Signed = 3,
        BadSignature = 4,
        Verified = 5
    };

    explicit PluginInfo(QObject* parent = nullptr);
    ~PluginInfo() override;

    // Copies what was read; the object's name and parent stay.
    PluginInfo& operator=(const PluginInfo& other);

    void clear();
    // Reads the file once, in pieces: the signature area, the description,
    // the digest, then the file's settings.
    QString read(const QFileInfo& file);
    // The same from a descriptor open on the file (read from its start, not
    // closed): what is read is what that descriptor holds.
    QString read(int fd, const QFileInfo& file);
    // The descriptor's file is the one last read, unchanged since: the same
    // file (device, inode), size and change times.
    bool isSameFile(int fd) const;

    static void makeBlankSignature(char* area);
    QString buildSignature();
    QString writeSignatureArea(const char* area);
    QString writeBlankSignature();
    QString writeSignature();

    // What checking the file's digest against its signature area found.
    enum class Check { Verified, NotRead, NoArea, BlankArea, CorruptedArea, Incorrect };
    // Checks, and sets the signature state to Verified or BadSignature
    // when the area has a digest to compare.
    Check check();
    // The words for a check's outcome; empty for Verified.
    static QString checkText(Check outcome);
    // check() in words.
    QString verify() { return checkText(check()); }
    void setTrusted(bool trusted);
    void setEnabled(bool enable);

    // "plugins/<complete base name>": the file's group in the settings.
    static QString settingsGroup(const QFileInfo& file);
    static QByteArray signatureMarker();

    const QFileInfo& fileInfo() const { return d_.fileInfo; }
    // Byte position of the description's "<?xml"; -1 while there is none.
    int xmlOffset() const { return d_.xmlOffset; }
    const QString& id() const { return d_.id; }
    int revision() const { return d_.revision; }
    int apiMajor() const { return d_.apiMajor; }
    int apiMinor() const { return d_.apiMinor; }
    const QString& version() const { return d_.version; }
    const QString& versionUrl() const { return d_.versionUrl; }
    const QString& author() const { return d_.author; }
    const QString& homepageUrl() const { return d_.homepageUrl; }
    const QString& logoUrl() const { return d_.logoUrl; }
    const QString& shortDesc() const { return d_.shortDesc; }
    const QString& longDesc() const { return d_.longDesc; }
    // Byte position of the signature area; -1 while not found.
    int signatureOffset() const { return d_.signatureOffset; }
    int signatureState() const { return d_.signatureState; }
    // The 40 bytes as read, or as built for writing.
    QByteArray signatureArea() const { return QByteArray(d_.signatureArea, VX_SIGNATURE_AREA_SIZE); }
    const QByteArray& calculatedHash() const { return d_.calculatedHash; }
    const QByteArray& trustHash() const { return d_.trustHash; }
    bool enabled() const { return d_.enabled; }
    // The file as the loader would read it (HostFit judges it).
    const ElfImage& elf() const { return d_.elf; }

private:
    struct Data
    {
        QFileInfo fileInfo;
        int xmlOffset = -1;
        QString id;
        int revision = 0;
        int apiMajor = 0;
        int apiMinor = 0;
        QString version;
        QString versionUrl;
        QString author;
        QString homepageUrl;
        QString logoUrl;
        QString shortDesc;
        QString longDesc;
        int signatureOffset = -1;
        int signatureState = NotRead;
        char signatureArea[VX_SIGNATURE_AREA_SIZE] = {};
        QByteArray calculatedHash;
        QByteArray trustHash;
        bool enabled = false;
        ElfImage elf;
        // The file when it was read: device, inode, size, change times (ns).
        struct Stamp
        {
            quint64 device = 0;
            quint64 inode = 0;
            qint64 size = -1;
            qint64 modified = 0;
            qint64 changed = 0;
            bool operator==(const Stamp& o) const
            {
                return device == o.device && inode == o.inode && size == o.size && modified == o.modified
                       && changed == o.changed;
            }
        } stamp;
    };
    struct FileScan;

    QString readOpen(QFile& f);
    static Data::Stamp stampOf(int fd);
    QString locateSignature(const FileScan& scan);
    QString readXML(const FileScan& scan);
    void loadSettings();

    Data d_;
};

#endif // PLUGININFO_H
