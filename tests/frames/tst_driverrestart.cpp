// A device plug-in stopped and started, reloaded, and given up on by the
// watchdog while a main window runs in this process with its device
// selected: after each, the program is where a fresh start would be.
#include <QFile>
#include <QLibrary>
#include <QListWidget>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <unistd.h>

#include "AppClass.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "MessageCapture.h"
#include "ui_MainWindow.h"
#include "vx_frametest_probe.h"

class tst_DriverRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stopAndStart();
    void reloadDrivers();
    void watchdogAbortThenStart();
    void restartLoop();

private:
    // The device is back, alone in the list, current, and frames reach it.
    void expectFreshState(const char* where);
    void expectDeviceGone();
    int frames() const { return probe->dev[VXFRAME_MONO].frames.load(); }
    static qint64 residentKb();

    QTemporaryDir pluginDir;
    QTemporaryDir dataDir;
    std::unique_ptr<QLibrary> hold;
    vxframe_probe_t* probe = nullptr;
    std::unique_ptr<MessageLog> log;
    std::unique_ptr<MainWindow> window;
    QPointer<AppLibrary> library;
    QPointer<AppInstance> instance;
    QTimer churn;
    qint64 slowestFirstFrame = 0;
    int appObjects = 0;
    int libObjects = 0;
};

qint64 tst_DriverRestart::residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

void tst_DriverRestart::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QSettings().clear();

    const QString file = pluginDir.filePath(QStringLiteral("VX_FrameTest.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/frames/VX_FrameTest.so"), file));
    QSettings().setValue(QStringLiteral("plugins/VX_FrameTest/enabled"), true);
    hold.reset(new QLibrary(file));
    QVERIFY2(hold->load(), qPrintable(hold->errorString()));
    auto fn = reinterpret_cast<vxframe_probe_fn>(hold->resolve("vxframe_probe"));
    QVERIFY(fn);
    probe = fn();
    // The one device is announced at every start of the library.
    probe->dev[VXFRAME_MONO].announce = 1;

    log.reset(new MessageLog);
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    AppState::setFolderOverride(pluginDir.path(), dataDir.path());
    window.reset(new MainWindow);
    window->trayDisabled = true;
    window->loadSettings();
    setAppHost(window.get());
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);

    QCOMPARE(window->libraries().size(), 1);
    library = window->libraries().first();
    QTRY_COMPARE_WITH_TIMEOUT(library->state(), AppLibrary::Running, 10000);
    const QString classId = QStringLiteral("VX_FrameTest/Known");
    QTRY_VERIFY_WITH_TIMEOUT(AppLibrary::findClass(classId), 10000);
    instance = new AppInstance(AppLibrary::findClass(classId), QString());
    instance->init();
    instance->requestSetupItems();
    QVERIFY(window->instanceTree()->insert(instance, QModelIndex(), QPointF(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(!instance->image.isNull(), 10000);

    // The layout keeps changing, so every due frame goes out.
    connect(&churn, &QTimer::timeout, this, [this] { window->scene()->update(); });
    churn.start(15);
    expectFreshState("first start");
    appObjects = AppId::appObjectCount();
    libObjects = AppId::libObjectCount();
    QVERIFY(libObjects >= 3); // the library, its device and the instance
}

void tst_DriverRestart::cleanupTestCase()
{
    churn.stop();
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    AppMessageBox::setHandler(AppMessageBox::Handler());
    log.reset();
    qDebug() << "slowest first frame once the device was back:" << slowestFirstFrame << "ms";
}

void tst_DriverRestart::expectFreshState(const char* where)
{
    QListWidget* list = window->form()->outputDeviceList;
    QTRY_VERIFY2_WITH_TIMEOUT(AppDevice::current()->isUsable() && AppDevice::current()->devid == "Mono", where, 10000);
    QElapsedTimer clock;
    clock.start();
    const int before = frames();
    QTRY_VERIFY2_WITH_TIMEOUT(frames() > before, where, 5000);
    slowestFirstFrame = qMax(slowestFirstFrame, clock.elapsed());
    QTRY_VERIFY2_WITH_TIMEOUT(frames() > before + 2, where, 5000);
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Mono"));
    QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), AppDevice::current()->id.toInt());
    QVERIFY(AppDevice::current()->id.hasLibObject());
    QCOMPARE(library->findChildren<AppDevice*>().size(), 1);
    // The plug-in's withdrawals reached their objects: none was dropped.
    const QStringList lines = log->lines();
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(QLatin1String("dropped")) && !line.contains(QLatin1String("lock() failed"))
                     && !line.contains(QLatin1String("has not been terminated")),
                 qPrintable(line));
    }
}

void tst_DriverRestart::expectDeviceGone()
{
    QTRY_VERIFY_WITH_TIMEOUT(!library->libThread(), 10000);
    QCOMPARE(library->state(), AppLibrary::Stopped);
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->outputDeviceList->count(), 0, 5000);
    QVERIFY(!AppDevice::current()->isUsable());
    QVERIFY(library->findChildren<AppDevice*>().isEmpty());
    // Nothing of the plug-in side is left registered but what the GUI
    // side keeps of its own.
    QTRY_COMPARE_WITH_TIMEOUT(AppId::libObjectCount(), 0, 5000);
}

void tst_DriverRestart::stopAndStart()
{
    library->stop();
    expectDeviceGone();
    library->start();
    expectFreshState("stop and start");
    QCOMPARE(AppId::appObjectCount(), appObjects);
    QCOMPARE(AppId::libObjectCount(), libObjects);
}

void tst_DriverRestart::reloadDrivers()
{
    const int opens = probe->dev[VXFRAME_MONO].opens;
    window->on_outputRefresh_clicked();
    QVERIFY(window->form()->outputRefresh->isEnabled());
    // The restart does not wait in the click: the re-announced device is opened anew.
    QTRY_VERIFY_WITH_TIMEOUT(probe->dev[VXFRAME_MONO].opens.load() > opens, 10000);
    expectFreshState("Reload drivers");
    QCOMPARE(AppId::appObjectCount(), appObjects);
    QCOMPARE(AppId::libObjectCount(), libObjects);
}

void tst_DriverRestart::watchdogAbortThenStart()
{
    const unsigned crashes = library->crashCount;
    const int seconds = window->appState()->seconds();
    // The next notification keeps the library's thread for 8 s: about six
    // seconds on the watchdog gives up on it, without waiting for it.
    probe->hang_ms = 8000;
    QTRY_COMPARE_WITH_TIMEOUT(library->state(), AppLibrary::Crashed, 15000);
    QCOMPARE(library->crashCount.load(), crashes + 1);
    QVERIFY(library->libThread());
    // Its device went with the verdict, and the tick goes on meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->outputDeviceList->count(), 0, 5000);
    QVERIFY(!AppDevice::current()->isUsable());
    const int during = window->appState()->seconds();
    QVERIFY(during > seconds);
    QTRY_VERIFY_WITH_TIMEOUT(window->appState()->seconds() > during, 5000);
    QVERIFY(library->libThread());

    // The thread ends by itself, then the user loads the library again.
    expectDeviceGone();
    library->start();
    expectFreshState("watchdog abort, then start");
    QCOMPARE(AppId::appObjectCount(), appObjects);
    QCOMPARE(AppId::libObjectCount(), libObjects);
}

void tst_DriverRestart::restartLoop()
{
    qint64 firstRound = 0;
    for (int round = 0; round < 10; ++round) {
        const QByteArray where = "round " + QByteArray::number(round);
        library->stop();
        expectDeviceGone();
        library->start();
        expectFreshState(where.constData());
        QCOMPARE(AppId::appObjectCount(), appObjects);
        QCOMPARE(AppId::libObjectCount(), libObjects);
        const qint64 rss = residentKb();
        if (round == 0)
            firstRound = rss;
        // Nothing grows with the rounds (a little allocator slack aside).
        QVERIFY2(rss - firstRound < 8 * 1024, qPrintable(QStringLiteral("%1: %2 kB more than after round 0")
                                                             .arg(QString::fromLatin1(where))
                                                             .arg(rss - firstRound)));
    }
}

QTEST_MAIN(tst_DriverRestart)
#include "tst_driverrestart.moc"
