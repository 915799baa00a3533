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

    PluginInfo& operator=(const PluginInfo& other);

    void clear();
    QString read(const QFileInfo& file);
    QString readXML(const QByteArray& data);
    // Positions are byte positions within the reader's input, which starts
    // at byte inputStart of data. Moves the reader past the element.
    QString rawElementText(const QByteArray& data, qint64 inputStart, QXmlStreamReader& reader);

    QString locateSignature(const QByteArray& data);
    static void makeBlankSignature(char* area);
    QString buildSignature();
    QString writeSignatureArea(const char* area);
    QString writeBlankSignature();
    QString writeSignature();
    QString verify();
    void setTrusted(bool trusted);
    void setEnabled(bool enable);

    // "plugins/<complete base name>": the file's group in the settings.
    static QString settingsGroup(const QFileInfo& file);

    QFileInfo fileInfo;
    int xmlOffset;
    QString id;
    int revision;
    int apiMajor;
    int apiMinor;
    QString version;
    QString versionUrl;
    QString author;
    QString homepageUrl;
    QString logoUrl;
    QString shortDesc;
    QString longDesc;
    int signatureOffset;
    int signatureState;
    char signatureArea[VX_SIGNATURE_AREA_SIZE];
    QByteArray signatureMarker;
    QByteArray calculatedHash;
    QByteArray trustHash;
    bool enabled;

private:
    void computeHash(const QByteArray& data);
    void loadSettings();
};

#endif // PLUGININFO_H
