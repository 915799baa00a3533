/*
 * Drives the main window's plug-in loading state by hand over a temporary plug-in folder and
 * checks which files get listed, started, refused or skipped, and what the log says. A scan test
 * first puts files and "plugins/<name>/enabled" settings in place, then startWindow() brings a new
 * window to RunLoadPlugins, and the test calls loadPlugin() for its result or runStep() to watch
 * the state move on. A MessageRecorder is made after startWindow(), so it counts the messages of
 * the scan and not those of the start-up. Settings, folder and window are the shared state: init()
 * renews the first two, and cleanup() ends the window before the folder goes.
 */
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "ProcessReads.h"

namespace {

// Settings are keyed by the file's base name, not by the plug-in id. QSettings() finds its store
// through the organization and application names, so this works only after initTestCase() has set
// them.
void setEnabled(const QString& base, bool on)
{
    QSettings().setValue(QStringLiteral("plugins/%1/enabled").arg(base), on);
}

void trustFile(const QString& path)
{
    // The file must be read first, so that the trust is noted for what was found in it; scanStep()
    // therefore calls this after the last change to the file.
    PluginInfo info;
    info.read(QFileInfo(path));
    info.setTrusted(true);
}

// A file that describes itself like a plug-in but is no loadable library.
void writeTextPlugin(const QString& path, const QByteArray& id = "VX_Text")
{
    // The blank signature follows the description as raw bytes. sizeof gives the full area here
    // because area is an array in this scope; passed on as a pointer, it would give the pointer's
    // size.
    char area[VX_SIGNATURE_AREA_SIZE];
    PluginInfo::makeBlankSignature(area);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The id goes into the XML unescaped, so callers must pass one without markup characters.
    // lookupAndOrder() relies on PluginInfo::read() accepting this text without an error.
    f.write("Not a library, only a description.\n"
            "<?xml version=\"1.0\"?><vistrumplugin><id>" + id + "</id><rev>1</rev><api>5.0</api>"
            "<ver>r1</ver><shortdesc>text</shortdesc></vistrumplugin>\n");
    f.write(area, sizeof area);
    f.write("\n");
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each test function, so
// rows share neither folder nor window. A slot ending in _data supplies the rows for the slot of
// the same name.
class tst_PluginScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void scanStep_data();
    void scanStep();
    void noFilesEndsAfterOneStep();
    void oneLibraryStartedPerStep();
    void largeLibraryReadOncePerScan();
    void fileFarLargerThanAnyPluginNotRead();
    void enabledFileWithoutDescriptionSaid_data();
    void enabledFileWithoutDescriptionSaid();
    void libraryStartEvent();
    void idFromPath_data();
    void idFromPath();
    void lookupAndOrder_data();
    void lookupAndOrder();

private:
    void startWindow();

    // Declared before window, so that it is destroyed after it: the libraries a window has loaded
    // come from files in this folder.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
};

void tst_PluginScan::initTestCase()
{
    // Message boxes (a layout that fails to load) are answered at once.
    AppMessageBox::setHandler([](const AppMessageBox::Request& r) {
        // A request that names no default button gets Ok, so that no box is left waiting for a
        // user.
        return r.defaultButton != QMessageBox::NoButton ? r.defaultButton : QMessageBox::Ok;
    });
    // Both names must be set before the first QSettings() object, since they select the store that
    // init() clears and the window reads.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QVERIFY(QFileInfo::exists(crashPlugin(QStringLiteral("VX_CrashApi4"))));
}

void tst_PluginScan::init()
{
    // Drops the switches and crash counts of the row before. Several idFromPath() rows share the
    // group "plugins/Gauge", and a 7 left there by one row would let the next pass without having
    // stored anything.
    QSettings().clear();
    folder.reset(new QTemporaryDir);
    // Set before a window or an AppState is made, so that the scan looks in the temporary folder.
    AppState::setFolderOverride(folder->path(), QDir::homePath() + QStringLiteral("/data"));
}

void tst_PluginScan::cleanup()
{
    // idFromPath() makes no window, so there may be nothing to end. The order matters otherwise:
    // term() shuts the window down while it is still the host, then the window goes, then the host
    // pointer, and last the files.
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    folder.reset();
}

// A main window up to the plug-in state, stepped by hand.
void tst_PluginScan::startWindow()
{
    window.reset(new MainWindow);
    // Set before the first step, so that the start-up passes its states without a tray icon.
    window->trayDisabled = true;
    setAppHost(window.get());
    stepTo(*window, MainWindow::RunLoadPlugins);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadPlugins));
}

void tst_PluginScan::scanStep_data()
{
    // The word selects how scanStep() builds the file; a word it doesn't test for, such as
    // "plain", ends in its last branch, a text file with a library's name.
    QTest::addColumn<QString>("file");      // what lies in the plug-in folder
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("trusted");
    // True in just those rows where the step starts a library. Being listed is not enough: "first
    // seen" lists one and still expects false.
    QTest::addColumn<bool>("result");       // of the scan step
    QTest::addColumn<int>("listed");        // libraries made
    // Compared with AppLibrary's state values. Rows that list nothing carry -1, which is not
    // looked at.
    QTest::addColumn<int>("finalState");    // of the library, when listed
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("notLogged");

    const QString loaded = QStringLiteral("\"VX_CrashA\" loaded with 1 classes");
    QTest::newRow("verified") << "signed" << true << false << true << 1 << 3 << loaded << "untrusted";
    // The same file as in "verified", only not enabled: it is listed but stays stopped until
    // someone asks for it, as libraryStartEvent() does.
    QTest::newRow("first seen") << "signed" << false << false << false << 1 << 1 << QString() << "loaded with";
    QTest::newRow("blank untrusted") << "blank" << true << false << false << 1 << 1
                                     << QStringLiteral("untrusted plugin \"VX_CrashA.so\" : \"not signed, and not trusted\"") << "loaded with";
    QTest::newRow("blank trusted") << "blank" << true << true << true << 1 << 3 << loaded << "untrusted";
    QTest::newRow("corrupted") << "corrupted" << true << false << false << 1 << 1
                               << QStringLiteral("\"VX_CrashA\" is corrupted: \"incorrect signature\"") << "loaded with";
    // Trust stands in for a missing signature, as in "blank trusted", but doesn't outweigh a wrong
    // one: the outcome is the same as without it.
    QTest::newRow("corrupted trusted") << "corrupted" << true << true << false << 1 << 1
                                       << QStringLiteral("\"VX_CrashA\" is corrupted: \"incorrect signature\"")
                                       << "loaded with";
    QTest::newRow("wrong API") << "api4" << true << false << false << 0 << -1
                               << QStringLiteral("\"VX_CrashApi4\" uses API 4 while this Vistrum requires API 5")
                               << "loaded with";
    QTest::newRow("later minor") << "api51" << true << false << false << 1 << 1 << QString() << "loaded with";
    // Trusted on purpose: its signature is blank, so without the trust it would be stopped as
    // untrusted, as in "blank untrusted", before the check for a loadable library is reached.
    QTest::newRow("not a library") << "text" << true << true << false << 1 << 1
                                   << QStringLiteral("\"VX_Text\" can't be started here: \"it is not an ELF file\"")
                                   << "failed to load:";
    // A library that is no plug-in (never loaded, so never enabled): said
    // nothing of; an enabled one is enabledFileWithoutDescriptionSaid's.
    QTest::newRow("no description") << "plain" << false << false << false << 0 << -1 << QString() << "plain";
}

void tst_PluginScan::scanStep()
{
    // The file and its settings are completed before the window exists. One loadPlugin() call then
    // gives the row's result, and a second one shows what the scan does with a file it has already
    // met.
    QFETCH(QString, file);
    QFETCH(bool, enabled);
    QFETCH(bool, trusted);
    QFETCH(bool, result);
    QFETCH(int, listed);
    QFETCH(int, finalState);
    QFETCH(QString, logged);
    QFETCH(QString, notLogged);

    QString path;
    if (file == QLatin1String("signed") || file == QLatin1String("blank") || file == QLatin1String("corrupted")) {
        // The copy carries a valid signature: "verified" loads it unchanged and untrusted. The
        // other two words then spoil that signature, each in its own way.
        path = copyPlugin(QStringLiteral("VX_CrashA"), folder->path());
        PluginInfo info;
        info.read(QFileInfo(path));
        if (file == QLatin1String("blank"))
            QVERIFY(info.writeBlankSignature().isEmpty());
        if (file == QLatin1String("corrupted")) {
            // One byte outside the signature area.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray data = f.readAll();
            // XOR with a non-zero value is sure to change the byte, whatever it was (0x00 becomes
            // 0x5a), and the file keeps its length. The seek(0) after it is needed because
            // readAll() leaves the position at the end, where the write would append a second
            // copy.
            data[data.size() - 1] = char(data.at(data.size() - 1) ^ 0x5a);
            f.seek(0);
            f.write(data);
        }
    } else if (file == QLatin1String("api4")) {
        path = copyPlugin(QStringLiteral("VX_CrashApi4"), folder->path());
    } else if (file == QLatin1String("api51")) {
        path = copyPlugin(QStringLiteral("VX_CrashApi51"), folder->path());
    } else if (file == QLatin1String("text")) {
        path = folder->path() + QStringLiteral("/VX_Text.so");
        writeTextPlugin(path);
    } else {
        path = folder->path() + QStringLiteral("/libplain.so");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plain text\n");
    }
    QVERIFY(QFileInfo::exists(path));
    // completeBaseName() cuts only the last suffix, so "VX_CrashA.so" gives "VX_CrashA", the name
    // used in the settings group and as the library's object name.
    const QString base = QFileInfo(path).completeBaseName();
    setEnabled(base, enabled);
    if (trusted)
        trustFile(path);

    startWindow();
    MessageRecorder log;
    QVector<int> states;
    QObject listener;
    connect(window.get(), &MainWindow::libraryStateChanged, &listener, [&](AppId id) {
        if (AppLibrary* lib = qobject_cast<AppLibrary*>(id.appObject()))
            states << lib->state();
    });

    // Called directly and not through runStep(), because the test needs the return value of this
    // single step.
    QCOMPARE(window->loadPlugin(), result);
    const QList<AppLibrary*> libs = window->libraries();
    QCOMPARE(libs.size(), listed);
    if (file == QLatin1String("text")) {
        // Read as the loader would read it, and not handed to it: listed,
        // stopped, with the reason, and the next scan leaves it alone.
        AppLibrary* refused = libs.first();
        QVERIFY(!refused->libThread());
        QCOMPARE(refused->state(), AppLibrary::Stopped);
        QCOMPARE(refused->error(), QStringLiteral("it is not an ELF file"));
        QCOMPARE(log.count(logged), 1);
        QVERIFY(!window->loadPlugin());
        QCOMPARE(window->libraries(), QList<AppLibrary*>({refused}));
        QVERIFY(!refused->libThread());
        QCOMPARE(log.count(logged), 1);
        QCOMPARE(log.count(notLogged), 0);
        return;
    }
    if (listed) {
        AppLibrary* lib = libs.first();
        QCOMPARE(lib->objectName(), base);
        if (finalState == AppLibrary::Running) {
            // The library runs in a thread of its own, so its state, the log line and the class
            // arrive at different times after loadPlugin() has returned. Each is waited for
            // separately, with the event loop running.
            QTRY_COMPARE(int(lib->state()), finalState);
            QTRY_VERIFY(log.count(logged) == 1);
            // The classes follow the binding, with the thread's first pass.
            AppClass* cls = nullptr;
            QTRY_VERIFY((cls = AppLibrary::findClass(QStringLiteral("VX_CrashA/Crashy"))));
            QCOMPARE(cls->library(), lib);
            QCOMPARE(cls->path(), QStringList({QStringLiteral("Tests"), QStringLiteral("Crashy box")}));
            QCOMPARE(cls->size(), QSize(20, 10));
            QCOMPARE(lib->crashCount.load(), 0u);
        } else {
            // The state is compared only once no thread is left, so that a library still on its
            // way down isn't judged too early.
            QTRY_VERIFY(!lib->libThread());
            QCOMPARE(int(lib->state()), finalState);
        }
    }
    if (!logged.isEmpty())
        QCOMPARE(log.count(logged), 1);
    QCOMPARE(log.count(notLogged), 0);

    // A refused file is looked at, and refused, again at the next step; a listed one is not.
    log.clear();
    QVERIFY(!window->loadPlugin());
    QCOMPARE(window->libraries().size(), listed);
    // Only refused files that were not listed are counted again. For "wrong API" the log was
    // cleared, so the count of 1 is a second message for the same file.
    if (!logged.isEmpty() && !listed)
        QCOMPARE(log.count(logged), 1);
}

void tst_PluginScan::noFilesEndsAfterOneStep()
{
    startWindow();
    MessageRecorder log;
    // With nothing to start, the same step that scans the folder also leaves the state; no second,
    // empty pass is needed.
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadLayout));
    QCOMPARE(log.count(QStringLiteral("All plugins loaded")), 1);
}

void tst_PluginScan::oneLibraryStartedPerStep()
{
    for (const char* name : {"VX_CrashA", "VX_CrashB"}) {
        QVERIFY(!copyPlugin(QLatin1String(name), folder->path()).isEmpty());
        setEnabled(QLatin1String(name), true);
    }
    startWindow();
    MessageRecorder log;
    // A step that starts a library stays in RunLoadPlugins, and only a step that finds nothing
    // more to start moves on. Two plug-ins therefore take three steps: one library, two libraries,
    // then RunLoadLayout with the closing message.
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadPlugins));
    QCOMPARE(window->libraries().size(), 1);
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadPlugins));
    QCOMPARE(window->libraries().size(), 2);
    QCOMPARE(log.count(QStringLiteral("All plugins loaded")), 0);
    runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadLayout));
    QCOMPARE(log.count(QStringLiteral("All plugins loaded")), 1);
    for (AppLibrary* lib : window->libraries())
        QTRY_COMPARE(lib->state(), AppLibrary::Running);
}

void tst_PluginScan::largeLibraryReadOncePerScan()
{
    // Beside two enabled plug-ins, a large library file that is none (a
    // toolkit library, say): the start-up's steps read it once, in pieces.
    for (const char* name : {"VX_CrashA", "VX_CrashB"}) {
        QVERIFY(!copyPlugin(QLatin1String(name), folder->path()).isEmpty());
        setEnabled(QLatin1String(name), true);
    }
    // Named so that the folder lists it before both plug-ins, where every
    // step meets it: of a few names, the first listed.
    for (int i = 0; i < 16; ++i)
        QVERIFY(QFile(folder->path() + QStringLiteral("/libhuge%1.so").arg(i)).open(QIODevice::WriteOnly));
    QString huge;
    // QDir::Unsorted keeps the order in which the file system lists the names; sorted, the choice
    // would fall on libhuge0 wherever it lay. The first "libhuge" entry met is kept and the other
    // fifteen are removed.
    for (const QString& name : QDir(folder->path()).entryList(QDir::Files, QDir::Unsorted)) {
        if (!name.startsWith(QLatin1String("libhuge")))
            continue;
        if (huge.isEmpty())
            huge = folder->path() + QLatin1Char('/') + name;
        else
            QVERIFY(QFile::remove(folder->path() + QLatin1Char('/') + name));
    }
    // Large, but not past the size above which a file is not read at all.
    const qint64 size = qint64(48) << 20;
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would take it in and the ELF mark at the file's start would be wrong.
    QVERIFY(processreads::writeSparse(huge, size, "\x7f" "ELF", QByteArray()));
    startWindow();
    // The peak is reset after the window's start-up, so that only the memory used by the scan
    // steps counts.
    QVERIFY(processreads::resetPeak());
    const qint64 before = processreads::memory();
    qint64 readBefore = processreads::bytesRead();
    // Three steps are expected, two starts and a closing one. The limit of ten turns a state that
    // doesn't end into a failure at the next check instead of an endless loop.
    for (int i = 0; i < 10 && window->runStateValue() == MainWindow::RunLoadPlugins; ++i)
        runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadLayout));
    QCOMPARE(window->libraries().size(), 2);
    qint64 read = processreads::bytesRead() - readBefore;
    // The file has 50,331,648 bytes. The lower bound shows it was read, and the upper one,
    // 75,497,472, lies below two full reads while leaving room for the plug-ins and other reading.
    QVERIFY2(read >= size && read < size + size / 2, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
    const qint64 grown = processreads::peakMemory() - before;
    // Growth under half the size, 25,165,824 bytes, rules out that the whole file was held in
    // memory at once.
    QVERIFY2(grown < size / 2, qPrintable(QStringLiteral("%1 bytes more at the peak").arg(grown)));

    // Unchanged, it is not read at the next scan; changed, it is.
    readBefore = processreads::bytesRead();
    QVERIFY(!window->loadPlugin());
    QVERIFY(processreads::bytesRead() - readBefore < size);
    {
        // The inner block closes the file, which writes out the four buffered bytes before the
        // next scan looks at it.
        QFile f(huge);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write("tail"), qint64(4));
    }
    readBefore = processreads::bytesRead();
    QVERIFY(!window->loadPlugin());
    QVERIFY(processreads::bytesRead() - readBefore >= size);
    QVERIFY(QFile::remove(huge));
}

// A file with a library's name far larger than any plug-in (1.5 GB) is
// named in the log with the reason, once, and not read; the plug-in beside
// it starts as ever.
void tst_PluginScan::fileFarLargerThanAnyPluginNotRead()
{
    QVERIFY(!copyPlugin(QStringLiteral("VX_CrashA"), folder->path()).isEmpty());
    setEnabled(QStringLiteral("VX_CrashA"), true);
    const QString huge = folder->path() + QStringLiteral("/VX_Huge.so");
    // 1,610,612,736 bytes, the number the log message must show.
    const qint64 size = qint64(1536) << 20;
    QVERIFY(processreads::writeSparse(huge, size, "\x7f" "ELF", QByteArray()));
    startWindow();
    MessageRecorder log;
    const qint64 readBefore = processreads::bytesRead();
    for (int i = 0; i < 10 && window->runStateValue() == MainWindow::RunLoadPlugins; ++i)
        runStep(*window);
    QCOMPARE(window->runStateValue(), int(MainWindow::RunLoadLayout));
    // One more scan after the state has ended: the message must still be counted once, so it is
    // not repeated per scan.
    QVERIFY(!window->loadPlugin());
    const qint64 read = processreads::bytesRead() - readBefore;
    // 16 MiB leaves room for reading VX_CrashA and what else the steps need, yet is only 1/96 of
    // the large file.
    QVERIFY2(read < (qint64(16) << 20), qPrintable(QStringLiteral("%1 bytes read").arg(read)));
    const QString said = QStringLiteral("\"VX_Huge.so\" is not read as a plug-in: its %1 bytes are more than any plug-in's")
                             .arg(size);
    QCOMPARE(log.count(said), 1);
    QCOMPARE(window->libraries().size(), 1);
    QTRY_COMPARE(window->libraries().first()->state(), AppLibrary::Running);
}

void tst_PluginScan::enabledFileWithoutDescriptionSaid_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("never loaded") << false;
}

// A plug-in file the user loaded, cut short on disk (a truncated copy):
// its description is gone, and the log says so once; a file never loaded
// that holds none is left alone without a word, as before.
void tst_PluginScan::enabledFileWithoutDescriptionSaid()
{
    QFETCH(bool, enabled);
    const QString path = copyPlugin(QStringLiteral("VX_CrashA"), folder->path());
    QVERIFY(!path.isEmpty());
    QVERIFY(QFile::resize(path, 4096));
    setEnabled(QStringLiteral("VX_CrashA"), enabled);
    startWindow();
    MessageRecorder log;
    // Two scans, but at most one message. This differs from a file refused for its API, which
    // scanStep() finds named again at the next step.
    QVERIFY(!window->loadPlugin());
    QVERIFY(!window->loadPlugin());
    QCOMPARE(window->libraries().size(), 0);
    QCOMPARE(log.count(QStringLiteral("\"VX_CrashA.so\" is enabled, but no plug-in description is found in it:")),
             enabled ? 1 : 0);
}

void tst_PluginScan::libraryStartEvent()
{
    copyPlugin(QStringLiteral("VX_CrashA"), folder->path());
    startWindow();
    QVERIFY(!window->loadPlugin());
    // value(0) yields a null pointer for an empty list, so a library that was not listed fails the
    // check below and doesn't crash the test.
    AppLibrary* lib = window->libraries().value(0);
    QVERIFY(lib);
    QCOMPARE(lib->state(), AppLibrary::Stopped);

    // The start request enables the library for later runs and starts it.
    QCoreApplication::postEvent(window.get(), new EventLibraryStart(lib->id));
    QTRY_COMPARE(lib->state(), AppLibrary::Running);
    QVERIFY(QSettings().value(QStringLiteral("plugins/VX_CrashA/enabled")).toBool());

    // Its heartbeat clears the missed-seconds counter; the name is found in any case.
    lib->missedSeconds = 4;
    QCoreApplication::postEvent(window.get(), new EventClearTimeout(QStringLiteral("vx_crasha")));
    QTRY_COMPARE(lib->missedSeconds.load(), 0);
}

void tst_PluginScan::idFromPath_data()
{
    QTest::addColumn<QString>("file");      // relative to the plug-in folder
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("group");

    QTest::newRow("in the folder") << "Gauge.so" << "Gauge" << "plugins/Gauge";
    QTest::newRow("sub-folder") << "sub/Gauge.so" << "sub/Gauge" << "plugins/Gauge";
    // The id ends at the first dot of the file name, while the settings group cuts only the last
    // suffix: "a.b.so" has the id "a" but the group "plugins/a.b".
    QTest::newRow("two dots") << "a.b.so" << "a" << "plugins/a.b";
    // Blanks around the name are trimmed for the id but kept in the settings group.
    QTest::newRow("blanks") << " Gauge .so" << "Gauge" << "plugins/ Gauge ";
    QTest::newRow("outside") << "../elsewhere/Gauge.so" << "../elsewhere/Gauge" << "plugins/Gauge";
}

void tst_PluginScan::idFromPath()
{
    QFETCH(QString, file);
    QFETCH(QString, id);
    QFETCH(QString, group);

    // No window is made here, so the test supplies the AppState itself; it has to outlive the
    // libraries below.
    AppState state;
    const QFileInfo info(QDir::cleanPath(folder->path() + QLatin1Char('/') + file));
    QCOMPARE(AppLibrary::idFromPath(info), id);

    PluginInfo plugin;
    plugin.read(info); // names the file, which is not there
    QString name = id;
    // An object name holds no slashes: "sub/Gauge" becomes "sub-Gauge", and the path
    // "/plugin/sub-Gauge" keeps a single level below "/plugin/".
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    {
        // The block ends the library's life on purpose: the crash count has to be in the settings
        // once it is destroyed, and a second library for the same file has to take the 7 up again
        // in its constructor.
        AppLibrary lib(plugin, nullptr);
        QCOMPARE(lib.objectName(), name);
        QCOMPARE(lib.path(), QStringLiteral("/plugin/") + name);
        QCOMPARE(lib.state(), AppLibrary::Stopped);
        lib.crashCount = 7;
    }
    QCOMPARE(QSettings().value(group + QStringLiteral("/crashes")).toUInt(), 7u);
    AppLibrary again(plugin, nullptr);
    QCOMPARE(again.crashCount.load(), 7u);
}

void tst_PluginScan::lookupAndOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("found");     // object name, "-" for none

    QTest::newRow("exact") << "VX_Alpha" << "VX_Alpha";
    QTest::newRow("other case") << "vx_ALPHA" << "VX_Alpha";
    QTest::newRow("exact beats case") << "gauge" << "gauge";
    // Both "Gauge" and "gauge" match when case is ignored. The one made first wins, not the first
    // in the window's sorted list, which would be "gauge" with its id "C".
    QTest::newRow("first by case") << "GAUGE" << "Gauge";
    QTest::newRow("orphanage") << "ORPHANAGE" << "orphanage";
    QTest::newRow("unknown") << "VX_Beta" << "-";
    QTest::newRow("empty") << "" << "-";
}

void tst_PluginScan::lookupAndOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, found);

    // The window starts on an empty folder and loadPlugin() is not called, so the only plug-in
    // libraries are those made by hand below, in a known order.
    startWindow();
    QObject* root = window->pluginRoot();
    const QStringList files = {QStringLiteral("VX_Alpha"), QStringLiteral("Gauge"), QStringLiteral("gauge")};
    const QStringList ids = {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("C")};
    for (int i = 0; i < files.size(); ++i) {
        const QString path = folder->path() + QLatin1Char('/') + files[i] + QStringLiteral(".so");
        writeTextPlugin(path, ids[i].toUtf8());
        PluginInfo plugin;
        QCOMPARE(plugin.read(QFileInfo(path)), QString());
        (new AppLibrary(plugin, root))->init();
    }
    // The orphanage can be found by name like a library, yet the list compared below holds just
    // the three plug-ins.
    AppLibrary::orphanage();

    AppLibrary* lib = AppLibrary::fromId(name);
    QCOMPARE(lib ? lib->objectName() : QStringLiteral("-"), found);

    // By plug-in id, upper case first.
    QStringList order;
    for (AppLibrary* l : window->libraries())
        order << l->pluginInfo.id();
    // Made in the order b, a, C. Ignoring case would give a, b, C, so the expected list tells the
    // two ways of sorting apart.
    QCOMPARE(order, QStringList({QStringLiteral("C"), QStringLiteral("a"), QStringLiteral("b")}));

    // A change of a library that is gone changes nothing.
    QSignalSpy spy(window.get(), &MainWindow::libraryStateChanged);
    AppLibrary* gone = window->libraries().first();
    // Copied before the library is deleted, since the id is needed afterwards to report a change
    // for an object that no longer exists.
    const AppId goneId = gone->id;
    gone->term();
    delete gone;
    window->stateChanged(goneId);
    QCOMPARE(spy.count(), 0);
    // The counterpart with a living library: one signal shows that the spy is connected, so the
    // zero above means something.
    window->stateChanged(window->libraries().first()->id);
    QCOMPARE(spy.count(), 1);
}

QTEST_MAIN(tst_PluginScan)

#include "tst_pluginscan.moc"
