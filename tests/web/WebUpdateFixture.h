#ifndef WEBUPDATEFIXTURE_H
#define WEBUPDATEFIXTURE_H

#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimerEvent>

#include <memory>

#include "AppHost.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "AppVersionCache.h"
#include "MainWindow.h"
#include "PackageStatement.h"
#include "PluginFileCheck.h"
#include "UpdateSignature.h"
#include "WebTestKeys.h"
#include "WebTestServer.h"
#include "WebTestZip.h"

// The files of a folder, without the copies the plug-ins' images are
// mapped from while the program runs.
inline QStringList filesButImageCopies(const QString& folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.erase(std::remove_if(files.begin(), files.end(), [](const QString& f) { return PluginFileCheck::isCopyName(f); }),
                files.end());
    return files;
}

// With VXW_GNU_UNIQUE set (children inherit it), the builds with g++'s
// defaults, which carry GNU unique symbols.
inline QString webTestPlugin(const QString& variant)
{
    const QString root = qEnvironmentVariableIsSet("VXW_GNU_UNIQUE") ? QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/unique-")
                                                                     : QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/");
    return root + variant + QStringLiteral("/VX_WebTest.so");
}

// For initTestCase: message boxes answered with their default button, and
// settings under the program's own names.
inline void setUpWebTestApp()
{
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
}

// The plug-in list's row of that plug-in id, if it has one.
inline QListWidgetItem* row(QListWidget* list, const QString& id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == id)
            return list->item(i);
    }
    return nullptr;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

// A main window with the plug-in file VX_WebTest (id WebTest, revision 1:
// as with the shipped plug-ins, id and file name differ) installed and
// running, an HTTPS and an HTTP server on 127.0.0.1, and an update key pair.
struct WebUpdateFixture
{
    QTemporaryDir pluginDir;
    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WebTestServer> tls;
    std::unique_ptr<WebTestServer> plain;
    Ed25519Pair keys;
    QByteArray installed;

    // Folders of the caller's instead of the fixture's own, e.g. shared by
    // the runs of a program in child processes.
    QString pluginFolder;
    QString dataFolder;

    QString pluginPath() const
    {
        return (pluginFolder.isEmpty() ? pluginDir.path() : pluginFolder) + QStringLiteral("/VX_WebTest.so");
    }
    QString dataDir() const { return dataFolder.isEmpty() ? home.filePath(QStringLiteral("data/")) : dataFolder; }
    QString feedPath() const { return QStringLiteral("/vistrum/version.php?arch=") + AppVersionCache::arch(); }
    QUrl feedUrl() const { return QUrl(tls->base() + feedPath()); }

    // fresh: settings cleared and revision 1 installed; otherwise the
    // folders and settings are taken as an earlier run left them.
    bool setUp(const TestCertificate& cert, bool autoCheck, bool fresh = true)
    {
        installed = readAll(webTestPlugin(QStringLiteral("v1")));
        if (installed.isEmpty())
            return false;
        if (fresh) {
            QSettings().clear();
            writeAll(pluginPath(), installed);
            QSettings().setValue(QStringLiteral("plugins/VX_WebTest/enabled"), true);
        }
        QDir().mkpath(dataDir());
        AppState::setFolderOverride(QFileInfo(pluginPath()).absolutePath(), dataDir());
        UpdateSignature::setPublicKeyForTests(keys.publicKey());

        tls.reset(new WebTestServer(cert.certificate, cert.key));
        plain.reset(new WebTestServer);
        if (!tls->start() || !plain->start())
            return false;

        window.reset(new MainWindow);
        window->trayDisabled = true;
        window->setWebAutoCheck(autoCheck);
        setAppHost(window.get());
        return true;
    }

    void tearDown()
    {
        if (window) {
            window->term();
            window.reset();
        }
        setAppHost(nullptr);
        UpdateSignature::clearPublicKeyForTests();
        AppState::setFolderOverride(QString(), QString());
    }

    AppLibrary* library() const
    {
        for (AppLibrary* lib : window->libraries()) {
            if (lib->objectName() == QLatin1String("VX_WebTest"))
                return lib;
        }
        return nullptr;
    }

    QByteArray feed(const QByteArray& entries, const QByteArray& url = QByteArray()) const
    {
        const QByteArray templ = url.isEmpty() ? (tls->base() + QStringLiteral("/p/$ID-$REV.zip")).toLatin1() : url;
        return "<?xml version=\"1.0\"?><vxver arch=\"" + AppVersionCache::arch().toLatin1() + "\" api=\"5.0\" url=\""
               + templ + "\">" + entries + "</vxver>";
    }

    // The package of revision 2 served with its signature.
    QByteArray servePackage(const QByteArray& zip, const QByteArray& target = "/p/WebTest-2.zip",
                            const QByteArray& fileName = "WebTest-2.zip")
    {
        tls->serve(target, zip,
                   {{"Content-Type", "application/zip"},
                    {"Content-Disposition", "attachment; filename=\"" + fileName + "\""}});
        const QByteArray sig = keys.sign(zip);
        tls->serve(target + ".sig", sig);
        return sig;
    }

    // A program package's signature file: the statement of its name,
    // version and digest, signed.
    QByteArray programSignature(const QByteArray& package, const QString& name,
                                const QString& version = QStringLiteral("0.0.38")) const
    {
        PackageStatement s;
        s.name = name;
        s.version = version;
        s.sha256 = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
        return s.file(keys.sign(s.text()));
    }

    // The program package at target with its signature, signed as the
    // target's file name at version 0.0.38.
    QByteArray serveProgram(const QByteArray& package, const QByteArray& target,
                            const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        tls->serve(target, package, headers);
        const QByteArray sig = programSignature(package, QUrl(QString::fromLatin1(target)).fileName());
        tls->serve(target + ".sig", sig);
        return sig;
    }

    static QByteArray pluginZip(const QString& variant)
    {
        return makeZip({{"VX_WebTest.so", readAll(webTestPlugin(variant)), false}});
    }
};

#endif // WEBUPDATEFIXTURE_H
