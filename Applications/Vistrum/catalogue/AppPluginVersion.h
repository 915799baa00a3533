#ifndef APPPLUGINVERSION_H
#define APPPLUGINVERSION_H

#include <QString>
#include <QUrl>

// A version number: major * 10000 + minor * 100 + patch, shown as "1.2.3".
QString AppVersionToString(int version);
// "0.0.37" or "0-0-37" (dots and dashes mixed); parts that are no number are
// skipped. 0 for a text whose number an int cannot hold.
int AppVersionFromString(const QString& text);

// What a version feed announced for one component on one platform.
class AppPluginVersion
{
public:
    AppPluginVersion();
    AppPluginVersion(const QString& id, const QUrl& feedUrl, const QString& arch);
    AppPluginVersion(const AppPluginVersion& other);
    ~AppPluginVersion();

    AppPluginVersion& operator=(const AppPluginVersion& other);

    // Download template, revision and the interface version text ("5.0").
    void set(const QString& url, int revision, const QString& api);
    // Announced, and for an interface this host runs (HostFit).
    bool isValid() const;

    QString id;
    QUrl feedUrl;
    QString arch;
    QString downloadUrl;
    int revision;
    int apiMajor;
    int apiMinor;
};

#endif // APPPLUGINVERSION_H
