// An update of a running plug-in, in a process of its own: which image
// glibc keeps after an unload depends on what the process loaded before
// (the first object to define a GNU unique symbol keeps it for good).
#include <QApplication>
#include <QListWidget>
#include <QtTest>

#include "AppPluginItemDelegate.h"
#include "MessageCapture.h"
#include "RunningImage.h"
#include "UniqueSymbols.h"
#include "WebUpdateFixture.h"
#include "ui_MainWindow.h"

class tst_UpdateImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void updateRunsWhatIsMapped_data();
    void updateRunsWhatIsMapped();

private:
    void waitForUpdateEnd(const MessageLog& log, const QString& id);
    void announce(const QByteArray& entries);

    TestCertificate cert;
    std::unique_ptr<WebUpdateFixture> fx;
};

void tst_UpdateImage::initTestCase()
{
    setUpWebTestApp();
    cert = TestCertificate::make();
    QVERIFY(!cert.key.isNull());
    cert.trust();
}

void tst_UpdateImage::cleanup()
{
    if (fx)
        fx->tearDown();
    fx.reset();
}

void tst_UpdateImage::waitForUpdateEnd(const MessageLog& log, const QString& id)
{
    const QString started = QStringLiteral("Update of \"%1\" started").arg(id);
    const QString ended = QStringLiteral("Update of \"%1\" ended").arg(id);
    if (log.count(started) > 0)
        QTRY_COMPARE_WITH_TIMEOUT(log.count(ended), log.count(started), 30000);
}

void tst_UpdateImage::announce(const QByteArray& entries)
{
    AppVersionCache& cache = fx->window->versionCache();
    QCOMPARE(cache.parseFeed(fx->feedUrl(), fx->feed(entries)), QString());
}

void tst_UpdateImage::updateRunsWhatIsMapped_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("keepsOld");
    // Built with g++'s defaults it has GNU unique symbols: glibc never unmaps it.
    QTest::newRow("VX_WebTest, kept mapped") << "VX_WebTest" << "WebTest" << true;
    QTest::newRow("shipped VX_Logic, unmapped") << "VX_Logic" << "Logic" << false;
}

// The update of a running plug-in goes on as soon as its thread is
// released, and the library runs (and shows) what its start mapped: the
// new file, or the old image glibc kept, with the new file left for the
// next start of the program.
void tst_UpdateImage::updateRunsWhatIsMapped()
{
    QFETCH(QString, library);
    QFETCH(QString, id);
    QFETCH(bool, keepsOld);
    if (keepsOld)
        qputenv("VXW_GNU_UNIQUE", "1");
    auto plain = qScopeGuard([] { qunsetenv("VXW_GNU_UNIQUE"); });
    fx.reset(new WebUpdateFixture);
    const QString path = fx->pluginDir.filePath(library + QStringLiteral(".so"));
    QByteArray newFile = readAll(webTestPlugin(QStringLiteral("v2")));
    if (library == QLatin1String("VX_Logic")) {
        writeAll(path, readAll(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
        newFile = readAll(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/logicnext/VX_Logic.so"));
    }
    QVERIFY(!newFile.isEmpty());
    if (keepsOld && !definesUniqueSymbol(webTestPlugin(QStringLiteral("v1"))))
        QSKIP("This compiler makes no GNU unique symbol (only g++ does): glibc unmaps the plug-in");
    if (!keepsOld)
        QVERIFY(!definesUniqueSymbol(path) && !definesUniqueSymbol(QStringLiteral(VX_TEST_PLUGIN_DIR "/webupdate/logicnext/VX_Logic.so")));
    QVERIFY(fx->setUp(cert, false));
    QSettings().setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
    fx->window->versionCache().add(QStringLiteral("Vistrum"), fx->feedUrl(), AppVersionCache::arch());
    fx->window->runTimer.start(0, fx->window.get());
    QTRY_COMPARE_WITH_TIMEOUT(fx->window->runStateValue(), int(MainWindow::RunRunning), 30000);
    AppLibrary* lib = AppLibrary::fromId(library);
    QVERIFY(lib);
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
    const int oldRevision = lib->pluginInfo.revision();
    const QString oldVersion = lib->pluginInfo.version();
    const int next = oldRevision + 1;
    const QByteArray zipName = id.toLatin1() + '-' + QByteArray::number(next) + ".zip";
    fx->servePackage(makeZip({{(library + QStringLiteral(".so")).toLatin1(), newFile, false}}), "/p/" + zipName,
                     zipName);
    announce("<f id=\"" + id.toLatin1() + "\" r=\"" + QByteArray::number(next) + "\"/>");

    // The update goes on at the old thread's release, not at a later timer:
    // the new file is in place by the first turn of the loop after it.
    bool released = false;
    bool replacedAtRelease = false;
    QObject scope;
    connect(lib, &AppLibrary::released, &scope, [&] {
        if (released)
            return;
        released = true;
        QTimer::singleShot(0, &scope, [&] { replacedAtRelease = readAll(path) == newFile; });
    });
    MessageLog log;
    fx->window->webUpdatePlugin(id);
    QTRY_VERIFY_WITH_TIMEOUT(released, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Running, 30000);
    waitForUpdateEnd(log, id);
    QVERIFY(replacedAtRelease);
    QCOMPARE(log.count(QStringLiteral("did not end within")), 0);
    QCOMPARE(log.count(QStringLiteral("Updated \"%1\" to revision %2").arg(library).arg(next)), 1);
    QCOMPARE(log.count(QStringLiteral("Won't")), 0);

    // The new file is in place either way, the old one kept beside it.
    QCOMPARE(readAll(path), newFile);
    QCOMPARE(lib->pluginInfo.revision(), next);
    QVERIFY(QFile::exists(path + QStringLiteral(".orig")));
    // What runs, judged by the image's own description.
    const int runs = keepsOld ? oldRevision : next;
    const QByteArray described = "<id>" + id.toLatin1() + "</id><rev>";
    QVERIFY(runningImageHolds(lib, described + QByteArray::number(runs) + "</rev>"));
    QVERIFY(!runningImageHolds(lib, described + QByteArray::number(keepsOld ? next : oldRevision) + "</rev>"));

    QListWidget* list = fx->window->form()->pluginList;
    const QString restartText = QStringLiteral("the program must be restarted to run revision %1").arg(next);
    if (keepsOld) {
        QCOMPARE(log.count(QStringLiteral("\"%1\" keeps running revision %2: the program must be restarted to run "
                                          "revision %3")
                               .arg(library)
                               .arg(oldRevision)
                               .arg(next)),
                 1);
        QCOMPARE(lib->runningInfo().revision(), oldRevision);
        QCOMPARE(lib->error(), restartText);
    } else {
        QCOMPARE(log.count(QStringLiteral("keeps running")), 0);
        QCOMPARE(lib->runningInfo().revision(), next);
        QCOMPARE(lib->error(), QString());
    }
    // The row shows what runs.
    QTRY_VERIFY_WITH_TIMEOUT(row(list, id), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(row(list, id)->data(AppPluginItemDelegate::RevisionRole).toInt(),
                              keepsOld ? oldRevision : next, 5000);
    QCOMPARE(row(list, id)->data(AppPluginItemDelegate::ErrorRole).toString(), keepsOld ? restartText : QString());
    if (keepsOld)
        QCOMPARE(row(list, id)->data(AppPluginItemDelegate::VersionRole).toString(), oldVersion);
}

QTEST_MAIN(tst_UpdateImage)
#include "tst_updateimage.moc"
