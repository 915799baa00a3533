// A crash inside the dynamic loader or a quit by signal ends the program:
// the layout the user had not saved is kept beside its file, and the next
// start names it and offers to open it until the user has answered. Each
// run is a child process of this test with the real window, its crash guard
// and quit signals wired as the program wires them, and a plug-in whose
// static constructor crashes, loaded with the Load button.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLayoutDocument.h"
#include "AppMessageBox.h"
#include "AppPluginItemDelegate.h"
#include "AppState.h"
#include "CrashGuard.h"
#include "MainWindow.h"
#include "PluginInfo.h"
#include "ProcessSignals.h"
#include "QuitSignalWatcher.h"
#include "ui_MainWindow.h"

namespace {

const char* const savedLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<instance>
    <identity name="Screen" id="1"/>
    <instance class="Some/Thing"><identity name="Saved" id="2"/><pos x="3" y="4" z="0"/></instance>
</instance>
)";

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QStringList instanceNames(MainWindow* w)
{
    QStringList out;
    for (AppInstance* inst : w->instanceTree()->allInstances())
        out << inst->objectName();
    return out;
}

bool editFirstInstance(MainWindow* window)
{
    const QList<AppInstance*> all = window->instanceTree()->allInstances();
    if (all.isEmpty())
        return false;
    all.first()->setObjectName(QStringLiteral("Edited"));
    markLayoutModified();
    return true;
}

// Runs until a quit signal ends the event loop, as the program's does.
int untilQuitSignal(QApplication& app, MainWindow* window)
{
    QuitSignalWatcher quitSignals;
    QObject::connect(&quitSignals, &QuitSignalWatcher::quitRequested, &app, &QCoreApplication::quit);
    say(QStringLiteral("waiting"));
    const int result = app.exec();
    setAppHost(nullptr);
    delete window;
    return result;
}

// One run of the window in folder (plug-ins in it, layouts below it):
// "crash" edits the layout and loads the crashing plug-in; "edit" edits it
// and waits for a quit signal; "leave" leaves the start's real box open
// until a quit signal; "offer" opens what the start offers, "offer-save"
// saves it too; "again" only starts. Every box handled is told on stdout.
int child(int argc, char** argv, const QString& mode, const QString& folder)
{
    CrashGuard::install();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    const bool opens = mode.startsWith(QLatin1String("offer"));
    if (mode != QLatin1String("leave")) {
        AppMessageBox::setHandler([opens](const AppMessageBox::Request& r) {
            say(QStringLiteral("box: %1 | %2 | %3").arg(r.title, r.text, r.informativeText).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            return opens && (r.buttons & QMessageBox::Open) ? QMessageBox::Open : QMessageBox::Ok;
        });
    }
    AppState::setFolderOverride(folder, folder + QStringLiteral("/data"));

    auto* window = new MainWindow;
    window->trayDisabled = true;
    setAppHost(window);
    CrashGuard::setLoaderCrashEnd([window](const QString& library, int sig, bool inLoader) {
        window->endAfterLoaderCrash(library, sig, inLoader);
    });
    window->loadSettings();
    window->runTimer.start(0, window);
    if (!QTest::qWaitFor([window] { return window->runStateValue() == MainWindow::RunRunning; }, 30000)) {
        say(QStringLiteral("not running"));
        return 3;
    }
    say(QStringLiteral("layout: %1 names: %2 modified: %3")
            .arg(window->layoutName(), instanceNames(window).join(QLatin1Char(',')))
            .arg(window->isWindowModified()));
    if (mode == QLatin1String("edit"))
        return editFirstInstance(window) ? untilQuitSignal(app, window) : 4;
    if (mode == QLatin1String("leave")) {
        const auto boxShown = [] {
            const QWidgetList all = QApplication::topLevelWidgets();
            return std::any_of(all.begin(), all.end(), [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); });
        };
        if (!QTest::qWaitFor(boxShown, 30000))
            return 7;
        say(QStringLiteral("box open"));
        return untilQuitSignal(app, window);
    }
    if (mode == QLatin1String("offer-save"))
        say(QStringLiteral("saved: %1").arg(QLatin1String(window->saveLayout() ? "yes" : "no")));
    if (mode == QLatin1String("crash")) {
        // The user's edit, not saved.
        if (!editFirstInstance(window))
            return 4;
        QListWidget* list = window->form()->pluginList;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(AppPluginItemDelegate::LibraryNameRole).toString() == QLatin1String("VX_CtorCrash"))
                list->setCurrentRow(i);
        }
        if (!list->currentItem())
            return 5;
        say(QStringLiteral("loading"));
        window->form()->LoadButton->click();
        // The crash ends the process long before this.
        QTest::qWait(20000);
        say(QStringLiteral("still running"));
        return 6;
    }
    window->term();
    setAppHost(nullptr);
    delete window;
    return 0;
}

} // namespace

class tst_KeptLayout : public QObject
{
    Q_OBJECT

private slots:
    void keptAfterLoaderCrash();
    void keptAtQuitBySignalAndOfferedUntilAnswered();
    void recoveryNeverTakesAFileThere();

private:
    QByteArray run(const QString& mode, QProcess& process);
    // A run that waits for a quit signal: sent once the child says ready.
    QByteArray runUntilSignal(const QString& mode, const QByteArray& ready, QProcess& process);
    bool setUpFolder(bool withPlugin);

    QTemporaryDir home;
    QString folder;
};

QByteArray tst_KeptLayout::run(const QString& mode, QProcess& process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, folder});
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return process.readAllStandardOutput();
}

QByteArray tst_KeptLayout::runUntilSignal(const QString& mode, const QByteArray& ready, QProcess& process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, folder});
    QByteArray out;
    if (process.waitForStarted(10000)) {
        QElapsedTimer clock;
        clock.start();
        while (process.state() == QProcess::Running && clock.elapsed() < 60000
               && !((out += process.readAllStandardOutput()).contains(ready + "\nwaiting")
                    && processsignals::catchesSignal(process.processId(), SIGTERM)))
            process.waitForReadyRead(50);
        if (process.state() == QProcess::Running)
            ::kill(pid_t(process.processId()), SIGTERM);
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return out + process.readAllStandardOutput();
}

// A fresh home with the user's layout mine.xml, named in the settings.
bool tst_KeptLayout::setUpFolder(bool withPlugin)
{
    if (!home.isValid())
        return false;
    folder = home.path() + QStringLiteral("/bin");
    const QString layouts = folder + QStringLiteral("/layouts");
    QDir(home.path()).removeRecursively();
    if (!QDir().mkpath(layouts))
        return false;
    const QString plugin = folder + QStringLiteral("/VX_CtorCrash.so");
    if (withPlugin && !QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/loader/VX_CtorCrash.so"), plugin))
        return false;
    QFile f(layouts + QStringLiteral("/mine.xml"));
    if (!f.open(QIODevice::WriteOnly) || f.write(savedLayout) != qint64(qstrlen(savedLayout)))
        return false;
    f.close();
    // The child's settings, written here: listed, trusted, not started by itself.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + QStringLiteral("/config"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    if (withPlugin) {
        PluginInfo info;
        if (!info.read(QFileInfo(plugin)).isEmpty())
            return false;
        info.setTrusted(true);
        info.setEnabled(false);
    }
    QSettings s;
    s.setValue(QStringLiteral("dontShowWelcome"), true);
    s.setValue(QStringLiteral("layoutPath"), layouts);
    s.setValue(QStringLiteral("layoutName"), QStringLiteral("mine.xml"));
    s.sync();
    return s.status() == QSettings::NoError;
}

void tst_KeptLayout::keptAfterLoaderCrash()
{
    QVERIFY(setUpFolder(true));
    const QString layouts = folder + QStringLiteral("/layouts");
    const QString mine = layouts + QStringLiteral("/mine.xml");
    const QString conf = home.path() + QStringLiteral("/config/Quellmark/Vistrum.conf");

    QProcess crash;
    const QByteArray crashOut = run(QStringLiteral("crash"), crash);
    const QString crashErr = QString::fromLocal8Bit(crash.readAllStandardError());
    const QString crashAll = QString::fromUtf8(crashOut) + crashErr;
    QVERIFY2(crashOut.contains("layout: mine.xml names: Saved modified: 0"), qPrintable(crashAll));
    QVERIFY2(crashOut.contains("loading") && !crashOut.contains("still running"), qPrintable(crashAll));
    QCOMPARE(crash.exitStatus(), QProcess::NormalExit);
    QCOMPARE(crash.exitCode(), EXIT_FAILURE);
    QVERIFY2(crashErr.contains(QStringLiteral("\"VX_CtorCrash\" crashed inside the dynamic loader")), qPrintable(crashAll));

    // The edit is in the kept file; the user's own file is as saved.
    const QString kept = layouts + QStringLiteral("/mine-recovered.xml");
    QFile keptFile(kept);
    QVERIFY2(keptFile.open(QIODevice::ReadOnly), qPrintable(crashAll));
    const QByteArray keptText = keptFile.readAll();
    QVERIFY2(keptText.contains("name=\"Edited\"") && !keptText.contains("name=\"Saved\""), keptText.constData());
    QFile mineFile(mine);
    QVERIFY(mineFile.open(QIODevice::ReadOnly));
    QCOMPARE(mineFile.readAll(), QByteArray(savedLayout));
    QVERIFY2(crashErr.contains(QStringLiteral("the unsaved layout is kept in \"%1\"").arg(kept)), qPrintable(crashErr));
    {
        QSettings saved(conf, QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("recoveredLayout")).toString(), kept);
    }

    // The next start names the file and, answered, opens it: the edit is back.
    QProcess offer;
    const QByteArray offerOut = run(QStringLiteral("offer"), offer);
    const QString offerAll = QString::fromUtf8(offerOut) + QString::fromLocal8Bit(offer.readAllStandardError());
    QCOMPARE(offer.exitCode(), 0);
    QVERIFY2(offerOut.contains(QStringLiteral("box: Layout kept | Vistrum had to end with unsaved changes to its "
                                              "layout. They were kept in %1 | Do you want to open it now?")
                                   .arg(kept)
                                   .toUtf8()),
             qPrintable(offerAll));
    QVERIFY2(offerOut.contains("layout: mine-recovered.xml names: Edited modified: 0"), qPrintable(offerAll));
    {
        QSettings saved(conf, QSettings::IniFormat);
        QVERIFY(!saved.contains(QStringLiteral("recoveredLayout")));
        // Open for this run only: the next start is the user's layout again.
        QCOMPARE(saved.value(QStringLiteral("layoutName")).toString(), QStringLiteral("mine.xml"));
    }

    // Offered once.
    QProcess again;
    const QByteArray againOut = run(QStringLiteral("again"), again);
    QCOMPARE(again.exitCode(), 0);
    QVERIFY2(againOut.contains("layout: mine.xml names: Saved modified: 0"), againOut.constData());
    QVERIFY2(!againOut.contains("box:"), againOut.constData());
    QVERIFY(QFile::exists(kept));
}

// SIGTERM with a modified layout keeps it as the loader crash does; a start
// whose offer is left open keeps the offer; saving the opened copy makes it
// the layout the next start opens.
void tst_KeptLayout::keptAtQuitBySignalAndOfferedUntilAnswered()
{
    QVERIFY(setUpFolder(false));
    const QString layouts = folder + QStringLiteral("/layouts");
    const QString kept = layouts + QStringLiteral("/mine-recovered.xml");
    const QString conf = home.path() + QStringLiteral("/config/Quellmark/Vistrum.conf");
    const auto keyNow = [&] { return QSettings(conf, QSettings::IniFormat).value(QStringLiteral("recoveredLayout")).toString(); };

    QProcess edit;
    const QByteArray editOut = runUntilSignal(QStringLiteral("edit"), "layout: mine.xml names: Saved modified: 0", edit);
    const QString editErr = QString::fromLocal8Bit(edit.readAllStandardError());
    QCOMPARE(edit.exitStatus(), QProcess::NormalExit);
    QVERIFY2(edit.exitCode() == 0, qPrintable(QString::fromUtf8(editOut) + editErr));
    QFile keptFile(kept);
    QVERIFY2(keptFile.open(QIODevice::ReadOnly), qPrintable(QString::fromUtf8(editOut) + editErr));
    QVERIFY(keptFile.readAll().contains("name=\"Edited\""));
    QFile mineFile(layouts + QStringLiteral("/mine.xml"));
    QVERIFY(mineFile.open(QIODevice::ReadOnly));
    QCOMPARE(mineFile.readAll(), QByteArray(savedLayout));
    QCOMPARE(keyNow(), kept);

    // The box is open when the quit comes: nobody answered it.
    QProcess leave;
    const QByteArray leaveOut = runUntilSignal(QStringLiteral("leave"), "box open", leave);
    QVERIFY2(leave.exitCode() == 0 && leaveOut.contains("box open"),
             qPrintable(QString::fromUtf8(leaveOut) + QString::fromLocal8Bit(leave.readAllStandardError())));
    QCOMPARE(keyNow(), kept);

    QProcess save;
    const QByteArray saveOut = run(QStringLiteral("offer-save"), save);
    const QString saveAll = QString::fromUtf8(saveOut) + QString::fromLocal8Bit(save.readAllStandardError());
    QCOMPARE(save.exitCode(), 0);
    QVERIFY2(saveOut.contains("box: Layout kept"), qPrintable(saveAll));
    QVERIFY2(saveOut.contains("layout: mine-recovered.xml names: Edited modified: 0\nsaved: yes"), qPrintable(saveAll));
    QCOMPARE(keyNow(), QString());

    QProcess again;
    const QByteArray againOut = run(QStringLiteral("again"), again);
    QCOMPARE(again.exitCode(), 0);
    QVERIFY2(againOut.contains("layout: mine-recovered.xml names: Edited modified: 0"), againOut.constData());
    QVERIFY2(!againOut.contains("box:"), againOut.constData());
}

// A file already under the kept name (the user's, or a layout kept at an
// earlier end) is never written over: the next free name is taken.
void tst_KeptLayout::recoveryNeverTakesAFileThere()
{
    QTemporaryDir folder;
    AppLayoutDocument doc;
    doc.setFolder(folder.path());
    doc.setName(QStringLiteral("mine.xml"));
    QCOMPARE(doc.recoveryPath(), folder.filePath(QStringLiteral("mine-recovered.xml")));
    for (const char* name : {"mine-recovered.xml", "mine-recovered-2.xml"}) {
        QFile taken(folder.filePath(QLatin1String(name)));
        QVERIFY(taken.open(QIODevice::WriteOnly));
    }
    // A link to nothing is a name taken too.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("elsewhere.xml")),
                        folder.filePath(QStringLiteral("mine-recovered-3.xml"))));
    QCOMPARE(doc.recoveryPath(), folder.filePath(QStringLiteral("mine-recovered-4.xml")));
}

int main(int argc, char** argv)
{
    for (int i = 1; i + 2 < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return child(argc, argv, QString::fromLatin1(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
    }
    QApplication app(argc, argv);
    tst_KeptLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keptlayout.moc"
