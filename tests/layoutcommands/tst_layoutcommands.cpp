// The main window's layout commands: loading with its fallback folder,
// opening, saving, Save As, New, Reload, Clean layout and the save
// question, with the message boxes and file dialogs answered by the test.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QCheckBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include <QPlainTextEdit>
#include <QTextBlock>

#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "AppDebugDialog.h"
#include "DialogCapture.h"
#include "VX_Logger.h"
#include "LayoutRig.h"
#include "ui_MainWindow.h"

using namespace layoutrig;

namespace {

// The name is put in as it stands, without XML escaping, so callers may pass only names free of
// markup characters. The root has id 1 and is not counted by names(). The one child has id 2.
QByteArray layoutText(const QString& childName)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n"
                          "<identity name=\"Screen\" id=\"1\"/>\n"
                          "<instance class=\"Some/Thing\"><identity name=\"%1\" id=\"2\"/>"
                          "<pos x=\"3\" y=\"4\" z=\"0\"/></instance>\n</instance>\n")
        .arg(childName)
        .toUtf8();
}

// Missing parent folders are made on the way. WriteOnly alone empties a file already there, so
// what was in it does not show through behind a shorter text.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives an empty array for a file that cannot be opened. A check that some text is absent would
// therefore pass for a missing file, so pair it with a check for text that must be there.
QByteArray readFileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The base class stands in for the user: boxes and dialogs record the requests made, answers holds
// the buttons to press, and chosenFile is the path a file dialog returns, with an empty one
// meaning cancel. Tests set the answers before they trigger the command, because the command runs
// to its end inside the trigger.
class tst_layoutcommands : public QObject, private DialogCapture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpLoadsShippedDefault();
    void shippedDefaultWithLogicPlugin();
    void fallbackToDataLayouts();
    void missingEverywhere();
    void sameFolderNoFallback();
    void titleAndSuffix_data();
    void titleAndSuffix();
    void openRemembersOnlyOtherLayouts();
    void saveAs_data();
    void saveAs();
    void failedSaveKeepsMark();
    void failedWriteNamesItsCause_data();
    void failedWriteNamesItsCause();
    void savesKeepTheUsersFiles();
    void promptAnswers_data();
    void promptAnswers();
    void promptAfterFailedSave();
    void newThenSave();
    void newLayoutIsNotModified();
    void openDialog();
    void cleanLayout();
    void defaultNamesAreNotReused_data();
    void defaultNamesAreNotReused();
    void failuresShownAreLogged_data();
    void failuresShownAreLogged();
    void loadLogInFileAndPane_data();
    void loadLogInFileAndPane();
    void clearedLayoutsMemoryIsReusedThenGivenBack();
    void clearWhileSettingUp();
    void busyCursorWhileWorking_data();
    void busyCursorWhileWorking();

private:
    QStringList names() const;
    // Save As to the given file, answered by the test.
    void saveAs(const QString& filePath);
    QString dataDir() const { return data->path() + QLatin1Char('/'); }

    // The folders are declared before the rig, so they are destroyed after it and the window does
    // not lose its files while it still exists.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<QTemporaryDir> plugins;
    std::unique_ptr<Rig> rig;
};

void tst_layoutcommands::init()
{
    data.reset(new QTemporaryDir);
    plugins.reset(new QTemporaryDir);
    // Cleared before the window is made, so that neither its start nor a later check meets a
    // layout remembered by the test before.
    QSettings().clear();
    installDialogSeams();
    rig.reset(new Rig(data->path(), plugins->path()));
}

void tst_layoutcommands::cleanup()
{
    // The window goes while the dialog seams are still in place: a box raised during its end is
    // then still answered by the test and cannot wait for a user.
    rig.reset();
    removeDialogSeams();
}

void tst_layoutcommands::saveAs(const QString& filePath)
{
    chosenFile = filePath;
    rig->window->form()->actionSave_As->trigger();
    // Emptied again so that the next file dialog counts as cancelled unless the test names a file.
    // newThenSave and others count on this to see that a command asked and then wrote nothing.
    chosenFile.clear();
}

// Names come in the order of the tree's allInstances(), without the root, and comparisons with a
// list depend on that order too. An empty list means an empty layout.
QStringList tst_layoutcommands::names() const
{
    QStringList out;
    for (AppInstance* inst : rig->tree()->allInstances())
        out << inst->objectName();
    return out;
}

namespace {

// The second field of statm is the number of resident pages, taken here as 4096 bytes each: 25600
// pages give 100 MB. When the file cannot be read or is too short the result is 0.
double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() < 2 ? 0 : fields.at(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

// Builds a chain in which each box's x refers to the box before it and the first one's to the
// root. Box i has id i + 2, so i = 5 has id 7 and refers to id 6. The x position starts again
// after 300 boxes, while z goes on counting.
QByteArray logicBoxes(int count)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"G19\" id=\"1\"/>\n";
    for (int i = 0; i < count; ++i) {
        out += QStringLiteral("<instance class=\"VX_Logic/LogicBox\"><identity name=\"Logic Box [%1]\" id=\"%2\"/>"
                              "<pos x=\"%3\" y=\"0\" z=\"%1\"/><x_ref id=\"%4\" align=\"0\" ref_align=\"0\"/>"
                              "<y_ref id=\"1\" align=\"0\" ref_align=\"0\"/></instance>\n")
                   .arg(i)
                   .arg(i + 2)
                   .arg(i % 300)
                   .arg(i == 0 ? 1 : i + 1)
                   .toUtf8();
    }
    return out + "</instance>\n";
}

} // namespace

void tst_layoutcommands::startUpLoadsShippedDefault()
{
    const QString shipped = QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default/g19-default.xml");
    QVERIFY(QFile::exists(shipped));
    MainWindow* w = rig->window.get();
    QCOMPARE(w->layoutPath(), w->defaultLayoutPath());
    QCOMPARE(w->layoutPath(), dataDir() + QStringLiteral("layouts/g19-default/"));
    QCOMPARE(w->layoutName(), QStringLiteral("g19-default.xml"));
    const QString userCopy = w->layoutPath() + w->layoutName();
    // The copy has to be in place before the run steps below, since the load happens in one of
    // them. QFile::copy makes no folders, so this also needs the default layout folder to exist by
    // now.
    QVERIFY(QFile::copy(shipped, userCopy));

    QSignalSpy changed(w, &MainWindow::layoutChanged);
    // Steps the window's own start by hand up to the welcome state. The comparison relies on the
    // run states being numbered in the order they are passed through.
    while (w->runStateValue() < MainWindow::RunWelcome)
        runStep(*w);
    // Exactly one signal: the start loads the layout once, and from the default folder and not
    // from a fallback.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), w->defaultLayoutPath());
    QCOMPARE(changed.first().at(1).toString(), QStringLiteral("g19-default.xml"));
    QVERIFY(boxes.isEmpty());
    const QList<AppInstance*> all = rig->tree()->allInstances();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first()->classId, QStringLiteral("VX_Logic/LogicBox"));
    QCOMPARE(w->windowTitle(), QStringLiteral("g19-default[*] - Vistrum"));
    QVERIFY(!w->isWindowModified());

    // Shut down in order: the HID thread and the rest end properly.
    w->form()->actionExit->trigger();
    // Exit only begins the shutdown; the remaining states are stepped through here until the last
    // one is reached.
    while (w->runStateValue() != MainWindow::RunQuit)
        runStep(*w);
    // Nothing rewrote the user's layout.
    QFile copy(userCopy);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QFile original(shipped);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
}

void tst_layoutcommands::shippedDefaultWithLogicPlugin()
{
    // The real Logic plug-in from the program folder, on its own thread.
    rig.reset();
    // The first rig is dropped in a statement of its own. With only reset(new Rig) the second
    // window would be built while the first still existed, because the argument is evaluated
    // before the old object is deleted.
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    MainWindow* w = rig->window.get();
    QVERIFY(QFile::copy(QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default/g19-default.xml"),
                        w->layoutPath() + w->layoutName()));
    QVERIFY(w->loadLayout());
    const QList<AppInstance*> all = rig->tree()->allInstances();
    QCOMPARE(all.size(), 1);
    // With the plug-in running, a loaded instance belongs to its library object. This tells it
    // apart from an instance whose class nobody provides.
    QCOMPARE(all.first()->parent(), rig->library);
    QCOMPARE(all.first()->objectName(), QStringLiteral("Logic Box [1]"));
    // The instance exists as soon as loadLayout() returns, but its setup goes on with the
    // plug-in's thread, so the test waits for that to finish before the rig is torn down.
    QVERIFY(settle(rig->tree()));
}

void tst_layoutcommands::fallbackToDataLayouts()
{
    MainWindow* w = rig->window.get();
    QVERIFY(writeFile(dataDir() + QStringLiteral("layouts/my.layout.xml"), layoutText(QStringLiteral("Found"))));
    // The folder does not exist, and that is what sends the load to the data folder's layouts.
    // sameFolderNoFallback covers a folder that is there but lacks the file.
    w->setLayoutPath(dataDir() + QStringLiteral("gone"));
    w->setLayoutName(QStringLiteral("my.layout.xml"));
    // Made before the load, since it can only count messages that come while it exists.
    Messages log;
    QVERIFY(w->loadLayout());
    QCOMPARE(log.count(QStringLiteral("doesn't exist, trying default layout directory")), 1);
    // After the fallback the window's path is the folder where the file was found, so a later Save
    // goes there and not to the folder that is gone.
    QCOMPARE(w->layoutPath(), dataDir() + QStringLiteral("layouts"));
    QCOMPARE(names(), QStringList{QStringLiteral("Found")});
    // The title keeps only what stands before the first dot: "my.layout.xml" gives "my", not
    // "my.layout".
    QCOMPARE(w->windowTitle(), QStringLiteral("my[*] - Vistrum"));
    QCOMPARE(w->appState()->layoutFile(), QStringLiteral("my.layout.xml"));
    // The application state holds the folder with a slash at its end, while layoutPath() above has
    // none. Compare each with its own form.
    QCOMPARE(w->appState()->dirLayout(), dataDir() + QStringLiteral("layouts/"));
    QVERIFY(boxes.isEmpty());
}

void tst_layoutcommands::missingEverywhere()
{
    MainWindow* w = rig->window.get();
    // Something that can be lost: when no file is found at all the present layout has to stay,
    // with its title and without a layoutChanged signal. A file that is found but cannot be read
    // is another case, since it empties the tree and leaves the window unnamed.
    rig->add(rig->root(), QStringLiteral("Keep/Me"));
    w->setWindowTitle(QStringLiteral("before[*] - Vistrum"));
    w->setLayoutPath(dataDir() + QStringLiteral("gone"));
    w->setLayoutName(QStringLiteral("nowhere.xml"));
    QSignalSpy changed(w, &MainWindow::layoutChanged);
    Messages log;
    QVERIFY(!w->loadLayout());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    // The path named is that of the last place tried, the data folder's layouts, although "gone"
    // was the folder set.
    QVERIFY2(boxes.first().text.startsWith(
                 QStringLiteral("Failed to open layout '%1'\n").arg(dataDir() + QStringLiteral("layouts/nowhere.xml"))),
             qPrintable(boxes.first().text));
    QCOMPARE(log.count(QStringLiteral("can't load from")), 1);
    QCOMPARE(names().size(), 1);
    QCOMPARE(w->windowTitle(), QStringLiteral("before[*] - Vistrum"));
    QCOMPARE(changed.count(), 0);
}

void tst_layoutcommands::sameFolderNoFallback()
{
    MainWindow* w = rig->window.get();
    const QString folder = dataDir() + QStringLiteral("mine");
    QVERIFY(writeFile(folder + QStringLiteral("/a.xml"), layoutText(QStringLiteral("A"))));
    // A file of the wanted name lies in the fallback folder on purpose. The load must still fail,
    // because the folder the user works in exists and another file of the same name is not the one
    // asked for.
    QVERIFY(writeFile(dataDir() + QStringLiteral("layouts/b.xml"), layoutText(QStringLiteral("B"))));
    w->openLayout(folder + QStringLiteral("/a.xml"));
    QCOMPARE(names(), QStringList{QStringLiteral("A")});
    w->setLayoutName(QStringLiteral("b.xml"));
    QVERIFY(!w->loadLayout());
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().text.startsWith(QStringLiteral("Failed to open layout '%1/b.xml'").arg(folder)));
    // The failed open came before anything was cleared, so layout A is still loaded.
    QCOMPARE(names(), QStringList{QStringLiteral("A")});
}

void tst_layoutcommands::titleAndSuffix_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("title");
    // The title is cut at the first dot, not at the last, so the middle part of the name goes as
    // well.
    QTest::newRow("several dots") << "my.layout.xml" << true << "my[*] - Vistrum";
    QTest::newRow("capital suffix") << "UPPER.XML" << true << "UPPER[*] - Vistrum";
    // A layout that failed to load is unnamed, so that no Save writes over the file.
    QTest::newRow("other suffix") << "notes.txt" << false << "unnamed[*] - Vistrum";
}

void tst_layoutcommands::titleAndSuffix()
{
    QFETCH(QString, file);
    QFETCH(bool, loads);
    QFETCH(QString, title);
    MainWindow* w = rig->window.get();
    const QString folder = dataDir() + QStringLiteral("elsewhere");
    QVERIFY(writeFile(folder + QLatin1Char('/') + file, layoutText(QStringLiteral("Child"))));
    // An instance from before the load. It must be gone in each row: replaced by the file's child
    // when the load works, and cleared away when the file is there but refused.
    rig->add(rig->root(), QStringLiteral("Old/One"));
    QSignalSpy changed(w, &MainWindow::layoutChanged);
    w->openLayout(folder + QLatin1Char('/') + file);
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(names(), loads ? QStringList{QStringLiteral("Child")} : QStringList());
    // The signal comes for a refused file too and carries the folder and name that were asked for,
    // although the window itself is unnamed by then.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), folder + QLatin1Char('/'));
    QCOMPARE(changed.first().at(1).toString(), file);
    // Only a layout that did load is remembered for the next start.
    QCOMPARE(QSettings().contains(QStringLiteral("layoutName")), loads);
    if (!loads) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("Failed to load layout '%1/%2'\nnot an XML layout file").arg(folder, file));
    }
}

void tst_layoutcommands::openRemembersOnlyOtherLayouts()
{
    MainWindow* w = rig->window.get();
    QVERIFY(writeFile(w->defaultLayoutPath() + QStringLiteral("g19-default.xml"), layoutText(QStringLiteral("D"))));
    QVERIFY(writeFile(w->defaultLayoutPath() + QStringLiteral("other.xml"), layoutText(QStringLiteral("O"))));
    QVERIFY(writeFile(dataDir() + QStringLiteral("x/g19-default.xml"), layoutText(QStringLiteral("X"))));

    // Values planted so that the first open has something to remove. Without them the checks below
    // would also pass if the keys were simply never written.
    QSettings().setValue(QStringLiteral("layoutPath"), QStringLiteral("stale"));
    QSettings().setValue(QStringLiteral("layoutName"), QStringLiteral("stale.xml"));
    w->openLayout(w->defaultLayoutPath() + QStringLiteral("g19-default.xml"));
    QVERIFY(!QSettings().contains(QStringLiteral("layoutPath")));
    QVERIFY(!QSettings().contains(QStringLiteral("layoutName")));

    // Folder and name are remembered separately, and each only where it differs from the default.
    // Here the folder is the default one, so only the name is stored.
    w->openLayout(w->defaultLayoutPath() + QStringLiteral("other.xml"));
    QVERIFY(!QSettings().contains(QStringLiteral("layoutPath")));
    QCOMPARE(QSettings().value(QStringLiteral("layoutName")).toString(), QStringLiteral("other.xml"));

    // The opposite case: another folder with the default file name. The path is stored, and the
    // name stored by the open before has to go, or the next start would look for other.xml in
    // folder x.
    w->openLayout(dataDir() + QStringLiteral("x/g19-default.xml"));
    QCOMPARE(QSettings().value(QStringLiteral("layoutPath")).toString(), dataDir() + QStringLiteral("x"));
    QVERIFY(!QSettings().contains(QStringLiteral("layoutName")));
    QCOMPARE(names(), QStringList{QStringLiteral("X")});
}

void tst_layoutcommands::saveAs_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no suffix") << "mylayout" << "mylayout.xml";
    // The suffix is added only where the name has none. One that the user typed is kept, even
    // though a file with it cannot be loaded again.
    QTest::newRow("other suffix") << "mylayout.txt" << "mylayout.txt";
}

void tst_layoutcommands::saveAs()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    MainWindow* w = rig->window.get();
    rig->add(rig->root(), QStringLiteral("Some/Thing"))->setObjectName(QStringLiteral("Saved"));
    w->setWindowModified(true);
    const QString folder = dataDir() + QStringLiteral("saves");
    QDir().mkpath(folder);
    chosenFile = folder + QLatin1Char('/') + chosen;
    QSignalSpy saved(w, &MainWindow::layoutSaved);
    w->form()->actionSave_As->trigger();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().mode, AppFileDialog::Save);
    QCOMPARE(dialogs.first().caption, QStringLiteral("Save layout as..."));
    QCOMPARE(dialogs.first().filter, QStringLiteral("Vistrum XML layout (*.xml)"));
    QVERIFY(QFile::exists(folder + QLatin1Char('/') + written));
    QCOMPARE(w->layoutName(), written);
    // The path comes back without a slash at its end, and the layoutSaved signal carries the same
    // form.
    QCOMPARE(w->layoutPath(), folder);
    QVERIFY(!w->isWindowModified());
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(0).toString(), folder);
    QCOMPARE(saved.first().at(1).toString(), written);

    // Emptied first, so that the names found after the load can only have come from the file. For
    // "mylayout.txt" the save works but the load is refused because of the suffix.
    w->clearLayout();
    QCOMPARE(w->loadLayout(), written.endsWith(QLatin1String(".xml")));
    if (written.endsWith(QLatin1String(".xml")))
        QCOMPARE(names(), QStringList{QStringLiteral("Saved")});
}

void tst_layoutcommands::failedSaveKeepsMark()
{
    MainWindow* w = rig->window.get();
    // An ordinary file stands where the save needs a folder, so the folder cannot be made. Unlike
    // missing write permission, this also stops a test that runs as root.
    QVERIFY(writeFile(dataDir() + QStringLiteral("plain"), "not a folder"));
    w->setWindowModified(true);
    QSignalSpy saved(w, &MainWindow::layoutSaved);
    Messages log;
    saveAs(dataDir() + QStringLiteral("plain/sub/cannot.xml"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(log.count(QStringLiteral("can't save layout")), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Save failed"));
    QVERIFY(boxes.first().text.startsWith(QStringLiteral("Failed to save cannot.xml:\n")));
    // The layout still differs from what is on disk, so the mark has to stay. Without it the next
    // New or Open would drop the changes without a question.
    QVERIFY(w->isWindowModified());
    QCOMPARE(saved.count(), 0);
    // The name chosen is taken over before the write is tried, so the title shows it although no
    // file was made.
    QCOMPARE(w->windowTitle(), QStringLiteral("cannot[*] - Vistrum"));

    // Into a folder that can be written, the same layout saves.
    const QString good = dataDir() + QStringLiteral("good.xml");
    QVERIFY(writeFile(good, layoutText(QStringLiteral("Kept"))));
    w->openLayout(good);
    w->setWindowModified(true);
    QVERIFY(w->saveLayout());
    QVERIFY(!w->isWindowModified());
}

void tst_layoutcommands::failedWriteNamesItsCause_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("cause");
    // The causes are the system's own texts for the two errors and have to appear in the box word
    // for word.
    QTest::newRow("full disk") << QStringLiteral("full") << QStringLiteral("No space left on device");
    QTest::newRow("file size limit") << QStringLiteral("limit") << QStringLiteral("File too large");
}

// The write fails part-way: the message names the cause, the old file stays
// as it was, and nothing is left beside it.
void tst_layoutcommands::failedWriteNamesItsCause()
{
    QFETCH(QString, how);
    QFETCH(QString, cause);
    MainWindow* w = rig->window.get();
    // A layout larger than what the write may take.
    QByteArray big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"Screen\" id=\"1\"/>\n";
    // Each child takes at least 111 bytes, so the text is over 33,000 bytes and far above the
    // 4096-byte limit set below.
    for (int i = 0; i < 300; ++i)
        big += QStringLiteral("<instance class=\"Some/Thing\"><identity name=\"A long enough name %1\" id=\"%2\"/>"
                              "<pos x=\"3\" y=\"4\" z=\"0\"/></instance>\n")
                   .arg(i)
                   .arg(i + 2)
                   .toUtf8();
    big += "</instance>\n";
    QVERIFY(writeFile(dataDir() + QStringLiteral("big.xml"), big));
    w->setLayoutPath(dataDir());
    w->setLayoutName(QStringLiteral("big.xml"));
    QVERIFY(w->loadLayout());
    QCOMPARE(rig->tree()->allInstances().size(), 300);

    QTemporaryDir disk;
    const QString folder = disk.path() + QStringLiteral("/");
    bool mounted = false;
    if (how == QLatin1String("full")) {
        // A separate small disk can be filled without touching the machine's own. Mounting needs
        // privileges, so without them the row is skipped and does not count as failed.
        mounted = ::mount("tmpfs", qPrintable(disk.path()), "tmpfs", 0, "size=256k") == 0;
        if (!mounted)
            QSKIP("no tmpfs can be mounted here (needs root)");
    }
    // Written while there is still room and before the size limit is set. It is the earlier file
    // that the failing save must leave untouched.
    const QByteArray old = layoutText(QStringLiteral("Old"));
    QVERIFY(writeFile(folder + QStringLiteral("kept.xml"), old));
    if (mounted) {
        // Fill what is left of the small disk.
        QFile filler(folder + QStringLiteral("filler"));
        // Unbuffered, so that each write reaches the disk at once. With a buffer, write() would go
        // on reporting success after the disk was full and the loop would end too late.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    struct rlimit before = {};
    getrlimit(RLIMIT_FSIZE, &before);
    void (*oldHandler)(int) = SIG_DFL;
    if (how == QLatin1String("limit")) {
        // The signal's default action ends the process. Once it is ignored, the write that passes
        // the limit returns an error, and that error is the cause the box has to name.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary
        // process may raise the soft limit again no further than that.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    chosenFile = folder + QStringLiteral("kept.xml");
    // Run under the tight conditions, with the result only noted. A failed check returns from the
    // function at once, so checking here would skip putting the limit back and unmounting the
    // disk.
    const bool saved = w->chooseLayoutName() && w->saveLayout();
    if (how == QLatin1String("limit")) {
        // The limit goes back before the signal handler. The other way round, a write between the
        // two calls could still pass the small limit and end the process.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    }
    QFile kept(folder + QStringLiteral("kept.xml"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray after = kept.readAll();
    kept.close();
    // Hidden files are listed too, so that a temporary file left behind by the broken write shows
    // up. The listing and the old file's bytes are taken now because the disk is unmounted next.
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (mounted)
        ::umount2(qPrintable(disk.path()), MNT_DETACH);

    QVERIFY(!saved);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().title, QStringLiteral("Save failed"));
    QCOMPARE(boxes.first().text, QStringLiteral("Failed to save kept.xml:\n") + cause);
    QCOMPARE(after, old);
    QStringList expected{QStringLiteral("kept.xml")};
    // The filler is the test's own file and exists only in the full-disk row. Apart from it, only
    // the old layout may remain.
    if (mounted)
        expected << QStringLiteral("filler");
    expected.sort();
    QCOMPARE(left, expected);
}

// Files beside the layout whose names look like the layout's are the
// user's: no way of saving removes any of them.
void tst_layoutcommands::savesKeepTheUsersFiles()
{
    MainWindow* w = rig->window.get();
    const QString folder = dataDir() + QStringLiteral("mine/");
    const QStringList others{QStringLiteral("name.xml.backup"), QStringLiteral("name.xml.before"),
                             QStringLiteral("NAME.XML.backup"), QStringLiteral("name.xml.201231"),
                             QStringLiteral("name.xml.bak")};
    for (const QString& name : others)
        QVERIFY(writeFile(folder + name, name.toUtf8()));
    QVERIFY(writeFile(folder + QStringLiteral("name.xml"), layoutText(QStringLiteral("Mine"))));
    // Each file holds its own name as content, so this notices not only a removed file but also
    // one that was overwritten or swapped with another.
    auto allThere = [&] {
        for (const QString& name : others) {
            QFile f(folder + name);
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != name.toUtf8())
                return false;
        }
        return true;
    };
    w->openLayout(folder + QStringLiteral("name.xml"));
    QCOMPARE(names(), QStringList{QStringLiteral("Mine")});
    QSignalSpy saved(w, &MainWindow::layoutSaved);

    w->setWindowModified(true);
    w->form()->actionSave->trigger();
    QCOMPARE(saved.count(), 1);
    QVERIFY(allThere());

    // Save As onto the layout's own file. Together with plain Save, the save from the question and
    // the repeated save below, this covers four ways into the save code.
    saveAs(folder + QStringLiteral("name.xml"));
    QCOMPARE(saved.count(), 2);
    QVERIFY(allThere());

    w->setWindowModified(true);
    answers << QMessageBox::Save;
    w->form()->actionReload->trigger();
    QCOMPARE(saved.count(), 3);
    QCOMPARE(names(), QStringList{QStringLiteral("Mine")});
    QVERIFY(allThere());

    // Set before the dialog is made, so that it is in force when the dialog is built.
    QSettings().setValue(QStringLiteral("windows/main/debug"), true);
    auto* dialog = new AppDebugDialog(w);
    auto* repeat = dialog->findChild<QCheckBox*>(QStringLiteral("stressConstantlySaveLayout"));
    QVERIFY(repeat);
    repeat->click();
    // Three saves were counted so far, so 6 means three more from the repeating one. The macro
    // runs the event loop while it waits, and without that the repeated saves could not happen.
    QTRY_VERIFY(saved.count() >= 6);
    repeat->click();
    delete dialog;
    QVERIFY(allThere());
    QStringList expected = others + QStringList{QStringLiteral("name.xml")};
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    // One box, the question before Reload, and one file dialog, from Save As. None of the other
    // saves asked or complained.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(dialogs.size(), 1);
}

void tst_layoutcommands::promptAnswers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("written");
    QTest::newRow("save") << int(QMessageBox::Save) << false << true;
    QTest::newRow("discard") << int(QMessageBox::Discard) << false << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << true << false;
    // A box closed without a button counts as Cancel: the command stops and nothing is written.
    QTest::newRow("closed") << int(QMessageBox::NoButton) << true << false;
}

void tst_layoutcommands::promptAnswers()
{
    QFETCH(int, answer);
    QFETCH(bool, cancelled);
    QFETCH(bool, written);
    MainWindow* w = rig->window.get();
    const QString asked = dataDir() + QStringLiteral("asked.xml");
    QVERIFY(writeFile(asked, layoutText(QStringLiteral("Asked"))));
    w->openLayout(asked);
    // The file is removed once it is loaded, so whether it exists at the end tells directly
    // whether the answer led to a save.
    QVERIFY(QFile::remove(asked));

    // Without the mark nothing is asked.
    w->setWindowModified(false);
    // promptSave() returns true when the command has to stop. False therefore means "go on", here
    // because there was nothing to ask.
    QVERIFY(!w->promptSave());
    QVERIFY(boxes.isEmpty());

    w->setWindowModified(true);
    answers << QMessageBox::StandardButton(answer);
    // Save and Discard both let the command go on and differ only in whether the file is written,
    // which the last check looks at.
    QCOMPARE(w->promptSave(), cancelled);
    QCOMPARE(boxes.size(), 1);
    const AppMessageBox::Request& q = boxes.first();
    QCOMPARE(q.text, QStringLiteral("The layout has been modified."));
    QCOMPARE(q.informativeText, QStringLiteral("Do you want to save your changes?"));
    QCOMPARE(q.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(q.defaultButton, QMessageBox::Save);
    QCOMPARE(q.icon, QMessageBox::NoIcon);
    QVERIFY(q.title.isEmpty());
    QCOMPARE(QFile::exists(dataDir() + QStringLiteral("asked.xml")), written);
}

void tst_layoutcommands::promptAfterFailedSave()
{
    MainWindow* w = rig->window.get();
    rig->add(rig->root(), QStringLiteral("Precious/One"));
    QVERIFY(writeFile(dataDir() + QStringLiteral("plain"), "not a folder"));
    w->setWindowModified(true);

    // Save chosen, the save to the name given fails: New does not throw the
    // layout away.
    answers << QMessageBox::Save;
    chosenFile = dataDir() + QStringLiteral("plain/sub/cannot.xml");
    w->form()->actionNew->trigger();
    QCOMPARE(dialogs.size(), 1);
    // The first box is the save question, the second tells of the failed save. The command is
    // dropped after it, as though the user had cancelled.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).title, QStringLiteral("Save failed"));
    QCOMPARE(names().size(), 1);
    // The name chosen stays although its save failed. The saves asked for below therefore go
    // straight to it and open no further file dialog.
    QCOMPARE(w->layoutName(), QStringLiteral("cannot.xml"));
    QVERIFY(w->isWindowModified());

    // Neither does Reload nor Open.
    answers << QMessageBox::Save;
    w->form()->actionReload->trigger();
    answers << QMessageBox::Save;
    chosenFile = dataDir() + QStringLiteral("unused.xml");
    w->form()->actionOpen->trigger();
    // Still the one dialog from the start: the save before Open fails again, so Open does not get
    // as far as asking for a file, and the chosen one is not used.
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(names().size(), 1);

    // Discard lets New go on.
    answers << QMessageBox::Discard;
    w->form()->actionNew->trigger();
    QVERIFY(names().isEmpty());
}

// Save of a layout made after New asks for its name, proposing "unnamed.xml":
// a layout saved earlier under that name is not replaced without a word.
void tst_layoutcommands::newThenSave()
{
    MainWindow* w = rig->window.get();
    const QString earlier = dataDir() + QStringLiteral("unnamed.xml");
    QVERIFY(writeFile(earlier, layoutText(QStringLiteral("Earlier"))));
    w->openLayout(earlier);
    QCOMPARE(names(), QStringList{QStringLiteral("Earlier")});
    QSignalSpy changed(w, &MainWindow::layoutChanged);
    w->form()->actionNew->trigger();
    QVERIFY(names().isEmpty());
    QCOMPARE(w->windowTitle(), QStringLiteral("<new layout>[*] - Vistrum"));
    QCOMPARE(w->layoutName(), QStringLiteral("unnamed.xml"));
    // New does not announce a layout: layoutChanged belongs to loading a file.
    QCOMPARE(changed.count(), 0);
    QVERIFY(boxes.isEmpty());

    rig->add(rig->root(), QStringLiteral("Some/Thing"))->setObjectName(QStringLiteral("Fresh"));
    w->setWindowModified(true);
    QSignalSpy saved(w, &MainWindow::layoutSaved);
    w->form()->actionSave->trigger(); // cancelled
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().mode, AppFileDialog::Save);
    // The dialog proposes the full path of unnamed.xml in the folder used last. That is the
    // earlier file itself, so replacing it takes the user's own choice.
    QCOMPARE(dialogs.first().dir, earlier);
    QCOMPARE(saved.count(), 0);
    QVERIFY(w->isWindowModified());

    // Nor does the save question write over it.
    answers << QMessageBox::Save;
    w->form()->actionReload->trigger();
    // Only the question was shown. The dialog that followed it was cancelled, so Reload stopped
    // and the unsaved instance is still there.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(names(), QStringList{QStringLiteral("Fresh")});
    QVERIFY(readFileText(earlier).contains("Earlier"));

    // The name given is the layout's from then on.
    saveAs(dataDir() + QStringLiteral("fresh"));
    QCOMPARE(dialogs.size(), 3);
    QCOMPARE(saved.count(), 1);
    rig->add(rig->root(), QStringLiteral("Some/Thing"))->setObjectName(QStringLiteral("More"));
    w->setWindowModified(true);
    w->form()->actionSave->trigger();
    // The count has not moved: once a name was given, Save writes to it without asking.
    QCOMPARE(dialogs.size(), 3);
    QCOMPARE(saved.count(), 2);
    // The text that must be there is checked first. The check for absent text alone would also
    // pass if the file had vanished.
    QVERIFY(readFileText(earlier).contains("Earlier"));
    QVERIFY(!readFileText(earlier).contains("Fresh"));
    // Reading both instances back shows that the second save went to the newly named file as well.
    w->form()->actionReload->trigger();
    QCOMPARE(names(), (QStringList{QStringLiteral("Fresh"), QStringLiteral("More")}));
}

// New leaves nothing to save: no question follows it, whichever way it went.
void tst_layoutcommands::newLayoutIsNotModified()
{
    MainWindow* w = rig->window.get();
    const QString file = dataDir() + QStringLiteral("kept.xml");
    QVERIFY(writeFile(file, layoutText(QStringLiteral("Kept"))));
    w->openLayout(file);
    rig->add(rig->root(), QStringLiteral("Some/Thing"));
    w->setWindowModified(true);
    answers << QMessageBox::Discard;
    w->form()->actionNew->trigger();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(names().isEmpty());
    // Discard leaves the changes unsaved, and the mark has to go with them, or the next command
    // would ask about an empty layout.
    QVERIFY(!w->isWindowModified());

    // Open, Reload and New again go on without a question.
    w->form()->actionOpen->trigger();
    QCOMPARE(dialogs.size(), 1);
    w->form()->actionNew->trigger();
    chosenFile = file;
    w->form()->actionOpen->trigger();
    QCOMPARE(names(), QStringList{QStringLiteral("Kept")});
    // Still the single question from the first New, after two opens and a second New.
    QCOMPARE(boxes.size(), 1);
    QVERIFY(readFileText(file).contains("Kept"));
}

void tst_layoutcommands::openDialog()
{
    MainWindow* w = rig->window.get();
    // Gives the folder the Open dialog has to start in, as checked below.
    w->setLayoutPath(dataDir());
    const QString file = dataDir() + QStringLiteral("picked/p.xml");
    QVERIFY(writeFile(file, layoutText(QStringLiteral("Picked"))));
    w->form()->actionOpen->trigger(); // cancelled: nothing
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs.first().mode, AppFileDialog::Open);
    QCOMPARE(dialogs.first().caption, QStringLiteral("Open layout..."));
    QCOMPARE(dialogs.first().dir, dataDir());
    QCOMPARE(dialogs.first().filter, QStringLiteral("Vistrum Layout (*.xml)"));
    QVERIFY(names().isEmpty());
    // The same command again, this time with a file. Path and name of the window follow the file
    // picked, not the folder set before.
    chosenFile = file;
    w->form()->actionOpen->trigger();
    QCOMPARE(names(), QStringList{QStringLiteral("Picked")});
    QCOMPARE(w->layoutPath(), dataDir() + QStringLiteral("picked"));
    QCOMPARE(w->layoutName(), QStringLiteral("p.xml"));
}

void tst_layoutcommands::cleanLayout()
{
    MainWindow* w = rig->window.get();
    AppInstance* inst = rig->add(rig->root(), QStringLiteral("Some/Thing"));
    addItem(inst, QStringLiteral("stale"), VX_SETUP_TEXT, QStringLiteral("x"));
    // An item marked as enumerated is in use and has to stay. The other one has no such mark and
    // counts as obsolete, so exactly one is removed.
    addItem(inst, QStringLiteral("live"), VX_SETUP_TEXT, QStringLiteral("y"))->enumerated = true;
    w->setWindowModified(false);
    w->form()->actionClean_layout->trigger();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QStringLiteral("Cleanup done"));
    QCOMPARE(boxes.first().informativeText, QStringLiteral("1 obsolete setup items removed."));
    QVERIFY(boxes.first().title.isEmpty());
    QCOMPARE(boxes.first().icon, QMessageBox::NoIcon);
    QCOMPARE(inst->setupItems.size(), 1);
    // Removing an item changes what a save would write, so the layout is marked. The second run
    // finds nothing and has to leave the mark off.
    QVERIFY(w->isWindowModified());

    w->setWindowModified(false);
    w->form()->actionClean_layout->trigger();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(1).text, QStringLiteral("Nothing to do"));
    QCOMPARE(boxes.at(1).informativeText, QStringLiteral("There were no obsolete setup items to remove."));
    QVERIFY(!w->isWindowModified());
}

void tst_layoutcommands::defaultNamesAreNotReused_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::newRow("plug-in unloaded and loaded") << false;
    // In this row the name "Ticker [1]" comes from the file, before the class has handed out a
    // name of its own.
    QTest::newRow("layout read before the plug-in") << true;
}

// A class's default names start anew with each load of its plug-in: the
// layout's own names are passed over, so no two instances share a name and
// with it the paths their values are published under.
void tst_layoutcommands::defaultNamesAreNotReused()
{
    QFETCH(bool, readFirst);
    rig.reset();
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    MainWindow* w = rig->window.get();
    const QString ticker = QStringLiteral("VX_Logic/Ticker");
    // Imitates dragging a class onto the layout. Row -1 with an invalid index means a drop on the
    // tree as a whole, not on an item. The result tells whether the drop was taken.
    auto drag = [this, &ticker] {
        QMimeData dropped;
        dropped.setUrls({QUrl(QStringLiteral("vistrumclass:") + ticker)});
        return rig->tree()->dropMimeData(&dropped, Qt::CopyAction, -1, 0, QModelIndex());
    };
    if (readFirst) {
        const QString path = dataDir() + QStringLiteral("ticker.xml");
        QVERIFY(writeFile(path, QStringLiteral("<?xml version=\"1.0\"?>\n<instance><identity name=\"G19\" id=\"1\"/>"
                                               "<instance class=\"%1\"><identity name=\"Ticker [1]\" id=\"2\"/>"
                                               "</instance></instance>\n")
                                    .arg(ticker)
                                    .toUtf8()));
        w->openLayout(path);
        QCOMPARE(names(), QStringList{QStringLiteral("Ticker [1]")});
        // Started only after the load, so the class begins its count with the name "Ticker [1]"
        // already taken by the layout.
        QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    } else {
        QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
        QVERIFY(drag());
        QCOMPARE(names(), QStringList{QStringLiteral("Ticker [1]")});
        QVERIFY(settle(rig->tree()));
        rig->library->stop();
        // stop() only asks for the end and the library gets there later. The class must have gone
        // from the registry before the restart, or the wait for it below would be met by the old
        // entry.
        QTRY_COMPARE_WITH_TIMEOUT(rig->library->state(), AppLibrary::Stopped, 10000);
        QVERIFY(!AppLibrary::findClass(ticker));
        rig->library->start();
        QTRY_VERIFY_WITH_TIMEOUT(AppLibrary::findClass(ticker), 10000);
    }
    QVERIFY(drag());
    QVERIFY(drag());
    // The class's count starts at 1 again, but "Ticker [1]" is still in the tree, so the two drops
    // have to pass it over and take 2 and 3.
    QCOMPARE(names(), (QStringList{QStringLiteral("Ticker [1]"), QStringLiteral("Ticker [2]"), QStringLiteral("Ticker [3]")}));
    QVERIFY(settle(rig->tree()));
}

void tst_layoutcommands::failuresShownAreLogged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << "empty.xml" << QByteArray();
    QTest::newRow("not XML") << "binary.xml" << QByteArray("PK\x03\x04 no layout");
    // The content is a sound layout and only the suffix is wrong, so this row fails for another
    // reason than the two above.
    QTest::newRow("other suffix") << "notes.txt" << layoutText(QStringLiteral("Child"));
}

// What a box tells of a failed load is in the log as well.
void tst_layoutcommands::failuresShownAreLogged()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    const QString path = dataDir() + file;
    QVERIFY(writeFile(path, content));
    Messages log;
    rig->window->openLayout(path);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().text.startsWith(QStringLiteral("Failed to load layout '%1'").arg(path)));
    const QString line = log.find(QStringLiteral("can't load layout"));
    QVERIFY2(line.contains(path), qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The box text is the sentence with the path, a line break and then the reason. This takes the
    // second line, which has to appear in the log line too.
    const QString reason = boxes.first().text.section(QLatin1Char('\n'), 1, 1);
    QVERIFY(!reason.isEmpty());
    QVERIFY2(line.contains(reason), qPrintable(line));
}

// The macro needs only the class declaration, so the tests defined below it run as well. A new
// test counts once it is declared among the private slots, wherever its body stands.
QTEST_MAIN(tst_layoutcommands)
void tst_layoutcommands::loadLogInFileAndPane_data()
{
    QTest::addColumn<bool>("inView");
    QTest::newRow("pane in view") << true;
    QTest::newRow("pane looked at afterwards") << false;
}

void tst_layoutcommands::loadLogInFileAndPane()
{
    // The program's own log on the real window, with the Logic plug-in: a
    // load with verbose load logging writes every line to the file and the
    // pane alike, in one order.
    QFETCH(bool, inView);
    rig.reset();
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    MainWindow* w = rig->window.get();
    runStep(*w); // RunLogSetup: the pane's block limit
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    // Brings the log tab to the front of a shown window. One row does this before the load and the
    // other after it, and both must end with the same text in the pane.
    auto lookAtPane = [w] {
        w->show();
        w->form()->tabWidget->setCurrentWidget(w->form()->logTab);
    };
    if (inView) {
        lookAtPane();
        QTest::qWait(20);
    }
    // Put in before the logger is made and taken out after the logger is deleted. Keep the two
    // nested in this way.
    qInstallMessageHandler(captureHandler);
    // A file of its own per row: the name only carries the start second, and
    // a logger started in the same second appends to the earlier row's file.
    auto* logger = new VX_Logger(inView ? QStringLiteral("LoadLogInView") : QStringLiteral("LoadLogLater"), w);
    // Opens the file anew on each call, so the waiting check below sees it grow. Empty parts are
    // skipped, so the line break at the end does not count as a line.
    auto readFile = [&logger] {
        // Read while the logger still writes.
        QFile file(logger->fileName());
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                   : QStringList();
    };

    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance><identity name=\"G19\" id=\"1\"/>\n";
    // Every fourth instance is a Ticker and the rest are boxes, 10 and 30. Ids are written in base
    // 36: i = 7 gives "9" and i = 34 gives "10". The names contain escaped markup characters, to
    // show that they come out of file and pane unchanged.
    for (int i = 0; i < 40; ++i) {
        xml += QStringLiteral("<instance class=\"%1\"><identity name=\"Box &lt;%2&gt; &amp; co\" id=\"%3\"/>"
                              "<pos x=\"%2\" y=\"1\" z=\"%2\"/><x_ref id=\"1\" align=\"0\" ref_align=\"0\"/></instance>\n")
                   .arg(i % 4 ? QStringLiteral("VX_Logic/LogicBox") : QStringLiteral("VX_Logic/Ticker"))
                   .arg(i)
                   .arg(i + 2, 0, 36)
                   .toUtf8();
    }
    xml += "</instance>\n";
    QVERIFY(writeFile(w->layoutPath() + QStringLiteral("logged.xml"), xml));
    w->setLayoutName(QStringLiteral("logged.xml"));
    verboseLoadLogging = true;
    QVERIFY(w->loadLayout());
    // Setup goes on in both threads after the load returns. Waiting for it and draining the
    // library lets their lines arrive while verbose logging is still on.
    QVERIFY(settle(rig->tree()));
    QVERIFY(rig->drainLibrary());
    verboseLoadLogging = false;
    // A marker line: once it shows in the pane, the lines logged before it should be there as
    // well.
    qDebug("end of the load");
    if (!inView)
        lookAtPane();
    QPlainTextEdit* pane = w->form()->logView;
    QTRY_VERIFY(pane->toPlainText().contains(QStringLiteral("end of the load")));
    QTRY_COMPARE(pane->blockCount(), readFile().size());

    const QStringList fileLines = readFile();
    QVERIFY2(fileLines.size() > 40 * 6, qPrintable(QString::number(fileLines.size())));
    // At its block limit the pane drops its oldest lines. Block n would then no longer belong to
    // line n of the file, and the comparison below would mean nothing.
    QVERIFY(fileLines.size() < pane->maximumBlockCount());
    const QHash<QString, QString> tags = {{"D..", "DBG"}, {".W.", "WRN"}, {"..E", "ERR"}, {"***", "FAT"}};
    int block = 0;
    for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next(), ++block) {
        // "time | tag | text" in the file; "time  TAG  text" in the pane, whose
        // markup is shown rendered (the file has it as plain text).
        const QString line = fileLines.at(block);
        // A line is laid out by column: 19 characters of time, a three-character separator, the
        // tag at 22 to 24, another separator, and the text from 28 on.
        const QString time = line.left(19);
        const QString tag = tags.value(line.mid(22, 3));
        QString text = line.mid(28);
        text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
        while (!text.isEmpty() && text.at(text.size() - 1).isSpace())
            text.chop(1);
        QString shown = b.text();
        // The pane uses no-break spaces where the file has the entity or a plain space. Both sides
        // are brought to plain spaces before they are compared.
        shown.replace(QChar(0xA0), QLatin1Char(' '));
        QCOMPARE(shown, time + QStringLiteral("  ") + tag + QStringLiteral("  ") + text);
    }
    // Names with markup characters come through as they are, in the plug-in
    // thread's lines too.
    QCOMPARE(fileLines.filter(QStringLiteral(" Loading Box <7> & co\"")).size(), 1);
    // The plug-in thread names the instance as the registry has it at that
    // moment: the class's default name or, once loaded, the layout's.
    const QList<AppInstance*> instances = rig->tree()->allInstances();
    const auto box7 = std::find_if(instances.begin(), instances.end(), [](AppInstance* inst) {
        return inst->objectName() == QLatin1String("Box <7> & co");
    });
    QVERIFY(box7 != instances.end());
    const QStringList created = fileLines.filter(QRegularExpression(
        QStringLiteral("Create instance %1:(Box <7> & co|Logic Box \\[\\d+\\]) of type VX_Logic/LogicBox$")
            .arg((*box7)->id.toInt())));
    QCOMPARE(created.size(), 1);
    // One line for each instance in the file, so none was created twice or left out of the log.
    QCOMPARE(fileLines.filter(QStringLiteral(" Create instance ")).size(), 40);
    QVERIFY2(fileLines.filter(QRegularExpression(QStringLiteral("&(lt|gt|amp);"))).isEmpty(),
             "a name's markup characters were escaped in the file");
    QVERIFY(fileLines.filter(QStringLiteral("AppObject::eventSetupComplete()")).size() >= 40);
    // The logger goes first and the message handler after it, the reverse of how they were set up.
    delete logger;
    qInstallMessageHandler(nullptr);
    takeCaptured();
}

// A run that opens layouts one after another does not grow by a layout
// each time, and what the last clear freed is handed back to the system.
void tst_layoutcommands::clearedLayoutsMemoryIsReusedThenGivenBack()
{
#if defined(__SANITIZE_ADDRESS__)
    // Two ways to ask the same: one compiler defines a macro, the other answers through
    // __has_feature. The second test is nested because __has_feature may only be evaluated where
    // it exists.
    QSKIP("the sanitizer's allocator keeps freed memory by design");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the sanitizer's allocator keeps freed memory by design");
#endif
#endif
    rig.reset();
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    MainWindow* w = rig->window.get();
    const QString path = dataDir() + QStringLiteral("boxes.xml");
    QVERIFY(writeFile(path, logicBoxes(4000)));
    const int libs = AppId::libObjectCount();
    // Measured with the plug-in already running, so that its own memory is not counted as the
    // layout's.
    const double before = residentMb();
    QList<double> loaded;
    for (int cycle = 0; cycle < 3; ++cycle) {
        w->openLayout(path);
        QCOMPARE(rig->tree()->allInstances().size(), 4000);
        QVERIFY(settle(rig->tree(), 60000));
        // Taken at the fullest point, after setup is complete and before New clears the layout.
        loaded.append(residentMb());
        // New: the layout goes, on both sides.
        w->form()->actionNew->trigger();
        QVERIFY(rig->tree()->isEmpty());
        // The plug-in side ends its objects on its own thread some time after New. Loading again
        // before the count is back would put two layouts in memory and spoil the next figure.
        QTRY_COMPARE_WITH_TIMEOUT(AppId::libObjectCount(), libs, 30000);
        QVERIFY(rig->drainLibrary());
    }
    // As an example, take 100 MB before and 200 after the first load. The third load must stay
    // below 250, where without reuse it would be near 400. If it came to 210, the process has to
    // fall below 155 once the clears are over.
    const QString figures = QStringLiteral("%1 MB before, loaded %2, %3, %4").arg(before).arg(loaded[0]).arg(loaded[1]).arg(loaded[2]);
    // The layout has to be big enough to show up: with a smaller growth the comparisons below
    // would only measure chance.
    QVERIFY2(loaded[0] - before > 10, qPrintable(figures));
    // The later loads take what the first one's clear left.
    QVERIFY2(loaded[2] - loaded[0] < (loaded[0] - before) / 2, qPrintable(figures));
    // And once the clears are over, it goes back to the system.
    QTRY_VERIFY2_WITH_TIMEOUT(residentMb() - before < (loaded[2] - before) / 2,
                              qPrintable(figures + QStringLiteral(", now %1").arg(residentMb())), 30000);
}

// New while the plug-in is still answering the layout's setup: the
// instances leave the tree, the scene, the registry and their library at
// once; what their plug-in side still sends them is dropped without a word,
// and they are deleted when it has come by; the plug-in side ends them all.
void tst_layoutcommands::clearWhileSettingUp()
{
    rig.reset();
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    MainWindow* w = rig->window.get();
    const QString path = dataDir() + QStringLiteral("boxes.xml");
    QVERIFY(writeFile(path, logicBoxes(300)));
    // With it every setup message taken up leaves a line.
    struct Verbose {
        // Keeps the old value before the constructor body switches the flag on. The destructor
        // puts it back on any way out, including a failed check that returns early.
        bool was = verboseLoadLogging;
        Verbose() { verboseLoadLogging = true; }
        ~Verbose() { verboseLoadLogging = was; }
    } verbose;
    // Counts from before the load. After New the window's side must be back at them at once, the
    // plug-in's side only after a wait.
    const int apps = AppId::appObjectCount();
    const int libs = AppId::libObjectCount();
    const int libraryChildren = rig->library->children().size();
    QGraphicsScene* scene = rig->tree()->root()->scene();
    QVERIFY(scene);
    const int sceneItems = scene->items().size();

    w->openLayout(path);
    const QList<AppInstance*> loaded = rig->tree()->allInstances();
    QCOMPARE(loaded.size(), 300);
    // Some plug-in objects made, and with this thread kept busy, their
    // answers to the setup requests pile up unread.
    QElapsedTimer clock;
    clock.start();
    // Waits for the first plug-in object and no longer, so that New meets a layout which is only
    // partly set up.
    while (std::none_of(loaded.cbegin(), loaded.cend(), [](const AppInstance* i) { return i->twinCreated; })) {
        QVERIFY(clock.elapsed() < 30000);
        // One pass at a time: each setup takes several, so most are unfinished.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    // Makes sure the situation is the one meant: if the instances had all been set up by now, the
    // test would pass without trying anything.
    QVERIFY(std::any_of(loaded.cbegin(), loaded.cend(), [](const AppInstance* i) { return !i->setupDone; }));
    // This thread handles no events while it sleeps, so the plug-in's answers collect in its queue
    // and are still waiting when New is triggered.
    QThread::msleep(300);
    int gone = 0;
    // The count's connections end with this test, whatever way it ends.
    QObject watch;
    for (AppInstance* inst : loaded)
        connect(inst, &QObject::destroyed, &watch, [&gone] { ++gone; });

    QStringList said;
    // A message handler is a plain function pointer, so the lambda used for it cannot capture
    // anything. It finds the list through this static pointer.
    static QStringList* sink = nullptr;
    struct Listening {
        QtMessageHandler previous;
        explicit Listening(QStringList* to)
        {
            sink = to;
            previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                if (sink)
                    sink->append(text);
            });
        }
        ~Listening()
        {
            // The former handler is put back first and the pointer is cleared after it. The list
            // itself outlives this object, being declared before it.
            qInstallMessageHandler(previous);
            sink = nullptr;
        }
    };
    // Held by pointer so that listening can stop before the results are looked at, and stops as
    // well if a check returns early.
    std::unique_ptr<Listening> listening(new Listening(&said));
    w->form()->actionNew->trigger();
    QVERIFY(rig->tree()->isEmpty());
    // No events have been handled since New, apart from what it did itself, so these checks show
    // that registry, scene and library let go of the instances at once and not when they are
    // deleted.
    QCOMPARE(AppId::appObjectCount(), apps);
    QCOMPARE(scene->items().size(), sceneItems);
    QCOMPARE(rig->library->children().size(), libraryChildren);
    // The objects themselves live on until the messages addressed to them have come by. The
    // pointers in loaded must not be followed after New; only their number is used.
    QTRY_COMPARE_WITH_TIMEOUT(gone, int(loaded.size()), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(AppId::libObjectCount(), libs, 30000);
    QVERIFY(rig->drainLibrary());
    // A last turn of the event loop for messages already under way, so that a late complaint still
    // lands in the list.
    QTest::qWait(50);
    listening.reset();
    QVERIFY2(said.filter(QStringLiteral("dead event")).isEmpty(), qPrintable(said.filter(QStringLiteral("dead event")).join('\n')));
    QVERIFY2(said.filter(QStringLiteral("unhandled")).isEmpty(), qPrintable(said.join('\n')));
    // Nothing that came for an ended instance was taken up.
    const QStringList takenUp =
        said.filter(QStringLiteral("AppObject::eventSetup")).filter(QStringLiteral("<tt>Logic Box ["));
    // Verbose logging writes a line for a setup message that is taken up, so a line naming one of
    // the boxes here would mean that an ended instance had still been served.
    QVERIFY2(takenUp.isEmpty(), qPrintable(takenUp.join('\n')));

    // The window goes on as before: the next layout loads and sets up.
    w->openLayout(path);
    QCOMPARE(rig->tree()->allInstances().size(), 300);
    QVERIFY(settle(rig->tree(), 60000));
}

namespace {

// The override cursor's shape now, -1 for none.
int overrideShape()
{
    // There is no cursor object while no override is set, so the pointer has to be tested before
    // its shape is read.
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : -1;
}

} // namespace

// A load, a clear and a save show the busy cursor while they work, seen from
// the model's and the window's own signals in the middle of the work; none
// is left afterwards, and none covers a box or a file dialog.
void tst_layoutcommands::busyCursorWhileWorking_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("fails");
    QTest::newRow("load") << "load" << false;
    QTest::newRow("clear") << "clear" << false;
    QTest::newRow("save") << "save" << false;
    QTest::newRow("save as") << "save as" << false;
    QTest::newRow("load of a broken file") << "load" << true;
    QTest::newRow("save into no folder") << "save as" << true;
}

void tst_layoutcommands::busyCursorWhileWorking()
{
    QFETCH(QString, command);
    QFETCH(bool, fails);
    MainWindow* w = rig->window.get();
    const QString good = dataDir() + QStringLiteral("busy.xml");
    QVERIFY(writeFile(good, layoutText(QStringLiteral("Busy"))));
    w->openLayout(good);
    QCOMPARE(names(), QStringList{QStringLiteral("Busy")});
    // The load that prepares the test must have taken its own cursor off, or the shapes noted
    // below could be left over from it.
    QCOMPARE(overrideShape(), -1);

    QList<int> during;
    // Runs inside the signal, in the middle of the work, and notes the cursor of that moment. The
    // checks come after the command, because a failed check in here would only leave the lambda.
    const auto note = [&during] { during << overrideShape(); };
    QList<QMetaObject::Connection> hooks;
    hooks << connect(rig->tree(), &QAbstractItemModel::rowsInserted, this, note);
    hooks << connect(rig->tree(), &QAbstractItemModel::modelReset, this, note);
    // A failed load says so after its box, once the work is over.
    if (!fails)
        hooks << connect(w, &MainWindow::layoutChanged, this, note);
    hooks << connect(w, &MainWindow::layoutSaved, this, note);
    QList<int> atDialogs;
    // Takes the place of the shared handlers, keeps the same records and notes the cursor as well.
    // The cursor must be off while the user is asked something.
    AppMessageBox::setHandler([&](const AppMessageBox::Request& r) {
        boxes << r;
        atDialogs << overrideShape();
        return QMessageBox::Ok;
    });
    AppFileDialog::setHandler([&](const AppFileDialog::Request& r) {
        dialogs << r;
        atDialogs << overrideShape();
        return chosenFile;
    });

    if (command == QLatin1String("load")) {
        const QString file = dataDir() + QStringLiteral("other.xml");
        // The broken file breaks off inside its first child element, so the load begins its work
        // and then fails, with a box and an empty tree.
        QVERIFY(writeFile(file, fails ? QByteArray("<instance><identity") : layoutText(QStringLiteral("Other"))));
        w->openLayout(file);
        QCOMPARE(names(), fails ? QStringList() : QStringList{QStringLiteral("Other")});
    } else if (command == QLatin1String("clear")) {
        w->clearLayout();
        QCOMPARE(names(), QStringList());
    } else if (command == QLatin1String("save")) {
        w->setWindowModified(true);
        QVERIFY(w->saveLayout());
    } else {
        QVERIFY(writeFile(dataDir() + QStringLiteral("plain"), "not a folder"));
        // In the failing case the path leads through an ordinary file, so the folder cannot be
        // made and the save ends in a box.
        saveAs(fails ? dataDir() + QStringLiteral("plain/sub/cannot.xml") : dataDir() + QStringLiteral("saved.xml"));
        QCOMPARE(dialogs.size(), 1);
    }
    for (const QMetaObject::Connection& c : qAsConst(hooks))
        disconnect(c);
    // Read before the seams are installed again, so that the check further down does not depend on
    // what installing does to the lists.
    const int shownBoxes = boxes.size();
    // The two handlers above refer to local variables, so they have to be replaced before the
    // function ends.
    installDialogSeams();

    // Without this, a command that sent no signal at all would pass, since the loop below would
    // have nothing to look at.
    if (!fails)
        QVERIFY2(!during.isEmpty(), "no signal came while the work ran");
    for (int shape : qAsConst(during))
        QCOMPARE(shape, int(Qt::WaitCursor));
    QCOMPARE(shownBoxes, fails ? 1 : 0);
    for (int shape : qAsConst(atDialogs))
        QCOMPARE(shape, -1);
    // Whatever the outcome, each cursor set during the work must have been taken off again, also
    // when a failure cut the work short.
    QCOMPARE(overrideShape(), -1);
}

#include "tst_layoutcommands.moc"
