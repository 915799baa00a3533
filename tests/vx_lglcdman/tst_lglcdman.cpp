// The LCD Manager driver compiled into the test, against the scripted fake
// LCD Manager: bitmaps, the worker's connection script, devices and buttons.
#include "EventLgLcdButton.h"
#include "LcdFakeClient.h"
#include "SlowUpdate.h"
#include "LogitechDevice.h"
#include "VX_LgLcdCallbackThread.h"
#include "VX_LgLcdMan.h"
#include "VX_LgLcdRegistry.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

namespace {

// What the host callback saw.
struct Call
{
    // Only the fields that belong to the code are filled: arrivals and departures set devid, name,
    // width, height and depth, input sets devid, control, item, flags and value. The rest stay
    // empty or zero.
    int code;
    QByteArray devid, name, control;
    int width = 0, height = 0, depth = 0, item = 0, flags = 0, value = 0;
};
// Has no lock, unlike g_log, so it relies on the host callback running on the test's thread.
// init() empties it, and tests clear it again to drop calls they do not care about.
QList<Call> g_calls;

// Every call is recorded, also one with another code or a null param, which then carries nothing
// but its code. The first two arguments are ignored.
void hostCallback(int, const void*, vx_callbackcode_t code, void* param)
{
    Call c{int(code), {}, {}, {}};
    if ((code == vx_cb_arrive || code == vx_cb_leave) && param) {
        const vx_device* d = static_cast<const vx_device*>(param);
        c.devid = d->devid;
        c.name = d->name;
        c.width = d->width;
        c.height = d->height;
        c.depth = d->depth;
    } else if (code == vx_cb_input && param) {
        const vx_input* in = static_cast<const vx_input*>(param);
        c.devid = in->devid;
        c.control = in->control;
        c.item = in->item;
        c.flags = in->flags;
        c.value = in->value;
    }
    g_calls.append(c);
}

// Keeps the order of arrival, so at(1) is the second call with that code, whatever came in
// between.
QList<Call> callsWith(int code)
{
    QList<Call> out;
    for (const Call& c : qAsConst(g_calls)) {
        if (c.code == code)
            out.append(c);
    }
    return out;
}

// Messages from every thread.
QMutex g_logMutex;
// Read and written only under g_logMutex, as the worker logs from its own thread. Each entry
// starts with a letter and a blank: D for debug, W for warning, E for everything else, information
// messages included.
QStringList g_log;
QtMessageHandler g_previous = nullptr;
// Called with each warning, outside the log's lock.
std::function<void(const QString&)> g_onWarning;

// Runs on whichever thread logs. The log gets the text trimmed and with its letter, g_onWarning
// gets it as it came.
void captureMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    {
        // The inner block gives the lock back before g_onWarning runs. The mutex is not recursive,
        // so a handler that logs or reads the log would otherwise block itself.
        QMutexLocker lock(&g_logMutex);
        g_log.append(QString::fromLatin1(type == QtDebugMsg ? "D " : type == QtWarningMsg ? "W " : "E ")
                     + text.trimmed());
    }
    if (type == QtWarningMsg && g_onWarning)
        g_onWarning(text);
}

// Returns a copy taken under the lock, so the caller can walk it while the worker goes on logging.
QStringList logLines()
{
    QMutexLocker lock(&g_logMutex);
    return g_log;
}

QStringList warnings()
{
    return logLines().filter(QRegularExpression("^W "));
}

// QRgb is an unsigned int, so fill() takes the colour as a raw pixel value. That is right for the
// 32-bit formats used here; indexed images are filled by hand in the tests.
QImage filled(int w, int h, QRgb colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(w, h, format);
    image.fill(colour);
    return image;
}

// Far beyond the test's own time-out: a stop that waited out such a pause
// instead of being woken by the quit request would never end in time.
constexpr int kRetryNever = 3600 * 1000;

// A worker that is started and always stopped again.
class Worker
{
public:
    Worker() : thread(&owner) {}
    // A failing QVERIFY returns from the test at once, and destroying a QThread that still runs
    // ends the whole program. Stopping here covers that path; a second stop, or one for a thread
    // never started, returns at once.
    ~Worker() { stop(); }
    void start() { thread.start(); }
    // Returns false when the thread has not ended within ms. The request has to come before the
    // wait, as nothing else tells the worker to leave its loop.
    bool stop(int ms = 60000)
    {
        thread.requestQuit();
        return thread.wait(ms);
    }
    // Declared before the thread, so it is built first and destroyed last: the thread never
    // outlives its parent, and has left it by the time the parent deletes its children.
    QObject owner;
    VX_LgLcdCallbackThread thread;
};


} // namespace

// Each test gets a fresh fake from init(). The bitmap and script tests drive a bare Worker, the
// later ones a whole plug-in through startPlugin(). Functions ending in _data supply the rows for
// the test of the same name.
class tst_lglcdman : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void threshold_data();
    void threshold();
    void bwLayoutAndRefusal();
    void qvgaBitmap_data();
    void qvgaBitmap();

    void initFailingRetriesAndStops();
    void connectCodes_data();
    void connectCodes();
    void framesOpenUpdateAndClose();
    void unchangedFrameGoesAsResend();
    void failedUpdateReopens();
    void displayCounters();
    void reconnectResetsCounters();
    void quitWhileConnected();
    void idleWorkerWakesForFramesAndEnd();
    void framesHandedDuringASlowUpdate();
    void notificationCodes();
    void clientGoesWithTheWorker();

    void lglcdErr();
    void versionsLogged_data();
    void versionsLogged();
    void devicesFollowTheWorker();
    void deviceOperations();
    void softButtons_data();
    void softButtons();
    void buttonsFromTheLcdManager();
    void hungLcdManagerAtShutDown();

private:
    // Returns null when obj_init reports an error. The plug-in belongs to the fixture either way,
    // so cleanup() deletes it also after a failed start.
    VX_LgLcdMan* startPlugin();

    LcdFakeClient* fake = nullptr;
    VX_LgLcdMan* plugin = nullptr;
    // The plug-in is given its address in obj_init, so it is a member and outlives every plug-in
    // rather than being a local of startPlugin().
    vx_systemstate_t state{};
};

void tst_lglcdman::initTestCase()
{
    // The worker's connect is expected to carry this name: connectCodes() looks for "Vistrum" in
    // the fake's log.
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    g_previous = qInstallMessageHandler(captureMessages);
}

void tst_lglcdman::init()
{
    g_calls.clear();
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    // The two bitmaps are static and outlive any worker. A frame left by the preceding test would
    // make the next worker open a display before its own test hands one over.
    VX_LgLcdThread::bwBitmap.format = LcdFormatNone;
    VX_LgLcdThread::qvgaBitmap.format = LcdFormatNone;
    fake = new LcdFakeClient;
    // Has to be in place before a worker starts, since the worker talks to the client from its
    // first step.
    LcdManagerClient::setInstance(fake);
}

void tst_lglcdman::cleanup()
{
    // The handler may hold references to locals of the test that has just returned, so it goes
    // before the deletion below can log a warning.
    g_onWarning = nullptr;
    // The plug-in goes before the fake: its destructor waits for the worker, which calls the fake
    // until it ends. Tests that delete the plug-in themselves set the pointer to null, which makes
    // this a no-op.
    delete plugin;
    plugin = nullptr;
    LcdManagerClient::setInstance(nullptr);
    delete fake;
    fake = nullptr;
    VX_LgLcdRegistry::setLookup(nullptr);
}

VX_LgLcdMan* tst_lglcdman::startPlugin()
{
    plugin = new VX_LgLcdMan;
    // obj_init returns its error as text and null on success.
    const char* error = plugin->objectCalltable()->obj_init(plugin->handle(), hostCallback, 7, "LgLcdMan", &state);
    return error ? nullptr : plugin;
}

// ---- bitmaps ---------------------------------------------------------------

void tst_lglcdman::threshold_data()
{
    // expected is the value of every byte in the finished bitmap, as each frame here is of one
    // colour.
    QTest::addColumn<QImage>("frame");
    QTest::addColumn<int>("expected");

    QTest::newRow("white") << filled(160, 43, qRgb(255, 255, 255)) << 0xFF;
    QTest::newRow("black") << filled(160, 43, qRgb(0, 0, 0)) << 0x00;
    // The sums in the row names fit weights of 11, 16 and 5 for red, green and blue: 129 * 32 =
    // 4128, 255 * 16 = 4080 and 255 * 27 = 6885. These two greys pin the limit, as 4096 itself
    // must still come out dark.
    QTest::newRow("grey 129, sum 4128") << filled(160, 43, qRgb(129, 129, 129)) << 0xFF;
    QTest::newRow("grey 128, sum 4096") << filled(160, 43, qRgb(128, 128, 128)) << 0x00;
    QTest::newRow("green only, sum 4080") << filled(160, 43, qRgb(0, 255, 0)) << 0x00;
    QTest::newRow("red and green, sum 6885") << filled(160, 43, qRgb(255, 255, 0)) << 0xFF;
    QTest::newRow("rgb32 white") << filled(160, 43, qRgb(255, 255, 255), QImage::Format_RGB32) << 0xFF;
    // All bits are zero, so a fully transparent pixel has to count as black.
    QTest::newRow("premultiplied transparent") << filled(160, 43, 0, QImage::Format_ARGB32_Premultiplied) << 0x00;

    // Mono frames read through their colour table, whichever index is light.
    QImage monoBlackWhite(160, 43, QImage::Format_Mono);
    monoBlackWhite.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    monoBlackWhite.fill(1);
    QTest::newRow("mono index 1 white") << monoBlackWhite << 0xFF;
    // The same bits with the table turned round. A conversion that looked at the bits alone would
    // give both rows the same result.
    QImage monoWhiteBlack = monoBlackWhite;
    monoWhiteBlack.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    QTest::newRow("mono index 1 black") << monoWhiteBlack << 0x00;
}

// The worker is never started: setBW() converts on the caller's thread and the result can be read
// straight from the static bitmap.
void tst_lglcdman::threshold()
{
    QFETCH(QImage, frame);
    QFETCH(int, expected);
    Worker w;
    w.thread.setBW(frame);
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatBW));
    const QByteArray pixels(reinterpret_cast<const char*>(VX_LgLcdThread::bwBitmap.pixels), LcdBWBytes);
    // Compares the whole bitmap, so a row or column left unconverted shows up as well.
    QCOMPARE(pixels, QByteArray(LcdBWBytes, char(expected)));
}

void tst_lglcdman::bwLayoutAndRefusal()
{
    Worker w;
    // Row by row, left to right: one light pixel at (3, 2) lands at 2 * 160 + 3.
    QImage frame = filled(160, 43, qRgb(0, 0, 0));
    frame.setPixel(3, 2, qRgb(255, 255, 255));
    w.thread.setBW(frame);
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatBW));
    QByteArray expected(LcdBWBytes, '\0');
    // Byte 323 of 160 * 43 = 6880, with one byte for each pixel and no padding between rows.
    expected[2 * 160 + 3] = char(0xFF);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(VX_LgLcdThread::bwBitmap.pixels), LcdBWBytes), expected);

    // One row too many. A refused frame also drops the one that was waiting, so the format goes
    // back to none instead of leaving the old picture up.
    w.thread.setBW(filled(160, 44, qRgb(255, 255, 255)));
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatNone));
    // A good frame goes in again before each further refusal; otherwise the format would be none
    // already and the check would prove nothing.
    w.thread.setBW(frame);
    w.thread.setBW(filled(159, 43, qRgb(255, 255, 255)));
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatNone));
    w.thread.setBW(frame);
    w.thread.setBW(QImage());
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatNone));
}

void tst_lglcdman::qvgaBitmap_data()
{
    QTest::addColumn<QImage>("frame");
    QTest::addColumn<QByteArray>("expected");  // empty: refused

    QImage pattern(320, 240, QImage::Format_ARGB32);
    for (int y = 0; y < 240; ++y) {
        // Each channel varies in its own way, so swapped channels or shifted rows cannot pass
        // unnoticed. The alpha runs from 128 to 255, which makes the premultiplied bytes below
        // differ from these.
        for (int x = 0; x < 320; ++x)
            pattern.setPixel(x, y, qRgba(x & 0xFF, y, (x * y) & 0xFF, 0x80 + (x & 0x7F)));
    }
    // Rows of 32-bit pixels have no padding, so the image is one block of 320 * 240 * 4 = 307200
    // bytes.
    const QByteArray patternBytes(reinterpret_cast<const char*>(pattern.constBits()), LcdQVGABytes);
    QTest::newRow("argb32 as stored") << pattern << patternBytes;

    // Premultiplied pixels are taken over as they are, not turned back into plain ARGB.
    const QImage premultiplied = pattern.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("premultiplied as stored")
        << premultiplied << QByteArray(reinterpret_cast<const char*>(premultiplied.constBits()), LcdQVGABytes);

    // Other layouts are converted, never read as if they were 32-bit.
    const QImage rgb888 = pattern.convertToFormat(QImage::Format_RGB888);
    // RGB888 has no alpha, so the way back makes every pixel opaque. The expected bytes therefore
    // come from this image and not from the pattern.
    const QImage back = rgb888.convertToFormat(QImage::Format_ARGB32);
    QTest::newRow("rgb888 converted") << rgb888 << QByteArray(reinterpret_cast<const char*>(back.constBits()), LcdQVGABytes);
    QImage mono(320, 240, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(1);
    QByteArray white;
    for (int i = 0; i < 320 * 240; ++i)
        white.append("\xff\xff\xff\xff", 4);
    QTest::newRow("mono converted") << mono << white;

    QTest::newRow("larger frame refused") << filled(640, 480, qRgb(1, 2, 3)) << QByteArray();
    QTest::newRow("smaller frame refused") << filled(160, 43, qRgb(1, 2, 3)) << QByteArray();
    QTest::newRow("null frame") << QImage() << QByteArray();
}

void tst_lglcdman::qvgaBitmap()
{
    QFETCH(QImage, frame);
    QFETCH(QByteArray, expected);
    Worker w;
    // Without a frame already waiting, the refused rows would find the format at none from init()
    // and pass without any refusal.
    w.thread.setQVGA(filled(320, 240, qRgb(9, 9, 9)));  // a frame was waiting
    QCOMPARE(VX_LgLcdThread::qvgaBitmap.format, quint32(LcdFormatQVGA));
    w.thread.setQVGA(frame);
    if (expected.isEmpty()) {
        QCOMPARE(VX_LgLcdThread::qvgaBitmap.format, quint32(LcdFormatNone));
        return;
    }
    QCOMPARE(VX_LgLcdThread::qvgaBitmap.format, quint32(LcdFormatQVGA));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(VX_LgLcdThread::qvgaBitmap.pixels), LcdQVGABytes), expected);
}

// ---- the worker's script ---------------------------------------------------

void tst_lglcdman::initFailingRetriesAndStops()
{
    // Every attempt fails here, unlike script(), which sets the answers for the next calls only.
    fake->setDefaultResult(LcdFakeClient::Init, LcdErrServiceUnavailable);
    Worker w;
    QElapsedTimer clock;
    clock.start();
    w.start();
    QVERIFY(fake->waitFor(LcdFakeClient::Init, 1, 30000));
    QVERIFY(fake->waitFor(LcdFakeClient::Init, 2, 60000));
    // The clock started before the worker, so this covers the whole pause between the two
    // attempts. A slow machine can only lengthen it, which is why there is a lower limit and no
    // upper one.
    const qint64 interval = clock.elapsed();
    QVERIFY2(interval >= 1900, qPrintable(QString::number(interval)));
    QVERIFY(w.stop());

    // The stop cuts the pause after a failed attempt short.
    const int attempts = fake->count(LcdFakeClient::Init);
    Worker waiting;
    // Set before the start, so that the very first pause is already the long one.
    waiting.thread.setRetryInterval(kRetryNever);
    waiting.start();
    QVERIFY(fake->waitFor(LcdFakeClient::Init, attempts + 1, 60000));
    QVERIFY(waiting.stop());
    // The woken worker has to leave, not use the wake-up for another attempt.
    QCOMPARE(fake->count(LcdFakeClient::Init), attempts + 1);
    // Without an initialised client nothing else is called, and nothing said.
    QCOMPARE(fake->count(LcdFakeClient::Connect), 0);
    QCOMPARE(fake->count(LcdFakeClient::Deinit), 0);
    QVERIFY(warnings().isEmpty());
}

void tst_lglcdman::clientGoesWithTheWorker()
{
    // The default client (here the simulator, about 300 KB of bitmaps) is the
    // worker's: made when it runs, deleted with it, at every round.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Set before any worker runs, because the default client is made inside the worker's thread.
    qputenv("VISTRUM_LCD_SIMULATOR", folder.path().toLocal8Bit());
    // With no instance set, the worker makes a client of its own; the fake stays alive but unused
    // until cleanup().
    LcdManagerClient::setInstance(nullptr);
    // Counts are compared with this one and not with zero, so clients that exist already do not
    // matter.
    const int before = LcdManagerClient::liveCount();
    for (int round = 0; round < 3; ++round) {
        {
            Worker w;
            w.start();
            // The client appears some time after start(), so the count is polled. Exactly one more
            // may exist, in each of the three rounds.
            QTRY_COMPARE_WITH_TIMEOUT(LcdManagerClient::liveCount(), before + 1, 5000);
            QVERIFY(w.stop());
        }
        QCOMPARE(LcdManagerClient::liveCount(), before);
    }
    qunsetenv("VISTRUM_LCD_SIMULATOR");
}

void tst_lglcdman::connectCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("warned");
    QTest::newRow("-1 silent") << -1 << false;
    QTest::newRow("2 not running, silent") << 2 << false;
    QTest::newRow("183 already exists, silent") << 183 << false;
    QTest::newRow("5 known text, no warning") << 5 << false;
    QTest::newRow("31 unknown, warned") << 31 << true;
}

void tst_lglcdman::connectCodes()
{
    QFETCH(int, code);
    QFETCH(bool, warned);
    // Only the first connect gets this code. The second falls back to the default answer, which is
    // how the attempt further down succeeds.
    fake->script(LcdFakeClient::Connect, {code});
    Worker w;
    w.start();
    // Deinit is the last step of a failed attempt, so the log below is complete, and the pause
    // keeps the next attempt out of it.
    QVERIFY(fake->waitFor(LcdFakeClient::Deinit, 1, 5000));
    // Capabilities 3 are the black and white and the colour bit together, so one connection serves
    // both displays.
    QCOMPARE(fake->log(), QStringList({"init -> 0", QStringLiteral("connect \"Vistrum\" caps 3 -> %1").arg(code),
                                       "deinit -> 0"}));
    // Read after the deinit, when the code has been dealt with. Only a code that has no known text
    // may leave a warning.
    QCOMPARE(warnings().size(), warned ? 1 : 0);
    if (warned)
        QVERIFY(warnings().first().contains("Unknown LCD error"));
    QVERIFY(!w.thread.isConnected());
    // The next attempt comes after the pause and then connects.
    QVERIFY(fake->waitFor(LcdFakeClient::Connect, 2, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    QVERIFY(w.stop());
}

void tst_lglcdman::framesOpenUpdateAndClose()
{
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    QCOMPARE(fake->appName(), QStringLiteral("Vistrum"));
    QCOMPARE(fake->capabilities(), unsigned(LcdCapsBW | LcdCapsQVGA));
    QVERIFY(fake->waitFor(LcdFakeClient::Connect, 1, 5000));
    // No frame, no display opened.
    QTest::qWait(250);
    QCOMPARE(fake->count(LcdFakeClient::Open), 0);

    fake->clearLog();
    QImage frame = filled(160, 43, qRgb(0, 0, 0));
    // The last pixel, at 42 * 160 + 159 = 6879, shows that the bitmap reaches the LCD Manager in
    // full.
    frame.setPixel(159, 42, qRgb(255, 255, 255));
    w.thread.setBW(frame);
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    // Only the first three entries are compared, as resends may already have followed them.
    QCOMPARE(fake->log().mid(0, 3), QStringList({"open BW -> 0", "foreground BW 1 -> 0", "update BW format 1 -> 0"}));
    QByteArray expected(LcdBWBytes, '\0');
    expected[LcdBWBytes - 1] = char(0xFF);
    QCOMPARE(fake->lastPixels(LcdTypeBW), expected);

    // The current frame goes out again (every 100 ms) with no new one given,
    // the same pixels every time, and a new one replaces it at once.
    int sent = fake->count(LcdFakeClient::Update);
    QVERIFY(fake->waitFor(LcdFakeClient::Update, sent + 3, 5000));
    // The display stays open between updates; it is not opened anew for each one.
    QCOMPARE(fake->count(LcdFakeClient::Open), 1);
    QCOMPARE(fake->lastPixels(LcdTypeBW), expected);
    frame.setPixel(0, 0, qRgb(255, 255, 255));
    w.thread.setBW(frame);
    expected[0] = char(0xFF);
    // Polled, because a resend of the old frame may still be on its way when the new one is handed
    // over.
    QTRY_COMPARE_WITH_TIMEOUT(fake->lastPixels(LcdTypeBW), expected, 5000);
    // The same frame handed again is still the current one.
    w.thread.setBW(frame);
    sent = fake->count(LcdFakeClient::Update);
    QVERIFY(fake->waitFor(LcdFakeClient::Update, sent + 2, 5000));
    QCOMPARE(fake->lastPixels(LcdTypeBW), expected);

    // A withdrawn frame releases the display.
    w.thread.setBW(QImage());
    QVERIFY(fake->waitFor(LcdFakeClient::Close, 1, 5000));
    // The fake gives -1 for a display that is not open.
    QCOMPARE(fake->device(LcdTypeBW), -1);

    // The colour display alone.
    fake->clearLog();
    w.thread.setQVGA(filled(320, 240, qRgba(1, 2, 3, 4)));
    QTRY_VERIFY_WITH_TIMEOUT(fake->lastFormat(LcdTypeQVGA) == LcdFormatQVGA, 5000);
    QCOMPARE(fake->lastPixels(LcdTypeQVGA).size(), 307200);
    // A 32-bit ARGB pixel lies in memory as blue, green, red, alpha on a little-endian machine, so
    // qRgba(1, 2, 3, 4) starts with 3.
    QCOMPARE(fake->lastPixels(LcdTypeQVGA).left(4), QByteArray("\x03\x02\x01\x04", 4));
    QVERIFY(fake->log().contains("open QVGA -> 0"));
    // The black and white frame was withdrawn above, so a colour frame must not bring that display
    // back.
    QVERIFY(!fake->log().contains("open BW -> 0"));
    QVERIFY(w.stop());
}

void tst_lglcdman::unchangedFrameGoesAsResend()
{
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    // One new frame for each display, then the same ones again and again.
    w.thread.setBW(filled(160, 43, qRgb(0, 0, 0)));
    w.thread.setQVGA(filled(320, 240, qRgb(1, 2, 3)));
    // Of these eight updates two carry the new frames; the others have to be resends.
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 8, 5000));
    // A new colour frame goes as an update, and after it the resends again.
    w.thread.setQVGA(filled(320, 240, qRgb(4, 5, 6)));
    // Waiting for the new pixels makes sure that the third real update has gone out before the
    // count below is taken. qRgb() sets the alpha to 255, hence the last byte.
    QTRY_COMPARE_WITH_TIMEOUT(fake->lastPixels(LcdTypeQVGA).left(4), QByteArray("\x06\x05\x04\xff", 4), 5000);
    const int sent = fake->count(LcdFakeClient::Update);
    QVERIFY(fake->waitFor(LcdFakeClient::Update, sent + 4, 5000));
    QVERIFY(w.stop());
    QCOMPARE(fake->count(LcdFakeClient::Open), 2);
    // Updates less resends leaves the frames sent as new: one black and white and two colour ones.
    QCOMPARE(fake->count(LcdFakeClient::Update) - fake->resends(), 3);

    // A display opened again gets its frame as a new one.
    fake->clearLog();
    // clearLog() empties the log but not the counters, so the 3 from the first worker have to be
    // taken off again.
    const int before = fake->count(LcdFakeClient::Update) - fake->resends();
    Worker again;
    again.start();
    // Two displays opened by the first worker and two by this one. Nobody hands over a frame here:
    // the second worker finds both still in the static bitmaps.
    QVERIFY(fake->waitFor(LcdFakeClient::Open, 4, 5000));
    QVERIFY(fake->waitFor(LcdFakeClient::Update, fake->count(LcdFakeClient::Update) + 4, 5000));
    QVERIFY(again.stop());
    // One new frame for each display. A worker that took them for known ones would send only
    // resends to displays that have just been opened.
    QCOMPARE(fake->count(LcdFakeClient::Update) - fake->resends() - before, 2);
}

void tst_lglcdman::framesHandedDuringASlowUpdate()
{
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    // Both displays have a frame before the shared check in framesHandedWhileUpdating() starts to
    // hand over more.
    w.thread.setBW(filled(160, 43, qRgb(0, 0, 0)));
    w.thread.setQVGA(filled(320, 240, qRgb(0, 0, 0)));
    framesHandedWhileUpdating(fake, w.thread);
}

void tst_lglcdman::failedUpdateReopens()
{
    // One failure each; after it both calls succeed again, so the worker meets a failed open and,
    // on the next display opened, a failed update.
    fake->script(LcdFakeClient::Open, {LcdErrDeviceNotConnected});
    fake->script(LcdFakeClient::Update, {LcdErrDeviceNotConnected});
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    // The first update is the one that fails, so the second shows that the display was opened
    // again.
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 2, 5000));
    QStringList log = fake->log();
    // How many good updates have gone out depends on timing, so they are taken out before the
    // order is compared.
    log.removeAll("update BW format 1 -> 0");
    // Skips the init and the connect at the start of the log.
    QCOMPARE(log.mid(2, 7), QStringList({
        "open BW -> 1167",                 // failed open: tried again next pass
        "open BW -> 0", "foreground BW 1 -> 0",
        "update BW format 1 -> 1167",      // failed update: closed...
        "close BW -> 0",
        "open BW -> 0", "foreground BW 1 -> 0",  // ...and reopened
    }));
    QCOMPARE(fake->lastFormat(LcdTypeBW), quint32(LcdFormatBW));
    // The failing open is a known code: no warning.
    QVERIFY(warnings().isEmpty());
    QVERIFY(w.stop());
}

void tst_lglcdman::displayCounters()
{
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    QVERIFY(!w.thread.hasBW());
    fake->arrive(LcdTypeBW);
    // Checked without waiting: the worker's callback has counted the display by the time arrive()
    // returns.
    QVERIFY(w.thread.hasBW());
    QVERIFY(!w.thread.hasQVGA());
    fake->arrive(LcdTypeBW);
    fake->depart(LcdTypeBW);
    // Two arrivals less one departure leave one. A plain flag would be off by now.
    QVERIFY(w.thread.hasBW());
    fake->depart(LcdTypeBW);
    QVERIFY(!w.thread.hasBW());
    fake->arrive(LcdTypeQVGA);
    QVERIFY(w.thread.hasQVGA());
    QVERIFY(!w.thread.hasBW());
    QVERIFY(w.stop());
}

void tst_lglcdman::reconnectResetsCounters()
{
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    fake->arrive(LcdTypeBW);
    fake->arrive(LcdTypeQVGA);
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    fake->clearLog();

    // The LCD Manager drops the connection: no disconnect, reconnect later.
    fake->closeConnection();
    QVERIFY(fake->waitFor(LcdFakeClient::Deinit, 1, 5000));
    QStringList log = fake->log();
    log.removeAll("update BW format 1 -> 0");
    // The display is closed before the client is shut down, and there is no disconnect, as the
    // connection is gone already.
    QCOMPARE(log, QStringList({"close BW -> 0", "deinit -> 0"}));
    QVERIFY(fake->waitFor(LcdFakeClient::Connect, 2, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    QCOMPARE(fake->count(LcdFakeClient::Disconnect), 0);

    // The new connection announces its displays afresh; they count once.
    QVERIFY(!w.thread.hasBW());
    QVERIFY(!w.thread.hasQVGA());
    fake->arrive(LcdTypeBW);
    QVERIFY(w.thread.hasBW());
    fake->depart(LcdTypeBW);
    QVERIFY(!w.thread.hasBW());

    // The waiting frame is shown again on the new connection.
    QTRY_VERIFY_WITH_TIMEOUT(fake->device(LcdTypeBW) != -1, 5000);
    QVERIFY(w.stop());
}

void tst_lglcdman::quitWhileConnected()
{
    fake->setDefaultResult(LcdFakeClient::Disconnect, LcdErrPipeNotConnected);
    Worker w;
    // If the worker went into its pause after the disconnect instead of ending, stop() would time
    // out.
    w.thread.setRetryInterval(kRetryNever);
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    w.thread.setQVGA(filled(320, 240, qRgb(1, 2, 3)));
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    fake->clearLog();

    QVERIFY(w.stop());
    QStringList log = fake->log();
    // Resends between clearLog() and the quit vary in number, so they are taken out.
    log.removeAll("update QVGA format 3 -> 0");
    // The order matters: the display first, then the connection, then the client. The failing
    // disconnect must not keep the deinit from happening.
    QCOMPARE(log, QStringList({"close QVGA -> 0", "disconnect -> 233", "deinit -> 0"}));
    QVERIFY(!w.thread.isConnected());
    // 233 is the expected answer of a closed pipe.
    QVERIFY(warnings().isEmpty());
    QVERIFY(!fake->initialised());
}

void tst_lglcdman::idleWorkerWakesForFramesAndEnd()
{
    // With nothing to send the worker sleeps without a period; a frame, the
    // end of the connection and the quit request each wake it.
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    // Long enough for several rounds of the 100 ms period, had the idle worker kept one.
    QTest::qWait(300);
    QCOMPARE(fake->count(LcdFakeClient::Open), 0);
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    // The open display is served every 100 ms while its frame stays.
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 3, 5000));
    w.thread.setBW(QImage());
    QVERIFY(fake->waitFor(LcdFakeClient::Close, 1, 5000));

    fake->closeConnection();
    QVERIFY(fake->waitFor(LcdFakeClient::Deinit, 1, 5000));
    QVERIFY(fake->waitFor(LcdFakeClient::Connect, 2, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);

    // Changed while connected, so the worker cannot end by sitting out a short pause after the
    // connection.
    w.thread.setRetryInterval(kRetryNever);
    QVERIFY(w.stop());
    // The connection dropped by the LCD Manager had none; this one comes from the quit.
    QCOMPARE(fake->count(LcdFakeClient::Disconnect), 1);
}

void tst_lglcdman::notificationCodes()
{
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.isConnected(), 5000);
    // Known notifications are answered with 1 and leave no warning; an unknown one gets the same
    // answer and does not end the connection.
    QCOMPARE(fake->notify(LcdNotifyAppletDisabled), 1);
    QCOMPARE(fake->notify(LcdNotifyAppletEnabled), 1);
    QVERIFY(warnings().isEmpty());
    QCOMPARE(fake->notify(9), 1);
    QCOMPARE(warnings(), QStringList("W Unknown notification from Logitech software: 9"));
    QVERIFY(w.thread.isConnected());
    // A notification without a worker is ignored.
    QCOMPARE(VX_LgLcdCallbackThread::VX_LogitechCB(1, nullptr, LcdNotifyArrival, LcdTypeBW, 0, 0, 0), 1);
    QCOMPARE(VX_LgLcdCallbackThread::VX_LogitechButtonsCB(1, 4, nullptr), 1);
    QVERIFY(w.stop());
}

// ---- the plug-in and its devices -----------------------------------------

void tst_lglcdman::lglcdErr()
{
    // Null stands for no error, so callers can test the result directly.
    QVERIFY(!VX_LgLcdMan::lglcd_Err(0, __FILE__, __LINE__));
    QCOMPARE(VX_LgLcdMan::lglcd_Err(5, __FILE__, __LINE__),
             "Access denied. Vistrum is likely disabled in the Logitech LCD Manager.");
    QCOMPARE(VX_LgLcdMan::lglcd_Err(1832, __FILE__, __LINE__), "LCDMon does not understand the protocol.");
    // Known codes only return their text. Logging is for the unknown ones below, which show the
    // code in decimal in the result and in hex in the log: 31 is 1f.
    QVERIFY(logLines().isEmpty());
    QCOMPARE(VX_LgLcdMan::lglcd_Err(31, "worker.cpp", 12), "Error 31");
    QCOMPARE(warnings(), QStringList("W VX_LgLcdMan: worker.cpp(12) Unknown LCD error '' (1f)"));
}

void tst_lglcdman::versionsLogged_data()
{
    QTest::addColumn<QString>("gaming");
    QTest::addColumn<QString>("lcd");
    // The entire log after the start, so a row also fails on a message too many.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("nothing installed") << QString() << QString() << QStringList();
    QTest::newRow("both, current")
        << "8.57.145" << "3.06.109"
        << QStringList({"D Logitech Gaming Software version 8.57.145", "D Logitech software version 3.06.109"});
    QTest::newRow("old LCD Manager") << QString() << "2.02.101"
        << QStringList("W Required version of Logitech software is 3.00 or above, you have 2.02.101");
    QTest::newRow("long value cut to 31 bytes") << QString(40, QChar('9')) << QString()
        << QStringList("D Logitech Gaming Software version " + QString(31, QChar('9')));
}

namespace {
// Set by versionsLogged() before the plug-in starts, as the versions are looked up during the
// start.
QString g_gaming, g_lcd;
// Any other hive, key or value gives a null string, the same as nothing installed. A driver that
// looked in the wrong place would therefore log no version and fail the rows that expect one.
QString fakeRegistry(VX_LgLcdRegistry::Hive hive, const QString& key, const QString& value)
{
    if (hive == VX_LgLcdRegistry::CurrentUser && key == "SOFTWARE\\Logitech\\Logitech Gaming Software\\ConfigMgr"
        && value == "RepositoryVersion")
        return g_gaming;
    if (hive == VX_LgLcdRegistry::LocalMachine && key == "SOFTWARE\\Logitech\\LCD Software\\LCD Manager\\CurrentVersion"
        && value == "Version")
        return g_lcd;
    return QString();
}
} // namespace

void tst_lglcdman::versionsLogged()
{
    QFETCH(QString, gaming);
    QFETCH(QString, lcd);
    QFETCH(QStringList, expected);
    g_gaming = gaming;
    g_lcd = lcd;
    VX_LgLcdRegistry::setLookup(fakeRegistry);
    // Keeps the worker from getting past its first step, so that the log holds the version
    // messages alone.
    fake->setDefaultResult(LcdFakeClient::Init, LcdErrServiceUnavailable);
    QVERIFY(startPlugin());
    // Compared without waiting, since obj_init writes these lines before it returns.
    QCOMPARE(logLines(), expected);
}

void tst_lglcdman::devicesFollowTheWorker()
{
    QVERIFY(startPlugin());
    VX_LgLcdCallbackThread* worker = qobject_cast<VX_LgLcdCallbackThread*>(plugin->lcdThread);
    QVERIFY(worker);
    // The worker belongs to the plug-in and is deleted with it.
    QCOMPARE(worker->parent(), plugin);
    worker->setRetryInterval(kRetryNever);
    QTRY_VERIFY_WITH_TIMEOUT(worker->isConnected(), 5000);
    vx_object_calltable* table = plugin->objectCalltable();

    // The first note looks at the displays even with no bit set, and none is there yet. The
    // returned mask names the notes the plug-in wants.
    QCOMPARE(table->obj_notify(plugin->handle(), 0, nullptr), int(VX_NOTE_SECOND));
    QVERIFY(g_calls.isEmpty());

    fake->arrive(LcdTypeBW);
    // Only the once-a-second note (or the first one) looks at the displays.
    QCOMPARE(table->obj_notify(plugin->handle(), VX_NOTE_CPU, nullptr), int(VX_NOTE_SECOND));
    // The worker has counted the display already, but the device object is made only in a note, on
    // the plug-in's thread.
    QVERIFY(!plugin->bwDevice);
    QCOMPARE(table->obj_notify(plugin->handle(), VX_NOTE_SECOND | VX_NOTE_CPU, nullptr), int(VX_NOTE_SECOND));
    QVERIFY(plugin->bwDevice);
    QCOMPARE(g_calls.size(), 1);
    Call arrived = g_calls.at(0);
    QCOMPARE(arrived.code, int(vx_cb_arrive));
    QCOMPARE(arrived.devid, QByteArray("BW"));
    QCOMPARE(arrived.name, QByteArray("Logitech B/W device"));
    QCOMPARE(QList<int>({arrived.width, arrived.height, arrived.depth}), QList<int>({160, 43, 1}));
    QVERIFY(plugin->bwDevice->isBW);

    fake->arrive(LcdTypeQVGA);
    table->obj_notify(plugin->handle(), VX_NOTE_SECOND, nullptr);
    QVERIFY(plugin->qvgaDevice);
    arrived = g_calls.last();
    QCOMPARE(arrived.devid, QByteArray("QVGA"));
    QCOMPARE(arrived.name, QByteArray("Logitech QVGA device"));
    QCOMPARE(QList<int>({arrived.width, arrived.height, arrived.depth}), QList<int>({320, 240, 32}));
    QCOMPARE(callsWith(vx_cb_arrive).size(), 2);
    // A display that stays must not be announced again with every second.
    table->obj_notify(plugin->handle(), VX_NOTE_SECOND, nullptr);
    QCOMPARE(callsWith(vx_cb_arrive).size(), 2);

    fake->depart(LcdTypeBW);
    table->obj_notify(plugin->handle(), VX_NOTE_SECOND, nullptr);
    QVERIFY(!plugin->bwDevice);
    QCOMPARE(callsWith(vx_cb_leave).size(), 1);
    QCOMPARE(callsWith(vx_cb_leave).at(0).devid, QByteArray("BW"));

    // The plug-in's end withdraws the rest and stops the worker promptly:
    // the deletion waits for the worker, whose pause would outlast the test.
    table->obj_term(plugin->handle());
    delete plugin;
    plugin = nullptr;
    QCOMPARE(callsWith(vx_cb_leave).size(), 2);
    QCOMPARE(callsWith(vx_cb_leave).at(1).devid, QByteArray("QVGA"));
    QVERIFY(!fake->initialised());
}

void tst_lglcdman::deviceOperations()
{
    QVERIFY(startPlugin());
    QTRY_VERIFY_WITH_TIMEOUT(static_cast<VX_LgLcdCallbackThread*>(plugin->lcdThread)->isConnected(), 5000);
    fake->arrive(LcdTypeBW);
    // As the first note it looks at the displays, so no second bit is needed.
    plugin->notify(0, nullptr);
    QVERIFY(plugin->bwDevice);
    // The host works through this table of functions, handing the record's obj to each as its
    // first argument. Errors come back as text, null means success.
    const vx_device_calltable& dt = plugin->bwDevice->deviceRecord()->device_table;
    void* obj = plugin->bwDevice->deviceRecord()->obj;

    QCOMPARE(dt.obj_get_backlight(obj, nullptr), "get_backlight not implemented");
    QCOMPARE(dt.obj_set_backlight(obj, nullptr), "set_backlight not implemented");
    // Null pixels and a null image are accepted without an error.
    QVERIFY(!dt.obj_render_argb32(obj, 160, 43, nullptr));
    QVERIFY(!dt.obj_render_mono(obj, 160, 43, nullptr));
    QVERIFY(!dt.obj_render_qimage(obj, nullptr));

    // Frames go to the worker whether or not the device is open.
    QImage white = filled(160, 43, qRgb(255, 255, 255));
    QVERIFY(!dt.obj_render_qimage(obj, &white));
    QTRY_COMPARE_WITH_TIMEOUT(fake->lastPixels(LcdTypeBW), QByteArray(LcdBWBytes, char(0xFF)), 5000);
    QVERIFY(!dt.obj_open(obj));
    QVERIFY(plugin->bwDevice->opened);
    QVERIFY(!dt.obj_close(obj));
    QVERIFY(!plugin->bwDevice->opened);
    // Closing withdraws the frame at once, while the display itself is released later on the
    // worker's thread, hence the wait below.
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatNone));
    QVERIFY(fake->waitFor(LcdFakeClient::Close, 1, 5000));

    // Deleting an open device withdraws it, then releases its display.
    QVERIFY(!dt.obj_render_qimage(obj, &white));
    // The display has to be open first, or there would be nothing for the deletion to release.
    QTRY_VERIFY_WITH_TIMEOUT(fake->device(LcdTypeBW) != -1, 5000);
    dt.obj_open(obj);
    g_calls.clear();
    delete plugin->bwDevice;
    // The plug-in still exists and would otherwise delete the device a second time.
    plugin->bwDevice = nullptr;
    QCOMPARE(callsWith(vx_cb_leave).size(), 1);
    QCOMPARE(VX_LgLcdThread::bwBitmap.format, quint32(LcdFormatNone));
    // The counter includes the close from above, so this is the second.
    QVERIFY(fake->waitFor(LcdFakeClient::Close, 2, 5000));
    QCOMPARE(fake->device(LcdTypeBW), -1);
}

void tst_lglcdman::softButtons_data()
{
    QTest::addColumn<unsigned>("before");
    QTest::addColumn<unsigned>("after");
    QTest::addColumn<QStringList>("inputs");  // "control item flags value"

    // 0x4 is bit 2, so item is 2. A press has flags 5 and value 65535, a release flags 9 and value
    // 0.
    QTest::newRow("press 2") << 0u << 0x4u << QStringList("Softbutton 2 2 5 65535");
    QTest::newRow("release 2") << 0x4u << 0u << QStringList("Softbutton 2 2 9 0");
    QTest::newRow("same mask") << 0x4u << 0x4u << QStringList();
    // 0x0001 and 0x4302 differ in bits 0, 1, 8, 9 and 14. Bit 0 was set and is now clear, so it is
    // a release; the other four are presses.
    QTest::newRow("several, lowest first") << 0x0001u << 0x4302u
        << QStringList({"Softbutton 0 0 9 0", "Softbutton 1 1 5 65535", "Left 8 5 65535", "Right 9 5 65535",
                        "Menu 14 5 65535"});
    // 0x3C08 is bit 3 together with bits 10 to 13.
    QTest::newRow("named keys") << 0u << 0x3C08u
        << QStringList({"Softbutton 3 3 5 65535", "Ok 10 5 65535", "Cancel 11 5 65535", "Up 12 5 65535",
                        "Down 13 5 65535"});
    // Bits without a name are still reported, with their number as item. Bit 31 is the reason for
    // an unsigned mask.
    QTest::newRow("unnamed bits") << 0u << 0x80000010u << QStringList({"Unknown 4 5 65535", "Unknown 31 5 65535"});
}

void tst_lglcdman::softButtons()
{
    QFETCH(unsigned, before);
    QFETCH(unsigned, after);
    QFETCH(QStringList, inputs);
    // Keeps the worker without a connection, so no display and no button of its own comes into
    // play.
    fake->setDefaultResult(LcdFakeClient::Init, LcdErrServiceUnavailable);
    QVERIFY(startPlugin());
    // False makes it the colour device. As a local it is gone before cleanup() deletes the plug-in
    // it refers to.
    LogitechDevice device(plugin, false);
    // Set directly, without setButtons(), so that the starting mask reports no input itself.
    device.buttons = before;
    // Drops what the making of the device may have reported.
    g_calls.clear();
    device.setButtons(after);
    QCOMPARE(device.buttons, after);
    QStringList seen;
    for (const Call& c : callsWith(vx_cb_input)) {
        QCOMPARE(c.devid, QByteArray("QVGA"));
        seen << QStringLiteral("%1 %2 %3 %4").arg(QString::fromLatin1(c.control)).arg(c.item).arg(c.flags).arg(c.value);
    }
    QCOMPARE(seen, inputs);
}

void tst_lglcdman::buttonsFromTheLcdManager()
{
    QVERIFY(startPlugin());
    QTRY_VERIFY_WITH_TIMEOUT(static_cast<VX_LgLcdCallbackThread*>(plugin->lcdThread)->isConnected(), 5000);
    fake->arrive(LcdTypeBW);
    fake->arrive(LcdTypeQVGA);
    plugin->notify(0, nullptr);
    QVERIFY(plugin->bwDevice && plugin->qvgaDevice);
    QImage colour = filled(320, 240, qRgb(10, 20, 30));
    QImage mono = filled(160, 43, qRgb(0, 0, 0));
    plugin->qvgaDevice->render_qimage(&colour);
    plugin->bwDevice->render_qimage(&mono);
    // Both displays have to be open before the fake can press buttons on them, and each opens only
    // once it has a frame.
    QTRY_VERIFY_WITH_TIMEOUT(fake->device(LcdTypeQVGA) != -1 && fake->device(LcdTypeBW) != -1, 5000);
    g_calls.clear();

    // Posted from the LCD Manager's thread, handled on the plug-in's.
    QCOMPARE(fake->pressButtons(LcdTypeQVGA, 0x0004), 1);
    // No event loop has run since the press. An input here would mean that the host was called
    // from inside the LCD Manager's callback.
    QVERIFY(g_calls.isEmpty());
    // QTRY_COMPARE runs the event loop while it waits, which delivers the posted event.
    QTRY_COMPARE(callsWith(vx_cb_input).size(), 1);
    Call in = callsWith(vx_cb_input).at(0);
    QCOMPARE(in.devid, QByteArray("QVGA"));
    QCOMPARE(in.control, QByteArray("Softbutton 2"));
    QCOMPARE(QList<int>({in.item, in.flags, in.value}), QList<int>({2, 5, 0xFFFF}));
    // Each device keeps its own mask, so a press on one display leaves the other at 0.
    QCOMPARE(plugin->qvgaDevice->buttons, 0x4u);
    QCOMPARE(plugin->bwDevice->buttons, 0u);

    fake->pressButtons(LcdTypeBW, 0x0100);
    QTRY_COMPARE(callsWith(vx_cb_input).size(), 2);
    in = callsWith(vx_cb_input).at(1);
    QCOMPARE(in.devid, QByteArray("BW"));
    QCOMPARE(in.control, QByteArray("Left"));
    QCOMPARE(plugin->bwDevice->buttons, 0x100u);

    // Without a device object for that display the change is dropped.
    delete plugin->qvgaDevice;
    plugin->qvgaDevice = nullptr;
    // postEvent() takes the event over, so it has to come from the heap. False means the colour
    // display, whose device has just gone.
    QCoreApplication::postEvent(plugin, new EventLgLcdButton(false, 0));
    QCoreApplication::processEvents();
    QCOMPARE(callsWith(vx_cb_input).size(), 2);
}

// The LCD Manager hangs in an update while the plug-in ends: the
// destructor waits for the worker, saying that the drivers do not respond,
// and returns once the LCD Manager lets the update go, here at the
// warning.
void tst_lglcdman::hungLcdManagerAtShutDown()
{
    const QString notResponding = QStringLiteral("VX_LgLcdMan: Logitech drivers not responding");
    QVERIFY(startPlugin());
    QTRY_VERIFY_WITH_TIMEOUT(plugin->lcdThread->isConnected(), 5000);
    plugin->lcdThread->setQVGA(filled(320, 240, qRgb(1, 2, 3)));
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    // The frame is served every 100 ms, so the next resend gets stuck in the fake.
    fake->holdUpdates();
    QVERIFY(fake->waitForHeldUpdate(5000));
    // While the update is held the worker sends nothing, so the count at the warning has to be the
    // same.
    const int updatesBefore = fake->count(LcdFakeClient::Update);

    bool heldAtWarning = false;
    // Stays at -1 until the warning has come, and so also marks whether it has.
    int warnedAt = -1;
    // Acts on the first such warning alone. It holds references to locals, so cleanup() removes it
    // before anything else.
    g_onWarning = [&](const QString& text) {
        if (text != notResponding || warnedAt >= 0)
            return;
        // A time-out of 0 asks whether the update is held at this moment, without waiting for one.
        heldAtWarning = fake->waitForHeldUpdate(0);
        warnedAt = fake->count(LcdFakeClient::Update);
        // Lets the worker go on; without it the destructor would keep waiting until the safety
        // timer fires.
        fake->releaseUpdates();
    };
    // Should the warning never come, the wait ends all the same (the
    // destructor keeps the test thread's events going) and the test fails.
    bool releasedWithoutWarning = false;
    QTimer safety;
    safety.setSingleShot(true);
    connect(&safety, &QTimer::timeout, this, [&] {
        releasedWithoutWarning = true;
        fake->releaseUpdates();
    });
    safety.start(60000);

    // Turns null when the thread object is deleted, which shows its end without touching freed
    // memory.
    QPointer<VX_LgLcdThread> worker(plugin->lcdThread);
    plugin->objectCalltable()->obj_term(plugin->handle());
    delete plugin;
    plugin = nullptr;

    QVERIFY(!releasedWithoutWarning);
    QVERIFY(heldAtWarning);
    // No update went through between the hold and the warning, so the destructor really was
    // waiting for a stuck worker.
    QCOMPARE(warnedAt, updatesBefore);
    QVERIFY(warnings().contains(QStringLiteral("W ") + notResponding));
    // The worker ended before the destructor went on, and closed down.
    QVERIFY(!worker);
    QVERIFY(!fake->initialised());
}

// QImage needs no GUI application, so QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_lglcdman)
#include "tst_lglcdman.moc"
