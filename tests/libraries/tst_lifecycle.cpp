// A library's life cycle: every change of state against the one table, and
// every request the window makes (load, unload, restart, abort) in every
// state, through the crash test plug-in on its own library thread: while
// it loads, runs, hangs in its loop or in its end, after the watchdog's
// verdict, at and after a crash, and at a failed load.
#include <QCoreApplication>
#include <QMetaEnum>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"

namespace {

const int hangMs = 1500;

QString requestName(int request)
{
    return QString::fromLatin1(QMetaEnum::fromType<AppLibrary::Request>().valueToKey(request)).toLower();
}

QString stateName(int state)
{
    return QString::fromLatin1(QMetaEnum::fromType<AppLibrary::State>().valueToKey(state));
}

} // namespace

class tst_Lifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stateTable_data();
    void stateTable();
    void requests_data();
    void requests();
    void endThatTakesTooLongIsNotResponding();
    void outcomes_data();
    void outcomes();
    void loadGivenUpIsOnTheRow();
    void startEnablesWhoeverAsks();

private:
    AppLibrary* crashLibrary() { return makeLibrary(crashPlugin(QStringLiteral("VX_CrashA")), &root); }
    QString noLibraryPlugin();
    void waitForRunning(AppLibrary* lib);
    void postNotify(AppLibrary* lib);

    QTemporaryDir folder;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ProbeHold> probe;
    QObject root;
    QPointer<AppLibrary> lib;
};

void tst_Lifecycle::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppState::setFolderOverride(crashPluginDir(), folder.filePath(QStringLiteral("data")));
    state.reset(new AppState);
    probe.reset(new ProbeHold(crashPlugin(QStringLiteral("VX_CrashA"))));
    QVERIFY(probe->get());
}

void tst_Lifecycle::init()
{
    QSettings().clear();
    (*probe)->hang_ms = 0;
    (*probe)->hang_in_create_ms = 0;
    (*probe)->hang_in_term_ms = 0;
    (*probe)->crash_in_notify = 0;
}

void tst_Lifecycle::cleanup()
{
    delete lib.data();
}

void tst_Lifecycle::waitForRunning(AppLibrary* l)
{
    QTRY_VERIFY_WITH_TIMEOUT(l->state() == AppLibrary::Running && l->libThread() && l->libThread()->libLibrary(),
                             10000);
}

void tst_Lifecycle::postNotify(AppLibrary* l)
{
    l->id.postLibEvent(new EventNotify(VX_NOTE_CPU, 0));
}

// ---- the table of changes ----------------------------------------------------

void tst_Lifecycle::stateTable_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("allowed");
    // Rows: from; columns: to (LoadFailed, Stopped, Crashed, Running, Orphanage).
    const bool table[5][5] = {
        {false, true, true, false, false}, // a file that did not load: its thread ends
        {true, false, true, true, false}, // stopped: loads, fails, binds or crashes
        {false, true, false, false, false}, // crashed or given up on: only its end
        {false, true, true, false, false}, // running: stops or crashes
        {false, false, false, false, false}, // the orphanage stays what it is
    };
    for (int from = 0; from < 5; ++from) {
        for (int to = 0; to < 5; ++to) {
            const QByteArray name = (stateName(from) + QLatin1String(" to ") + stateName(to)).toLatin1();
            QTest::newRow(name.constData()) << from << to << (from != to && table[from][to]);
        }
    }
}

void tst_Lifecycle::stateTable()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, allowed);
    lib = crashLibrary();
    lib->state_ = AppLibrary::State(from);
    QCOMPARE(AppLibrary::mayChange(AppLibrary::State(from), AppLibrary::State(to)), allowed);
    QSignalSpy changed(lib.data(), &AppLibrary::stateChanged);
    MessageRecorder log;
    lib->setState(AppLibrary::State(to));
    const QString refusal =
        QStringLiteral("\"VX_CrashA\" cannot go from state %1 to %2").arg(stateName(from), stateName(to));
    if (allowed) {
        QCOMPARE(int(lib->state()), to);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(log.count(refusal), 0);
    } else {
        // Refused (or no change at all): nothing changes, and only a real
        // change is worth a word.
        QCOMPARE(int(lib->state()), from);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(log.count(refusal), from == to ? 0 : 1);
    }
    lib->state_ = AppLibrary::Stopped;
}

// ---- the requests --------------------------------------------------------------

void tst_Lifecycle::requests_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("request");
    QTest::addColumn<bool>("accepted");
    // The reason of a refusal, empty when none.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("endState");
    // Threads that got as far as binding (or failed to load), the set-up's included.
    QTest::addColumn<int>("starts");

    const QString untrusted = QStringLiteral("neither verified nor trusted: not started");
    const QString unloading = QStringLiteral("still unloading: its thread has not ended");
    const QString givenUp = QStringLiteral("crashed or not responding: its thread has not ended");
    const QString orphan = QStringLiteral("the orphanage is never started");
    const int Load = AppLibrary::Load, Unload = AppLibrary::Unload, Restart = AppLibrary::Restart,
              Abort = AppLibrary::Abort;
    const int Stopped = AppLibrary::Stopped, Running = AppLibrary::Running;

    struct Row
    {
        const char* situation;
        int request;
        bool accepted;
        QString refusal;
        int endState;
        int starts;
    };
    const QList<Row> rows = {
        {"stopped", Load, true, {}, Running, 1},
        {"stopped", Unload, true, {}, Stopped, 0},
        {"stopped", Restart, true, {}, Running, 1},
        {"stopped", Abort, true, {}, Stopped, 0},

        {"untrusted", Load, false, untrusted, Stopped, 0},
        {"untrusted", Unload, true, {}, Stopped, 0},
        {"untrusted", Restart, false, untrusted, Stopped, 0},
        {"untrusted", Abort, true, {}, Stopped, 0},

        {"orphanage", Load, false, orphan, AppLibrary::Orphanage, 0},
        {"orphanage", Unload, false, orphan, AppLibrary::Orphanage, 0},
        {"orphanage", Restart, false, orphan, AppLibrary::Orphanage, 0},
        {"orphanage", Abort, false, orphan, AppLibrary::Orphanage, 0},

        // vx_create does not return for a while.
        {"loading", Load, true, {}, Running, 1},
        {"loading", Unload, true, {}, Stopped, 1},
        {"loading", Restart, true, {}, Running, 2},
        {"loading", Abort, true, {}, Stopped, 1},

        {"running", Load, true, {}, Running, 1},
        {"running", Unload, true, {}, Stopped, 1},
        {"running", Restart, true, {}, Running, 2},
        {"running", Abort, true, {}, Stopped, 1},

        // Asked to unload while a notification keeps its thread.
        {"hangs in its loop", Load, true, {}, Running, 2},
        {"hangs in its loop", Unload, false, unloading, Stopped, 1},
        {"hangs in its loop", Restart, true, {}, Running, 2},
        {"hangs in its loop", Abort, true, {}, Stopped, 1},

        // Its loop has ended; obj_term does not return for a while.
        {"hangs in its end", Load, true, {}, Running, 2},
        {"hangs in its end", Unload, false, unloading, Stopped, 1},
        {"hangs in its end", Restart, true, {}, Running, 2},
        {"hangs in its end", Abort, true, {}, Stopped, 1},

        // The watchdog gave up on a thread that hangs in a notification.
        {"not responding", Load, true, {}, Running, 2},
        {"not responding", Unload, false, givenUp, Stopped, 1},
        {"not responding", Restart, true, {}, Running, 2},
        {"not responding", Abort, true, {}, Stopped, 1},

        // Asked the moment the crash is reported, its thread still ending.
        {"crashing", Load, true, {}, Running, 2},
        {"crashing", Unload, false, givenUp, Stopped, 1},
        {"crashing", Restart, true, {}, Running, 2},
        {"crashing", Abort, true, {}, Stopped, 1},

        {"after a crash", Load, true, {}, Running, 2},
        {"after a crash", Unload, true, {}, Stopped, 1},
        {"after a crash", Restart, true, {}, Running, 2},
        {"after a crash", Abort, true, {}, Stopped, 1},

        // Asked the moment a file that is no library fails to load.
        {"load failed", Load, true, {}, Stopped, 2},
        {"load failed", Unload, false, unloading, Stopped, 1},
        {"load failed", Restart, true, {}, Stopped, 2},
        {"load failed", Abort, true, {}, Stopped, 1},
    };
    for (const Row& r : rows) {
        const QByteArray name = QByteArray(r.situation) + ", " + requestName(r.request).toLatin1();
        QTest::newRow(name.constData()) << QString::fromLatin1(r.situation) << r.request << r.accepted
                                        << r.refusal << r.endState << r.starts;
    }
}

void tst_Lifecycle::requests()
{
    QFETCH(QString, situation);
    QFETCH(int, request);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);
    QFETCH(int, endState);
    QFETCH(int, starts);

    MessageRecorder log;
    vxcrash_probe_t* knobs = probe->get();
    QString startLine = QStringLiteral("\"VX_CrashA\" loaded with");
    // Set when the request is made from inside a report of the library.
    AppLibrary::State atState = AppLibrary::Stopped;
    bool fromReport = false;

    if (situation == QLatin1String("untrusted")) {
        PluginInfo blank;
        const QString path = copyPlugin(QStringLiteral("VX_CrashA"), folder.path());
        blank.read(QFileInfo(path));
        QVERIFY(blank.writeBlankSignature().isEmpty());
        lib = makeLibrary(path, &root);
        QVERIFY(!lib->mayStart());
    } else if (situation == QLatin1String("orphanage")) {
        lib = new AppLibrary(&root);
        QCOMPARE(lib->state(), AppLibrary::Orphanage);
    } else if (situation == QLatin1String("load failed")) {
        const QString path = folder.filePath(QStringLiteral("VX_NoLibrary.so"));
        {
            // A plug-in the loader takes for one, needing a library that
            // is nowhere: its check passes, its load fails.
            QFile in(crashPlugin(QStringLiteral("VX_CrashB")));
            QVERIFY(in.open(QIODevice::ReadOnly));
            QByteArray data = in.readAll();
            const QByteArray needed("libQt5Core.so.5\0", 16);
            QVERIFY(data.contains(needed));
            data.replace(needed, QByteArray("libQt5Nope.so.5\0", 16));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(data), qint64(data.size()));
            f.close();
            // Unsigned, and trusted below.
            PluginInfo blank;
            blank.read(QFileInfo(path));
            QVERIFY(blank.writeBlankSignature().isEmpty());
        }
        PluginInfo info;
        info.read(QFileInfo(path));
        info.setTrusted(true);
        lib = makeLibrary(path, &root);
        QVERIFY(lib->mayStart());
        startLine = QStringLiteral("\"%1\" failed to load:").arg(lib->objectName());
        fromReport = true;
        atState = AppLibrary::LoadFailed;
    } else {
        lib = crashLibrary();
        if (situation == QLatin1String("loading")) {
            knobs->hang_in_create_ms = hangMs;
            lib->start();
            QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load(), 5000);
            QVERIFY(lib->libThread()->isBinding());
        } else if (situation != QLatin1String("stopped")) {
            lib->start();
            waitForRunning(lib);
            // After a crash the start ran a fresh image, with knobs of its own.
            knobs = probe->get();
        }
        if (situation == QLatin1String("hangs in its loop") || situation == QLatin1String("not responding")) {
            knobs->hang_ms = hangMs;
            postNotify(lib);
            QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load(), 5000);
            if (situation == QLatin1String("not responding"))
                lib->markNotResponding();
            else
                QVERIFY(lib->request(AppLibrary::Unload));
        } else if (situation == QLatin1String("hangs in its end")) {
            knobs->hang_in_term_ms = hangMs;
            QVERIFY(lib->request(AppLibrary::Unload));
            QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load() && lib->state() == AppLibrary::Stopped, 5000);
            QVERIFY(lib->libThread());
        } else if (situation == QLatin1String("crashing") || situation == QLatin1String("after a crash")) {
            knobs->crash_in_notify = SIGSEGV;
            postNotify(lib);
            if (situation == QLatin1String("crashing")) {
                fromReport = true;
                atState = AppLibrary::Crashed;
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(lib->crashCount == 1u && !lib->libThread(), 5000);
                QCOMPARE(lib->state(), AppLibrary::Stopped);
            }
        }
    }

    bool asked = false;
    bool answer = false;
    AppLibrary::State before = AppLibrary::Stopped;
    AppLibrary::State after = AppLibrary::Stopped;
    QString errorBefore;
    QString errorAfter;
    const auto ask = [&] {
        asked = true;
        before = lib->state();
        errorBefore = lib->error();
        answer = lib->request(AppLibrary::Request(request));
        after = lib->state();
        errorAfter = lib->error();
    };
    QObject listener;
    if (fromReport) {
        connect(lib.data(), &AppLibrary::stateChanged, &listener, [&] {
            if (!asked && lib->state() == atState)
                ask();
        });
        if (situation == QLatin1String("load failed"))
            lib->start();
        QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
        QCOMPARE(before, atState);
    } else {
        ask();
    }

    QCOMPARE(answer, accepted);
    const QString refusedLine = QStringLiteral("\"%1\" %2 refused: %3").arg(lib->objectName(), requestName(request), refusal);
    if (!refusal.isEmpty()) {
        QCOMPARE(log.count(refusedLine), 1);
        QCOMPARE(after, before);
        // What keeps a thread from its request shows on its row; a file the
        // program may not start is told in the log.
        QCOMPARE(errorAfter, refusal == QStringLiteral("neither verified nor trusted: not started")
                                     || refusal == QStringLiteral("the orphanage is never started")
                                 ? errorBefore
                                 : refusal);
    } else {
        QCOMPARE(log.count(QStringLiteral("refused:")), 0);
    }

    // Settled: running on the expected thread, or ended for good.
    if (endState == AppLibrary::Running) {
        QTRY_VERIFY_WITH_TIMEOUT(log.count(startLine) == starts && lib->state() == AppLibrary::Running
                                     && lib->libThread() && lib->libThread()->libLibrary(),
                                 10000);
    } else if (endState == AppLibrary::Stopped) {
        QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread() && lib->state() == AppLibrary::Stopped, 10000);
    } else {
        QCOMPARE(int(lib->state()), endState);
        QVERIFY(!lib->libThread());
    }
    QCOMPARE(log.count(startLine), starts);
    // A reason on the row lasts while the thread does; what it replaced comes
    // back. A crash's stays until the next start, as a failed load's does.
    const bool crashed = situation == QLatin1String("crashing") || situation == QLatin1String("after a crash");
    if (situation == QLatin1String("load failed"))
        QVERIFY2(!lib->error().isEmpty() && lib->error() != refusal, qPrintable(lib->error()));
    else if (crashed && endState != AppLibrary::Running)
        QCOMPARE(lib->error(), QStringLiteral("crashed: it caused a segmentation violation"));
    else if (situation != QLatin1String("untrusted") && situation != QLatin1String("orphanage"))
        QCOMPARE(lib->error(), QString());
    // The real flows never try a change the table refuses.
    QCOMPARE(log.count(QStringLiteral("cannot go from state")), 0);
}

QString tst_Lifecycle::noLibraryPlugin()
{
    // A plug-in the loader takes for one, needing a library that is
    // nowhere: its check passes, its load fails.
    const QString path = folder.filePath(QStringLiteral("VX_NoLibrary.so"));
    QFile in(crashPlugin(QStringLiteral("VX_CrashB")));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = in.readAll();
    data.replace(QByteArray("libQt5Core.so.5\0", 16), QByteArray("libQt5Nope.so.5\0", 16));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return QString();
    f.close();
    PluginInfo blank;
    blank.read(QFileInfo(path));
    if (!blank.writeBlankSignature().isEmpty())
        return QString();
    PluginInfo info;
    info.read(QFileInfo(path));
    info.setTrusted(true);
    return path;
}

// Each start ends in one outcome, told once after the state that decides
// it; each thread's end, or the library giving up on it, in one reason.
void tst_Lifecycle::outcomes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QList<int>>("outcomes");
    QTest::addColumn<QList<int>>("reasons");
    using O = AppLibrary::StartOutcome;
    using R = AppLibrary::ReleaseReason;
    QTest::newRow("runs, then unloaded") << QStringLiteral("runs") << QList<int>{int(O::Running)}
                                         << QList<int>{int(R::Ended)};
    QTest::newRow("load fails") << QStringLiteral("load fails") << QList<int>{int(O::Failed)}
                                << QList<int>{int(R::Ended)};
    // Asked to end before it ran: no verdict on the file.
    QTest::newRow("unloaded before it runs") << QStringLiteral("unloaded while loading") << QList<int>{int(O::Stopped)}
                                             << QList<int>{int(R::Ended)};
    // Given up on, then ended by itself: released once, as given up on.
    QTest::newRow("not responding while running")
        << QStringLiteral("not responding") << QList<int>{int(O::Running)} << QList<int>{int(R::Hung)};
    // Last: after a crash a start maps a fresh image, with knobs of its own.
    QTest::newRow("crashes while starting") << QStringLiteral("crashes in init") << QList<int>{int(O::Crashed)}
                                            << QList<int>{int(R::Crashed)};
    QTest::newRow("crashes while running") << QStringLiteral("crashes running") << QList<int>{int(O::Running)}
                                           << QList<int>{int(R::Crashed)};
}

void tst_Lifecycle::outcomes()
{
    QFETCH(QString, situation);
    QFETCH(QList<int>, outcomes);
    QFETCH(QList<int>, reasons);
    if (situation == QLatin1String("load fails")) {
        const QString path = noLibraryPlugin();
        QVERIFY(!path.isEmpty());
        lib = makeLibrary(path, &root);
    } else {
        lib = crashLibrary();
    }
    QList<int> started;
    QList<int> released;
    QList<int> stateAtStarted;
    QObject listener;
    connect(lib.data(), &AppLibrary::started, &listener, [&](AppLibrary::StartOutcome o) {
        started << int(o);
        stateAtStarted << int(lib->state());
    });
    connect(lib.data(), &AppLibrary::released, &listener, [&](AppLibrary::ReleaseReason r) { released << int(r); });

    vxcrash_probe_t* knobs = probe->get();
    if (situation == QLatin1String("crashes in init"))
        knobs->crash_in_init = SIGSEGV;
    if (situation == QLatin1String("unloaded while loading"))
        knobs->hang_in_create_ms = hangMs;
    QVERIFY(lib->request(AppLibrary::Load));
    if (situation == QLatin1String("unloaded while loading")) {
        QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load(), 5000);
        QVERIFY(lib->request(AppLibrary::Unload));
    } else if (situation == QLatin1String("runs")) {
        waitForRunning(lib);
        QVERIFY(lib->request(AppLibrary::Unload));
    } else if (situation == QLatin1String("not responding") || situation == QLatin1String("crashes running")) {
        waitForRunning(lib);
        knobs = probe->get();
        if (situation == QLatin1String("crashes running")) {
            knobs->crash_in_notify = SIGSEGV;
            postNotify(lib);
        } else {
            knobs->hang_ms = hangMs;
            postNotify(lib);
            QTRY_VERIFY_WITH_TIMEOUT(knobs->in_notify.load(), 5000);
            lib->markNotResponding();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread() && released.size() >= reasons.size(), 10000);
    QCOMPARE(started, outcomes);
    QCOMPARE(released, reasons);
    // Told after the state that decides it.
    const QMap<int, int> stateOf = {{int(AppLibrary::StartOutcome::Running), AppLibrary::Running},
                                    {int(AppLibrary::StartOutcome::Failed), AppLibrary::LoadFailed},
                                    {int(AppLibrary::StartOutcome::Crashed), AppLibrary::Crashed},
                                    {int(AppLibrary::StartOutcome::Ended), AppLibrary::Stopped},
                                    {int(AppLibrary::StartOutcome::Stopped), AppLibrary::Stopped}};
    QCOMPARE(stateAtStarted.first(), stateOf.value(outcomes.first()));
}

// A thread asked to end that has not ended within the limit is not
// responding: said once, red, its reason on its row, no crash counted; once
// it has ended the library is stopped and its row clear again.
void tst_Lifecycle::endThatTakesTooLongIsNotResponding()
{
    MessageRecorder log;
    lib = crashLibrary();
    lib->start();
    waitForRunning(lib);
    (*probe)->hang_ms = AppLibrary::hangLimitMs + 2000;
    postNotify(lib);
    QTRY_VERIFY_WITH_TIMEOUT((*probe)->in_notify.load(), 5000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(lib->request(AppLibrary::Unload));
    QCOMPARE(lib->state(), AppLibrary::Running);

    QTRY_COMPARE_WITH_TIMEOUT(lib->state(), AppLibrary::Crashed, AppLibrary::hangLimitMs + 3000);
    // Not before the limit, however fast the machine.
    QVERIFY2(clock.elapsed() >= AppLibrary::hangLimitMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(log.count(QStringLiteral("'VX_CrashA' is not responding")), 1);
    QCOMPARE(lib->error(), QStringLiteral("not responding: its thread did not end when asked to"));
    QCOMPARE(lib->crashCount.load(), 0u);
    QVERIFY(lib->libThread());

    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(lib->error(), QString());
    QCOMPARE(log.count(QStringLiteral("'VX_CrashA' is not responding")), 1);
}

// A Load that waits for a thread that does not end is given up after the
// limit: the row says so, not only the log, until the old thread has gone.
void tst_Lifecycle::loadGivenUpIsOnTheRow()
{
    struct Restore
    {
        int ms = AppLibrary::pendingStartLimitMs();
        ~Restore() { AppLibrary::setPendingStartLimitMs(ms); }
    } restore;
    AppLibrary::setPendingStartLimitMs(500);
    MessageRecorder log;
    lib = crashLibrary();
    lib->start();
    waitForRunning(lib);
    (*probe)->hang_ms = 60000;
    postNotify(lib);
    QTRY_VERIFY_WITH_TIMEOUT((*probe)->in_notify.load(), 5000);
    QVERIFY(lib->request(AppLibrary::Restart));
    const QString given = QStringLiteral("not started: its previous thread did not end within 500 ms");
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("\"VX_CrashA\" ") + given), 1, 5000);
    QCOMPARE(lib->error(), given);
    QVERIFY(lib->libThread());

    (*probe)->end_hang = 1;
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
    QCOMPARE(lib->state(), AppLibrary::Stopped);
    QCOMPARE(lib->error(), QString());
}


// The button, the scan, the Output tab and the installer all start through
// the request: one that goes ahead enables the library, whoever asked.
void tst_Lifecycle::startEnablesWhoeverAsks()
{
    lib = crashLibrary();
    lib->pluginInfo.setEnabled(false);
    QVERIFY(lib->request(AppLibrary::Load));
    QVERIFY(lib->pluginInfo.enabled());
    waitForRunning(lib);
    lib->pluginInfo.setEnabled(false);
    QVERIFY(lib->request(AppLibrary::Restart));
    QVERIFY(lib->pluginInfo.enabled());
    QTRY_VERIFY_WITH_TIMEOUT(lib->state() == AppLibrary::Running && lib->libThread() && lib->libThread()->libLibrary()
                                 && !lib->libThread()->quitRequested(),
                             10000);
    QVERIFY(lib->request(AppLibrary::Unload));
    QTRY_VERIFY_WITH_TIMEOUT(!lib->libThread(), 10000);
}

QTEST_GUILESS_MAIN(tst_Lifecycle)
#include "tst_lifecycle.moc"
