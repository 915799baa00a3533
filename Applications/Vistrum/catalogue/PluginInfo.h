#ifndef PLUGININFO_H
#define PLUGININFO_H

#include <QByteArray>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include "vx_api5plugin.h"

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
    // A description with an id, for the plug-in interface this host runs.
    bool fitsThisHost() const
    {
        return xmlOffset() >= 0 && !id().isEmpty() && apiMajor() == VX_API_MAJOR && apiMinor() <= VX_API_MINOR;
    }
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
    };
    struct FileScan;

    QString locateSignature(const FileScan& scan);
    QString readXML(const FileScan& scan);
    void loadSettings();

    Data d_;
};

#endif // PLUGININFO_H
