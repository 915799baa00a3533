#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QFont>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "AppClass.h"
#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "Events.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "vx_frametest_probe.h"

// End to end in this process: a main window runs its start-up states on a
// plug-in folder holding the recording device plug-in, and its running tick
// sends that plug-in the frames of a layout with one instance of the
// plug-in's "Known" class (a 40 x 20 block of VXFRAME_COLOR at (10, 10)).
// The functions run in order, each on what the one before left.
class tst_Frames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noFramesWithoutDevice();
    void deviceArrivesAndGetsThePendingFrame();
    void frameShowsTheLayoutOnly();
    void noFramesWhileUnchanged();
    void framesKeepTheLimit();
    void renderMethods();
    void depthOneGetsMonoFrames();
    void refreshKeepsTheChoice();
    void checkBoxChoosesTheDevice();
    void screenshots();
    void noFramesForAnEmptyLayout();
    void everyPollsRequestIsAnswered();
    void watchdogAbortsAHangingLibrary();

private:
    vxframe_slot_t& slot(int i) const { return probe->dev[i]; }
    QImage lastFrame(int i) const
    {
        std::lock_guard<std::mutex> hold(probe->dev[i].lock);
        return probe->dev[i].last;
    }
    // Keeps the scene changing for the given time.
    void churn(int msecs);
    QListWidgetItem* row(const QString& text) const;

    QTemporaryDir pluginDir;
    QTemporaryDir dataDir;
    QTemporaryDir layoutDir;
    std::unique_ptr<QLibrary> hold;
    vxframe_probe_t* probe = nullptr;
    std::unique_ptr<MainWindow> window;
    QPointer<AppLibrary> library;
    QPointer<AppInstance> instance;
    QStringList boxes;
};

namespace {

const QRgb white = 0xffffffffu;

} // namespace

void tst_Frames::churn(int msecs)
{
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [this] { window->scene()->update(); });
    timer.start(15);
    QTest::qWait(msecs);
}

QListWidgetItem* tst_Frames::row(const QString& text) const
{
    const QList<QListWidgetItem*> found = window->form()->outputDeviceList->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

void tst_Frames::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QSettings().clear();

    const QString file = pluginDir.filePath(QStringLiteral("VX_FrameTest.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/frames/VX_FrameTest.so"), file));
    QSettings().setValue(QStringLiteral("plugins/VX_FrameTest/enabled"), true);
    // The same loaded image as the library thread's, so the knobs reach it.
    hold.reset(new QLibrary(file));
    QVERIFY2(hold->load(), qPrintable(hold->errorString()));
    auto fn = reinterpret_cast<vxframe_probe_fn>(hold->resolve("vxframe_probe"));
    QVERIFY(fn);
    probe = fn();

    AppMessageBox::setHandler([this](const AppMessageBox::Request& r) {
        boxes << r.title + QLatin1Char('|') + r.text;
        return QMessageBox::Ok;
    });
    AppState::setFolderOverride(pluginDir.path(), dataDir.path());
    window.reset(new MainWindow);
    window->trayDisabled = true;
    window->loadSettings();
    // Window system: frames are made through a pixmap.
    QCOMPARE(window->renderMethod(), 1);
    setAppHost(window.get());
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    window->setLayoutPath(layoutDir.path());

    const QList<AppLibrary*> libs = window->libraries();
    QCOMPARE(libs.size(), 1);
    library = libs.first();
    QTRY_COMPARE_WITH_TIMEOUT(library->state(), AppLibrary::Running, 10000);

    const QString classId = QStringLiteral("VX_FrameTest/Known");
    QTRY_VERIFY_WITH_TIMEOUT(AppLibrary::findClass(classId), 10000);
    instance = new AppInstance(AppLibrary::findClass(classId), QString());
    instance->init();
    instance->requestSetupItems();
    QVERIFY(window->instanceTree()->insert(instance, QModelIndex(), QPointF(10, 10)));
    QTRY_VERIFY_WITH_TIMEOUT(!instance->image.isNull(), 10000);
    QCOMPARE(instance->size, QSizeF(VXFRAME_WIDTH, VXFRAME_HEIGHT));
}

void tst_Frames::cleanupTestCase()
{
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    AppMessageBox::setHandler(AppMessageBox::Handler());
}

void tst_Frames::noFramesWithoutDevice()
{
    churn(600);
    QVERIFY(!AppDevice::current()->isUsable());
    QCOMPARE(slot(VXFRAME_COLOUR).frames.load(), 0);
    QCOMPARE(slot(VXFRAME_MONO).frames.load(), 0);
    // The System tab's figures are written where they can be seen.
    window->form()->tabWidget->setCurrentWidget(window->form()->systemTab);
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->framesPerSecond->text(), QStringLiteral("No output device selected"),
                              3000);
    window->hide();
}

void tst_Frames::deviceArrivesAndGetsThePendingFrame()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Device changed to \"\\d+:Colour\"$")));
    // Announced from this thread, not the plug-in's.
    probe->arrive(VXFRAME_COLOUR);
    QTRY_COMPARE_WITH_TIMEOUT(AppDevice::current()->devid, QByteArray("Colour"), 10000);
    probe->arrive(VXFRAME_MONO);
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->outputDeviceList->count(), 2, 10000);
    // The smaller one does not take over.
    QCOMPARE(AppDevice::current()->devid, QByteArray("Colour"));
    QCOMPARE(window->scene()->sceneRect(), QRectF(0, 0, 320, 240));
    QCOMPARE(window->instanceTree()->root()->size, QSizeF(320, 240));

    // Every library learns the size, and the change made before there was a
    // device goes out now, with nothing else changing.
    QTRY_COMPARE_WITH_TIMEOUT(probe->dev_width.load(), 320, 5000);
    QCOMPARE(probe->dev_height.load(), 240);
    QCOMPARE(probe->dev_depth.load(), 32);
    QTRY_VERIFY_WITH_TIMEOUT(slot(VXFRAME_COLOUR).frames.load() >= 1, 5000);
    QCOMPARE(slot(VXFRAME_COLOUR).opens.load(), 1);
    QCOMPARE(slot(VXFRAME_MONO).frames.load(), 0);
    QCOMPARE(slot(VXFRAME_MONO).opens.load(), 0);
}

void tst_Frames::frameShowsTheLayoutOnly()
{
    // Selected on the canvas: the frame still shows no editing marks.
    instance->setSelected(true);
    const int before = slot(VXFRAME_COLOUR).frames;
    window->scene()->update();
    QTRY_VERIFY_WITH_TIMEOUT(slot(VXFRAME_COLOUR).frames.load() > before, 5000);

    const QImage frame = lastFrame(VXFRAME_COLOUR);
    QCOMPARE(frame.size(), QSize(320, 240));
    // The block, its corners and diagonals included.
    for (int x = 10; x < 10 + VXFRAME_WIDTH; ++x) {
        for (int y = 10; y < 10 + VXFRAME_HEIGHT; ++y)
            QCOMPARE(frame.pixel(x, y), QRgb(VXFRAME_COLOR));
    }
    // White ground right around it and everywhere else.
    for (const QPoint& p : {QPoint(9, 9), QPoint(9, 15), QPoint(50, 15), QPoint(30, 30), QPoint(50, 30),
                            QPoint(0, 0), QPoint(319, 239), QPoint(200, 100)})
        QCOMPARE(frame.pixel(p), white);
    instance->setSelected(false);
}

void tst_Frames::noFramesWhileUnchanged()
{
    QTest::qWait(400);
    const int before = slot(VXFRAME_COLOUR).frames;
    QTest::qWait(1500);
    QCOMPARE(slot(VXFRAME_COLOUR).frames.load(), before);
}

void tst_Frames::framesKeepTheLimit()
{
    // The limit holds over the time that really passed (a busy machine
    // stretches the window); frames do flow, at whatever pace it manages.
    QTimer changes;
    connect(&changes, &QTimer::timeout, this, [this] { window->scene()->update(); });
    QElapsedTimer clock;
    window->form()->fpsLimit->setValue(10);
    QTest::qWait(300);
    const int before = slot(VXFRAME_COLOUR).frames;
    clock.start();
    changes.start(15);
    // Frames flow, however long a starved machine takes for them; the limit
    // is judged over all the time that passed, at least two seconds.
    QTest::qWait(2000);
    QTRY_VERIFY_WITH_TIMEOUT(slot(VXFRAME_COLOUR).frames - before >= 3, 60000);
    const int sent = slot(VXFRAME_COLOUR).frames - before;
    qint64 elapsed = clock.elapsed();
    // At most 10 a second, one more for where the window cuts the grid.
    QVERIFY2(sent <= 10 * elapsed / 1000 + 1, qPrintable(QStringLiteral("%1 in %2 ms").arg(sent).arg(elapsed)));
    changes.stop();

    window->form()->fpsLimit->setValue(30);
    QTest::qWait(300);
    const int again = slot(VXFRAME_COLOUR).frames;
    clock.restart();
    changes.start(15);
    QTest::qWait(1000);
    QTRY_VERIFY_WITH_TIMEOUT(slot(VXFRAME_COLOUR).frames - again >= 3, 60000);
    const int faster = slot(VXFRAME_COLOUR).frames - again;
    elapsed = clock.elapsed();
    QVERIFY2(faster <= 30 * elapsed / 1000 + 2, qPrintable(QStringLiteral("%1 in %2 ms").arg(faster).arg(elapsed)));
    changes.stop();
}

void tst_Frames::renderMethods()
{
    // None (2): nothing is rendered or sent, and the change is forgotten.
    const int method = window->renderMethod();
    window->on_renderMethod_currentIndexChanged(2);
    // A frame made just before the switch may still be on its way.
    QTest::qWait(300);
    const int before = slot(VXFRAME_COLOUR).frames;
    churn(600);
    QCOMPARE(slot(VXFRAME_COLOUR).frames.load(), before);
    QTest::qWait(300);
    window->form()->renderMethod->setCurrentIndex(0);
    QCOMPARE(window->renderMethod(), 0);
    QTest::qWait(500);
    QCOMPARE(slot(VXFRAME_COLOUR).frames.load(), before);

    // Software (0): an image of the device's format, drawn straight.
    window->scene()->update();
    QTRY_VERIFY_WITH_TIMEOUT(slot(VXFRAME_COLOUR).frames.load() > before, 5000);
    const QImage frame = lastFrame(VXFRAME_COLOUR);
    QCOMPARE(frame.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(frame.size(), QSize(320, 240));
    QCOMPARE(frame.pixel(20, 15), QRgb(VXFRAME_COLOR));
    QCOMPARE(frame.pixel(60, 15), white);
    // The tests after this one get the method they started with.
    window->form()->renderMethod->setCurrentIndex(method);
    QCOMPARE(window->renderMethod(), method);
}

void tst_Frames::depthOneGetsMonoFrames()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Device changed to \"\\d+:Mono\"$")));
    // Software rendering: the frame is made in the device's own format.
    window->form()->renderMethod->setCurrentIndex(0);
    QCOMPARE(window->renderMethod(), 0);
    QListWidgetItem* mono = row(QStringLiteral("Mono"));
    QVERIFY(mono);
    window->on_outputDeviceList_itemActivated(mono);
    QCOMPARE(AppDevice::current()->devid, QByteArray("Mono"));
    mono = row(QStringLiteral("Mono"));
    QCOMPARE(mono->checkState(), Qt::Checked);
    QCOMPARE(mono->font().weight(), 75);
    QCOMPARE(row(QStringLiteral("Colour"))->checkState(), Qt::Unchecked);
    QCOMPARE(window->scene()->sceneRect(), QRectF(0, 0, 160, 43));
    QTRY_COMPARE_WITH_TIMEOUT(slot(VXFRAME_COLOUR).closes.load(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(probe->dev_depth.load(), 1, 5000);
    QCOMPARE(probe->dev_width.load(), 160);

    window->scene()->update();
    QTRY_VERIFY_WITH_TIMEOUT(slot(VXFRAME_MONO).frames.load() >= 1, 5000);
    const QImage frame = lastFrame(VXFRAME_MONO);
    QCOMPARE(frame.format(), QImage::Format_Mono);
    QCOMPARE(frame.size(), QSize(160, 43));
    // The dark block is black, the ground white.
    QCOMPARE(frame.pixel(10, 10), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel(49, 29), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel(50, 30), white);
    QCOMPARE(frame.pixel(159, 42), white);
    QCOMPARE(frame.pixel(0, 0), white);
}

void tst_Frames::refreshKeepsTheChoice()
{
    const int opens = slot(VXFRAME_MONO).opens;
    window->refreshDeviceList();
    QCOMPARE(AppDevice::current()->devid, QByteArray("Mono"));
    QCOMPARE(window->form()->outputDeviceList->count(), 2);
    // Rebuilt rows, nothing reopened; the current device keeps its mark.
    QCOMPARE(row(QStringLiteral("Mono"))->checkState(), Qt::Checked);
    QCOMPARE(row(QStringLiteral("Mono"))->font().weight(), 75);
    QCOMPARE(row(QStringLiteral("Colour"))->checkState(), Qt::Unchecked);
    QCOMPARE(row(QStringLiteral("Colour"))->font().weight(), int(QFont::Normal));
    QTest::qWait(200);
    QCOMPARE(slot(VXFRAME_MONO).opens.load(), opens);
}

void tst_Frames::checkBoxChoosesTheDevice()
{
    // Ticking a row's box does what activating the row does.
    row(QStringLiteral("Colour"))->setCheckState(Qt::Checked);
    QTRY_COMPARE_WITH_TIMEOUT(AppDevice::current()->devid, QByteArray("Colour"), 5000);
    QCOMPARE(row(QStringLiteral("Colour"))->checkState(), Qt::Checked);
    QCOMPARE(row(QStringLiteral("Colour"))->font().weight(), 75);
    QCOMPARE(row(QStringLiteral("Mono"))->checkState(), Qt::Unchecked);
    QCOMPARE(window->scene()->sceneRect(), QRectF(0, 0, 320, 240));
    // The current device's box cannot be cleared: it stays the choice.
    row(QStringLiteral("Colour"))->setCheckState(Qt::Unchecked);
    QCOMPARE(row(QStringLiteral("Colour"))->checkState(), Qt::Checked);
    QTest::qWait(100);
    QCOMPARE(AppDevice::current()->devid, QByteArray("Colour"));

    row(QStringLiteral("Mono"))->setCheckState(Qt::Checked);
    QTRY_COMPARE_WITH_TIMEOUT(AppDevice::current()->devid, QByteArray("Mono"), 5000);
    QCOMPARE(row(QStringLiteral("Mono"))->checkState(), Qt::Checked);
    QCOMPARE(row(QStringLiteral("Colour"))->checkState(), Qt::Unchecked);
    QCOMPARE(window->scene()->sceneRect(), QRectF(0, 0, 160, 43));
}

void tst_Frames::screenshots()
{
    window->screenShot();
    window->form()->actionScreenshot->trigger();
    const QString first = layoutDir.filePath(QStringLiteral("screenshot-00.png"));
    const QString second = layoutDir.filePath(QStringLiteral("screenshot-01.png"));
    QVERIFY(QFile::exists(first));
    QVERIFY(QFile::exists(second));
    const QImage shot(first);
    QCOMPARE(shot.size(), QSize(160, 43));
    QCOMPARE(shot.pixel(20, 15), qRgb(0, 0, 0));
    QCOMPARE(shot.pixel(100, 30), white);

    // A folder that cannot take it: said, nothing written.
    boxes.clear();
    const QString gone = layoutDir.filePath(QStringLiteral("gone"));
    window->setLayoutPath(gone);
    window->screenShot();
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QStringLiteral("Failed to save")), qPrintable(boxes.first()));
    QVERIFY(!QFileInfo::exists(gone));
    window->setLayoutPath(layoutDir.path());
}

void tst_Frames::noFramesForAnEmptyLayout()
{
    QVERIFY(window->instanceTree()->remove(instance));
    instance->term();
    delete instance;
    QVERIFY(window->instanceTree()->isEmpty());
    const int before = slot(VXFRAME_MONO).frames;
    churn(800);
    QCOMPARE(slot(VXFRAME_MONO).frames.load(), before);
}

void tst_Frames::everyPollsRequestIsAnswered()
{
    // Objects set up together, all polled at one interval and asking for a
    // render at each poll: every instance is rendered again at each tick.
    constexpr int count = 8;
    probe->poll_ms = 200;
    probe->animate = 0;
    const QString classId = QStringLiteral("VX_FrameTest/Known");
    QList<AppInstance*> placed;
    QVector<int> renders(count, 0);
    for (int i = 0; i < count; ++i) {
        auto* inst = new AppInstance(AppLibrary::findClass(classId), QString());
        connect(inst, &AppInstance::rendered, this, [&renders, i] { ++renders[i]; });
        inst->init();
        inst->requestSetupItems();
        QVERIFY(window->instanceTree()->insert(inst, QModelIndex(), QPointF(10 + 4 * i, 10)));
        placed << inst;
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(placed.begin(), placed.end(),
                                         [](const AppInstance* inst) { return !inst->image.isNull(); }),
                             10000);
    probe->animate = 1;
    std::fill(renders.begin(), renders.end(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(renders.begin(), renders.end(), [](int n) { return n >= 3; }), 10000);
    probe->animate = 0;

    probe->poll_ms = 0;
    for (AppInstance* inst : placed) {
        QVERIFY(window->instanceTree()->remove(inst));
        inst->term();
        delete inst;
    }
}

void tst_Frames::watchdogAbortsAHangingLibrary()
{
    QCOMPARE(library->crashCount.load(), 0u);
    QTest::ignoreMessage(QtWarningMsg, "\"VX_FrameTest\" unresponsive");
    QTest::ignoreMessage(QtCriticalMsg, "'VX_FrameTest' is not responding");
    // The next notification keeps the library's thread for 8 s: six missed
    // seconds later it is given up on, without waiting for the thread.
    probe->hang_ms = 8000;
    QTRY_COMPARE_WITH_TIMEOUT(library->crashCount.load(), 1u, 20000);
    QCOMPARE(library->state(), AppLibrary::Crashed);
    QVERIFY(library->libThread());
    // It ends by itself once the plug-in lets go.
    QTRY_VERIFY_WITH_TIMEOUT(!library->libThread(), 15000);
    QCOMPARE(library->state(), AppLibrary::Stopped);
    // The tick went on after the wait.
    const QString rps = window->form()->labelRPS->toolTip();
    const int seconds = window->appState()->seconds();
    QTRY_VERIFY_WITH_TIMEOUT(window->appState()->seconds() > seconds, 5000);
    QCOMPARE(rps, QStringLiteral("Renders per second"));
}

QTEST_MAIN(tst_Frames)
#include "tst_frames.moc"
