// The translation library inside a plug-in: the test plug-in is loaded by
// the host onto its own library thread and translates its texts there,
// from the host's data folder first and its own resources second.
#include <QLibrary>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include "AppLibrary.h"
#include "AppState.h"
#include "PluginInfo.h"
#include "vx_translatortest_probe.h"

namespace {

const QString kFolder = QStringLiteral(VX_TEST_PLUGIN_DIR "/translator");
const QString kPlugin = kFolder + QStringLiteral("/VX_TranslatorTest.so");

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

class tst_translatorplugin : public QObject
{
    Q_OBJECT

private slots:
    void translatesOnTheLibraryThread();
};

void tst_translatorplugin::translatesOnTheLibraryThread()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString dataFile = data.path() + QStringLiteral("/translations.weather.en.de.cache");
    QVERIFY(writeFile(dataFile, "rain\tRegenschauer\nmarch\tm\xc3\xa4rz\n"));
    QVERIFY(writeFile(data.path() + QStringLiteral("/languages.cache"), "en\tEnglish\nde\tDeutsch\nfr\tFran\xc3\xa7" "ais\n"));

    AppState::setFolderOverride(kFolder, data.path());
    AppState state;
    QObject root;

    // The test's own hold on the file: the same image as the library thread's.
    QLibrary hold(kPlugin);
    QVERIFY2(hold.load(), qPrintable(hold.errorString()));
    auto probeFn = reinterpret_cast<vxtranslate_probe_fn>(hold.resolve("vxtranslate_probe"));
    QVERIFY(probeFn);
    vxtranslate_probe_t* probe = probeFn();

    PluginInfo info;
    QCOMPARE(info.read(QFileInfo(kPlugin)), QString());
    QCOMPARE(info.verify(), QString());
    AppLibrary* lib = new AppLibrary(info, &root);
    lib->init();
    lib->start();
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(probe->inits.load(), 1, 10000);

    QVERIFY(probe->initThread.load());
    QVERIFY(probe->initThread.load() != QThread::currentThread());
    QCOMPARE(probe->initThread.load(), static_cast<const void*>(lib->libThread()));
    {
        std::lock_guard<std::mutex> held(probe->lock);
        // Data folder before resources; untranslated texts are recorded.
        QCOMPARE(probe->shown, QStringList({"Nebel", "Regenschauer", "M\u00e4rz / Mai", "Hail", "N/A"}));
        QCOMPARE(probe->languages, QStringList({"en", "de"}));  // fr and nl have no translations
        QCOMPARE(probe->dataFile, dataFile);
        QCOMPARE(probe->unsavedAfterSave, 0);
    }
    QCOMPARE(readFile(dataFile), QByteArray("rain\tRegenschauer\nmarch\tm\xc3\xa4rz\nhail\thail\n"));

    lib->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 20000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
}

QTEST_MAIN(tst_translatorplugin)
#include "tst_translatorplugin.moc"
