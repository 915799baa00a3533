/*
 * Drives three clients behind one LCD interface: the none backend that refuses calls, the
 * simulator that writes frames as PNG files, and a fake that plays scripted results. The helpers
 * fill an applet and an open context, and the tests then take them through init, connect, open,
 * update, close, disconnect and deinit, in which the handle from one step feeds the next.
 * Callbacks get a Seen through their context pointer and append to it, so a test can compare what
 * was delivered with what it asked for. The backend choice and the shared instance belong to the
 * whole process, so tests that change them put them back.
 */
#include "LcdFakeClient.h"
#include "LcdManagerClient.h"
#include "LcdNoneClient.h"
#include "LcdSimulatorClient.h"

#include <QImage>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include "MessageCapture.h"

#include <cstring>
#include <memory>
#include <thread>

// What the callbacks saw, as the driver's worker would receive it.
struct Seen
{
    // For an arrival p1 holds the display type; the three arguments after it are not kept.
    struct Notice { int connection; unsigned code, p1; };
    struct Press { int device; unsigned mask; };
    // Held by the callbacks while they append. The tests read the lists without it, so they may do
    // so only once the calls that deliver have returned.
    QMutex mutex;
    QList<Notice> notices;
    QList<Press> presses;
};

// The context must be the Seen set as notifyContext, and it has to outlive the connection.
static int onNotify(int connection, void* context, unsigned code, unsigned p1, unsigned, unsigned, unsigned)
{
    Seen* seen = static_cast<Seen*>(context);
    QMutexLocker lock(&seen->mutex);
    seen->notices.append({connection, code, p1});
    return 1;
}

// Here the context comes last, while onNotify takes it second; mixing up the two orders would cast
// the wrong argument.
static int onButtons(int device, unsigned mask, void* context)
{
    Seen* seen = static_cast<Seen*>(context);
    QMutexLocker lock(&seen->mutex);
    seen->presses.append({device, mask});
    return 1;
}

// Static storage keeps the name valid after applet() has returned its struct by value.
static const char16_t appName[] = u"Vistrum";

// By default the applet asks for both displays, which makes the simulator announce two arrivals.
// The connection is left for connect() to fill in.
static LcdApplet applet(Seen* seen, unsigned caps = LcdCapsBW | LcdCapsQVGA)
{
    LcdApplet a;
    a.appName = appName;
    a.capabilities = caps;
    a.onNotify = onNotify;
    a.notifyContext = seen;
    return a;
}

// The device is left for open() to fill in; the tests expect -1 there after a failed open.
static LcdOpenContext openContext(int connection, int type, Seen* seen)
{
    LcdOpenContext c;
    c.connection = connection;
    c.type = type;
    c.onButtons = onButtons;
    c.buttonsContext = seen;
    return c;
}

class TestLcdManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the tests, so a variable set in the developer's shell cannot turn
    // the none backend into the simulator.
    void initTestCase() { qunsetenv("VISTRUM_LCD_SIMULATOR"); }

    void noneBackendFailsQuietly();
    void environmentChoosesBackend();
    void simulatorWritesFrames();
    void simulatorRefusesMisuse();
    void simulatorReportsAFailedWrite_data();
    void simulatorReportsAFailedWrite();
    void fakeFollowsItsScript();
    void fakeInjectsNotificationsAndButtons();
    void fakeWaitsForCallsFromOtherThreads();
};

// Refusals must be silent and must leave both handles at -1, however often the caller retries.
void TestLcdManager::noneBackendFailsQuietly()
{
    // Starts before the first instance() call, so that a message logged while the backend is
    // chosen would be caught as well.
    LogCapture log;
    LcdManagerClient* client = LcdManagerClient::instance();
    QCOMPARE(client->backendName(), "none");
    Seen seen;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the worker's retries
        QVERIFY(client->init() != LcdOk);
        LcdApplet a = applet(&seen);
        QVERIFY(client->connect(&a) != LcdOk);
        QCOMPARE(a.connection, -1);
        // Connection 1 is made up, since the failed connect gave out none.
        LcdOpenContext c = openContext(1, LcdTypeBW, &seen);
        QVERIFY(client->open(&c) != LcdOk);
        QCOMPARE(c.device, -1);
    }
    QVERIFY(seen.notices.isEmpty());
    QVERIFY2(LogCapture::lines().isEmpty(), qPrintable(LogCapture::lines().join('\n')));

    LcdFakeClient fake;
    // The fake lives on this stack frame, so it has to be taken out again before the test returns.
    // Setting nullptr brings back the same default object as before, not a new one, as the pointer
    // comparison shows.
    LcdManagerClient::setInstance(&fake);
    QCOMPARE(LcdManagerClient::instance(), &fake);
    LcdManagerClient::setInstance(nullptr);
    QCOMPARE(LcdManagerClient::instance(), client);
}

void TestLcdManager::environmentChoosesBackend()
{
    QTemporaryDir dir;
    // QTemporaryDir makes only its own folder, so finding "frames" below proves that creating the
    // client made it.
    const QString folder = dir.filePath("frames");
    qputenv("VISTRUM_LCD_SIMULATOR", folder.toUtf8());
    std::unique_ptr<LcdManagerClient> client = LcdManagerClient::createFromEnvironment();
    QCOMPARE(client->backendName(), "simulator");
    // The downcast is valid only because a failed name comparison above would already have left
    // the test.
    QCOMPARE(static_cast<LcdSimulatorClient*>(client.get())->folder(), folder);
    QVERIFY(QFileInfo(folder).isDir());

    qputenv("VISTRUM_LCD_SIMULATOR", "");
    QCOMPARE(LcdManagerClient::createFromEnvironment()->backendName(), "none");
    // The variable is read at each call, so a change takes effect for the next client created in
    // the same process.
    qunsetenv("VISTRUM_LCD_SIMULATOR");
    QCOMPARE(LcdManagerClient::createFromEnvironment()->backendName(), "none");
}

void TestLcdManager::simulatorWritesFrames()
{
    QTemporaryDir dir;
    LcdSimulatorClient sim(dir.path());
    Seen seen;
    QCOMPARE(sim.init(), int(LcdOk));
    LcdApplet a = applet(&seen);
    QCOMPARE(sim.connect(&a), int(LcdOk));
    QVERIFY(a.connection != -1);
    // Both arrivals come from inside connect(), so they can be checked as soon as it returns:
    // black and white first, then QVGA, under the connection handle the applet was given.
    QCOMPARE(seen.notices.size(), 2);
    QCOMPARE(seen.notices.at(0).connection, a.connection);
    QCOMPARE(seen.notices.at(0).code, unsigned(LcdNotifyArrival));
    QCOMPARE(seen.notices.at(0).p1, unsigned(LcdTypeBW));
    QCOMPARE(seen.notices.at(1).code, unsigned(LcdNotifyArrival));
    QCOMPARE(seen.notices.at(1).p1, unsigned(LcdTypeQVGA));

    // The contexts copy the connection handle, so they can be built only after connect() has
    // filled it in.
    LcdOpenContext bw = openContext(a.connection, LcdTypeBW, &seen);
    LcdOpenContext qvga = openContext(a.connection, LcdTypeQVGA, &seen);
    QCOMPARE(sim.open(&bw), int(LcdOk));
    QCOMPARE(sim.open(&qvga), int(LcdOk));
    QVERIFY(bw.device != -1 && qvga.device != -1 && bw.device != qvga.device);
    QCOMPARE(sim.setForeground(bw.device, true), int(LcdOk));

    // One buffer serves both formats, so it must hold a QVGA frame of 320 * 240 * 4 = 307200
    // bytes, which is better kept off the stack.
    std::unique_ptr<LcdBitmap> bitmap(new LcdBitmap);
    // In this format a pixel is one byte, stored row by row: (79, 42) is at 42 * 160 + 79 = 6799.
    bitmap->format = LcdFormatBW;
    for (int y = 0; y < LcdBWHeight; ++y)
        for (int x = 0; x < LcdBWWidth; ++x)
            bitmap->pixels[y * LcdBWWidth + x] = x < 80 ? 0xFF : 0x00;
    QCOMPARE(sim.update(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    QImage png(dir.filePath("bw.png"));
    QCOMPARE(png.size(), QSize(160, 43));
    // The four points lie in the corners and on both sides of the edge at x = 80, so a wrong row
    // length or a shift by one column would show.
    QCOMPARE(png.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(png.pixel(79, 42), qRgb(255, 255, 255));
    QCOMPARE(png.pixel(80, 0), qRgb(0, 0, 0));
    QCOMPARE(png.pixel(159, 42), qRgb(0, 0, 0));

    // Index 6879 is pixel (159, 42), which was black in the first frame, so white there can only
    // come from the second write.
    bitmap->pixels[LcdBWBytes - 1] = 0xFF;  // a new frame replaces the file
    QCOMPARE(sim.update(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    QCOMPARE(QImage(dir.filePath("bw.png")).pixel(159, 42), qRgb(255, 255, 255));

    bitmap->format = LcdFormatQVGA;
    // QVGA pixels are 32-bit values. 0xFF112233 has red 0x11, green 0x22 and blue 0x33, all
    // different, so swapped channels would be noticed.
    quint32* argb = reinterpret_cast<quint32*>(bitmap->pixels);
    for (int i = 0; i < LcdQVGAWidth * LcdQVGAHeight; ++i)
        argb[i] = 0xFF112233u;
    // This is the last pixel, (319, 239). With alpha 0x80 it must still come out as full, opaque
    // red.
    argb[LcdQVGAWidth * LcdQVGAHeight - 1] = 0x80FF0000u;  // alpha plays no part
    QCOMPARE(sim.update(qvga.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    png = QImage(dir.filePath("qvga.png"));
    QCOMPARE(png.size(), QSize(320, 240));
    QCOMPARE(png.pixel(0, 0), qRgb(0x11, 0x22, 0x33));
    QCOMPARE(png.pixel(319, 239), qRgb(0xFF, 0, 0));

    // The same frame again is not written; after the display is opened
    // anew it is.
    QVERIFY(QFile::remove(dir.filePath("qvga.png")));
    // Success is reported although nothing is written; only the missing file reveals that the
    // frame was skipped.
    QCOMPARE(sim.update(qvga.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    QVERIFY(!QFile::exists(dir.filePath("qvga.png")));
    // Closing forgets the last frame. The same context is then opened again and receives the
    // device handle for the next update.
    QCOMPARE(sim.close(qvga.device), int(LcdOk));
    QCOMPARE(sim.open(&qvga), int(LcdOk));
    QCOMPARE(sim.update(qvga.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    QCOMPARE(QImage(dir.filePath("qvga.png")).pixel(0, 0), qRgb(0x11, 0x22, 0x33));

    // A resend is the frame shown: taken at its word, not compared or written.
    bitmap->pixels[0] = 0x00;
    // The changed byte is the blue of pixel (0, 0) on a little-endian machine, so a write would
    // give blue 0 where the file still has 0x33.
    QCOMPARE(sim.resend(qvga.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    QCOMPARE(QImage(dir.filePath("qvga.png")).pixel(0, 0), qRgb(0x11, 0x22, 0x33));
    bitmap->format = LcdFormatBW;
    // A resend skips the comparison of pixels but not the checks of format and handle.
    QCOMPARE(sim.resend(qvga.device, bitmap.get(), LcdPriorityNormal), int(LcdErrInvalidParameter));
    // With neither handle negative, their sum plus one is larger than both, so it names no open
    // device.
    QCOMPARE(sim.resend(qvga.device + bw.device + 1, bitmap.get(), LcdPriorityNormal), int(LcdErrInvalidParameter));

    QCOMPARE(sim.close(bw.device), int(LcdOk));
    QCOMPARE(sim.close(qvga.device), int(LcdOk));
    QCOMPARE(sim.disconnect(a.connection), int(LcdOk));
    QCOMPARE(sim.deinit(), int(LcdOk));
    // The frames stay after deinit, and no other visible file is left beside them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"bw.png", "qvga.png"}));
}

// Goes through the calls out of order or with wrong arguments. Each refusal must leave the state
// as it was, so the valid call that follows still succeeds.
void TestLcdManager::simulatorRefusesMisuse()
{
    QTemporaryDir dir;
    LcdSimulatorClient sim(dir.path());
    Seen seen;
    LcdApplet a = applet(&seen, LcdCapsBW);
    QCOMPARE(sim.connect(&a), int(LcdErrNotInitialised));
    QCOMPARE(sim.init(), int(LcdOk));
    QCOMPARE(sim.init(), int(LcdErrAlreadyInitialised));
    QCOMPARE(sim.connect(&a), int(LcdOk));
    QCOMPARE(seen.notices.size(), 1);  // only the display the applet can drive
    // A second applet is refused while the first is connected, even though it is a different
    // struct.
    LcdApplet again = applet(&seen);
    QCOMPARE(sim.connect(&again), int(LcdErrAlreadyExists));

    // An unknown connection is an invalid parameter, whereas a known one asking for a display
    // outside its capabilities gets "device not connected".
    LcdOpenContext wrong = openContext(a.connection + 1, LcdTypeBW, &seen);
    QCOMPARE(sim.open(&wrong), int(LcdErrInvalidParameter));
    LcdOpenContext qvga = openContext(a.connection, LcdTypeQVGA, &seen);
    QCOMPARE(sim.open(&qvga), int(LcdErrDeviceNotConnected));
    QCOMPARE(qvga.device, -1);
    LcdOpenContext bw = openContext(a.connection, LcdTypeBW, &seen);
    QCOMPARE(sim.open(&bw), int(LcdOk));
    LcdOpenContext twice = openContext(a.connection, LcdTypeBW, &seen);
    QCOMPARE(sim.open(&twice), int(LcdErrAlreadyExists));

    std::unique_ptr<LcdBitmap> bitmap(new LcdBitmap);
    // The pixels are left unfilled because the updates in this test are all refused; the format
    // does not match the black and white device.
    bitmap->format = LcdFormatQVGA;
    QCOMPARE(sim.update(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdErrInvalidParameter));
    QCOMPARE(sim.update(bw.device, nullptr, LcdPriorityNormal), int(LcdErrInvalidParameter));
    QVERIFY(!QFile::exists(dir.filePath("bw.png")));
    QCOMPARE(sim.close(bw.device), int(LcdOk));
    bitmap->format = LcdFormatBW;
    // The format is right now, so the refusal comes from the closed handle alone.
    QCOMPARE(sim.update(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdErrInvalidParameter));
    QCOMPARE(sim.setForeground(bw.device, true), int(LcdErrInvalidParameter));
    QCOMPARE(sim.disconnect(a.connection + 1), int(LcdErrInvalidParameter));
    // The failed disconnect before this did not end the real connection.
    QCOMPARE(sim.disconnect(a.connection), int(LcdOk));
    QCOMPARE(sim.deinit(), int(LcdOk));
    QCOMPARE(sim.deinit(), int(LcdErrNotInitialised));
}

// Each row runs the test once with its own folder and simulator; the flag picks which call brings
// the frame back.
void TestLcdManager::simulatorReportsAFailedWrite_data()
{
    QTest::addColumn<bool>("resend");
    QTest::newRow("the next frame") << false;
    QTest::newRow("the frame sent again") << true;
}

// While the folder cannot be written (a plain file in its place stops any
// user, root too) the frame is reported as not shown; once it can be, the
// frame that failed is written, whether it comes anew or is resent.
void TestLcdManager::simulatorReportsAFailedWrite()
{
    QFETCH(bool, resend);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("frames"));
    LcdSimulatorClient sim(folder);
    Seen seen;
    QCOMPARE(sim.init(), int(LcdOk));
    LcdApplet a = applet(&seen);
    QCOMPARE(sim.connect(&a), int(LcdOk));
    LcdOpenContext bw = openContext(a.connection, LcdTypeBW, &seen);
    QCOMPARE(sim.open(&bw), int(LcdOk));
    std::unique_ptr<LcdBitmap> bitmap(new LcdBitmap);
    bitmap->format = LcdFormatBW;
    // Black goes first so that white in the file at the end can only be the frame whose write
    // failed.
    std::memset(bitmap->pixels, 0x00, LcdBWBytes);
    QCOMPARE(sim.update(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdOk));
    const QString png = QDir(folder).filePath(QStringLiteral("bw.png"));
    QCOMPARE(QImage(png).pixel(0, 0), qRgb(0, 0, 0));

    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The frame has to differ from the one shown; an equal one would be skipped with LcdOk and the
    // blocked folder never touched.
    std::memset(bitmap->pixels, 0xFF, LcdBWBytes);
    {
        // The scope limits the count to this one update, leaving out messages of the resend below.
        MessageLog log;
        QCOMPARE(sim.update(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdErrAccessDenied));
        QCOMPARE(log.count(QStringLiteral("cannot write")), 1);
    }
    // A resend normally writes nothing, but here the frame was never shown, so it has to try again
    // and fail in the same way.
    QCOMPARE(sim.resend(bw.device, bitmap.get(), LcdPriorityNormal), int(LcdErrAccessDenied));

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));
    const int result = resend ? sim.resend(bw.device, bitmap.get(), LcdPriorityNormal)
                              : sim.update(bw.device, bitmap.get(), LcdPriorityNormal);
    QCOMPARE(result, int(LcdOk));
    QCOMPARE(QImage(png).pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(sim.close(bw.device), int(LcdOk));
    QCOMPARE(sim.disconnect(a.connection), int(LcdOk));
    QCOMPARE(sim.deinit(), int(LcdOk));
}

// Scripted results are used up one per call, then the default for that call applies. A nonzero
// result makes the call fail, and the fake keeps its state to match.
void TestLcdManager::fakeFollowsItsScript()
{
    LcdFakeClient fake;
    Seen seen;
    fake.script(LcdFakeClient::Init, {1722, 0});
    QCOMPARE(fake.init(), 1722);
    QVERIFY(!fake.initialised());
    QCOMPARE(fake.init(), 0);
    QVERIFY(fake.initialised());
    // Unlike the simulator, the fake accepts an init while already initialised.
    QCOMPARE(fake.init(), 0);  // script used up: the default

    fake.setDefaultResult(LcdFakeClient::Connect, 2);
    // The script goes before the default: the first connect gives 183, the second falls back to 2.
    fake.script(LcdFakeClient::Connect, {183});
    LcdApplet a = applet(&seen);
    QCOMPARE(fake.connect(&a), 183);
    QCOMPARE(fake.connect(&a), 2);
    QCOMPARE(a.connection, -1);
    QVERIFY(!fake.connected());
    fake.setDefaultResult(LcdFakeClient::Connect, 0);
    QCOMPARE(fake.connect(&a), 0);
    QVERIFY(a.connection != -1);
    QCOMPARE(fake.appName(), QString("Vistrum"));
    // 3 is both capability bits together, the default of applet().
    QCOMPARE(fake.capabilities(), 3u);

    LcdOpenContext bw = openContext(a.connection, LcdTypeBW, &seen);
    fake.script(LcdFakeClient::Open, {1167});
    QCOMPARE(fake.open(&bw), 1167);
    QCOMPARE(bw.device, -1);
    // A failed open leaves the context usable, so the same one can be tried again.
    QCOMPARE(fake.open(&bw), 0);
    QCOMPARE(fake.device(LcdTypeBW), bw.device);
    QCOMPARE(fake.setForeground(bw.device, true), 0);

    std::unique_ptr<LcdBitmap> bitmap(new LcdBitmap);
    bitmap->format = LcdFormatBW;
    memset(bitmap->pixels, 0xFF, LcdBWBytes);
    QCOMPARE(fake.update(bw.device, bitmap.get(), LcdPriorityNormal), 0);
    QCOMPARE(fake.lastFormat(LcdTypeBW), quint32(LcdFormatBW));
    QCOMPARE(fake.lastPixels(LcdTypeBW), QByteArray(LcdBWBytes, '\xFF'));
    fake.script(LcdFakeClient::Update, {1167});
    // Clearing the buffer must not change what the fake reports as shown, so it has to keep its
    // own copy of the pixels.
    memset(bitmap->pixels, 0, LcdBWBytes);
    QCOMPARE(fake.update(bw.device, bitmap.get(), LcdPriorityNormal), 1167);
    QCOMPARE(fake.lastPixels(LcdTypeBW), QByteArray(LcdBWBytes, '\xFF'));  // failed: not shown

    QCOMPARE(fake.close(bw.device), 0);
    QCOMPARE(fake.device(LcdTypeBW), -1);
    // Other than with connect, a failing disconnect still ends the connection.
    fake.script(LcdFakeClient::Disconnect, {233});
    QCOMPARE(fake.disconnect(a.connection), 233);
    QVERIFY(!fake.connected());
    QCOMPARE(fake.deinit(), 0);
    QVERIFY(!fake.initialised());

    // Calls are logged in order with their results, failed ones too, and the counts below include
    // those failures.
    QCOMPARE(fake.log(), QStringList({
        "init -> 1722", "init -> 0", "init -> 0",
        "connect \"Vistrum\" caps 3 -> 183", "connect \"Vistrum\" caps 3 -> 2",
        "connect \"Vistrum\" caps 3 -> 0",
        "open BW -> 1167", "open BW -> 0", "foreground BW 1 -> 0",
        "update BW format 1 -> 0", "update BW format 1 -> 1167",
        "close BW -> 0", "disconnect -> 233", "deinit -> 0"}));
    QCOMPARE(fake.count(LcdFakeClient::Init), 3);
    QCOMPARE(fake.count(LcdFakeClient::Update), 2);
    fake.clearLog();
    QVERIFY(fake.log().isEmpty());
}

// Notifications need a connection and button presses need an open display; the fake's return
// values tell whether there was someone to call.
void TestLcdManager::fakeInjectsNotificationsAndButtons()
{
    LcdFakeClient fake;
    Seen seen;
    QCOMPARE(fake.arrive(LcdTypeBW), 0);  // nobody connected: nobody told
    QCOMPARE(fake.init(), 0);
    LcdApplet a = applet(&seen);
    // The fake announces no displays by itself on connect, so the five notices counted below are
    // just the five injected ones.
    QCOMPARE(fake.connect(&a), 0);

    QCOMPARE(fake.arrive(LcdTypeBW), 1);
    QCOMPARE(fake.arrive(LcdTypeQVGA), 1);
    QCOMPARE(fake.depart(LcdTypeQVGA), 1);
    QCOMPARE(fake.closeConnection(), 1);
    QCOMPARE(fake.notify(99, 7), 1);
    QCOMPARE(seen.notices.size(), 5);
    // Arrivals have code 1, a departure 2 and a closed connection 3, while notify() passes its
    // numbers on as given. So depart(LcdTypeQVGA) is expected as code 2 with p1 2.
    const unsigned codes[] = {1, 1, 2, 3, 99};
    const unsigned p1s[] = {1, 2, 2, 0, 7};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(seen.notices.at(i).connection, a.connection);
        QCOMPARE(seen.notices.at(i).code, codes[i]);
        QCOMPARE(seen.notices.at(i).p1, p1s[i]);
    }

    QCOMPARE(fake.pressButtons(LcdTypeQVGA, 0x0104), -1);  // display not open
    LcdOpenContext qvga = openContext(a.connection, LcdTypeQVGA, &seen);
    // The departure above was only a notice, so the display can still be opened.
    QCOMPARE(fake.open(&qvga), 0);
    QCOMPARE(fake.pressButtons(LcdTypeQVGA, 0x0104), 1);
    // A mask of 0 is delivered like any other, not dropped.
    QCOMPARE(fake.pressButtons(LcdTypeQVGA, 0), 1);
    QCOMPARE(seen.presses.size(), 2);
    QCOMPARE(seen.presses.at(0).device, qvga.device);
    QCOMPARE(seen.presses.at(0).mask, 0x0104u);
    QCOMPARE(seen.presses.at(1).mask, 0u);
    QCOMPARE(fake.pressButtons(LcdTypeBW, 1), -1);

    // Deinit without close or disconnect drops both the connection and the open display.
    QCOMPARE(fake.deinit(), 0);
    QCOMPARE(fake.arrive(LcdTypeBW), 0);
    QCOMPARE(fake.pressButtons(LcdTypeQVGA, 1), -1);
    QCOMPARE(seen.notices.size(), 5);
}

void TestLcdManager::fakeWaitsForCallsFromOtherThreads()
{
    LcdFakeClient fake;
    std::thread worker([&fake] {
        // The delay makes it likely that the main thread is already waiting when the call comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake.init();
    });
    // The wait ends as soon as the count is reached, so 5000 ms is a limit and not a cost.
    QVERIFY(fake.waitFor(LcdFakeClient::Init, 1, 5000));
    // No second init comes, so this one has to run out its 50 ms.
    QVERIFY(!fake.waitFor(LcdFakeClient::Init, 2, 50));
    // The worker uses the fake by reference, so it must end before the fake goes out of scope.
    worker.join();
    QCOMPARE(fake.count(LcdFakeClient::Init), 1);
}

// No GUI application is needed, since QImage reads files without one.
QTEST_GUILESS_MAIN(TestLcdManager)
#include "tst_lcdmanager.moc"
