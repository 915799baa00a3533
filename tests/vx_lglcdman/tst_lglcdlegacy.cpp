// The enumerating LCD Manager worker against the scripted fake: connection
// without notifications, the device families, enumeration at most once a
// second, displays remembered by index, and the end of the list.
#include "EventLgLcdButton.h"
#include "LcdFakeClient.h"
#include "SlowUpdate.h"
#include "VX_LgLcdLegacyThread.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>

#include "MessageCapture.h"

namespace {

LcdDeviceDesc desc(int w, int h, int bpp)
{
    LcdDeviceDesc d;
    d.width = w;
    d.height = h;
    d.bpp = bpp;
    d.softButtons = 4;
    return d;
}
// The worker looks for the first two sizes; kOther matches neither and checks that such a display
// is passed over.
const LcdDeviceDesc kBW = desc(160, 43, 1);
const LcdDeviceDesc kQVGA = desc(320, 240, 32);
const LcdDeviceDesc kOther = desc(640, 480, 32);

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Stands in for the plug-in object: collects the button events.
class Owner : public QObject
{
public:
    // First is true for the B/W display and false for the colour one; second is the mask of
    // pressed buttons.
    QList<QPair<bool, unsigned>> presses;

protected:
    bool event(QEvent* e) override
    {
        // The event type is a function's result and not a constant, so it is compared here instead
        // of in a switch. The match is what makes the cast below valid.
        if (e->type() == EventLgLcdButton::eventType()) {
            auto b = static_cast<EventLgLcdButton*>(e);
            presses.append({b->isBW, b->buttons});
            return true;
        }
        return QObject::event(e);
    }
};

// Far beyond the test's own time-out: a stop that waited out such a pause
// instead of being woken by the quit request would never end in time.
constexpr int kRetryNever = 3600 * 1000;

// Runs one worker for the length of a test. A failing QVERIFY returns from the test at once, and
// the destructor then still ends the thread before cleanup() deletes the fake it calls.
class Worker
{
public:
    Worker() : thread(&owner) {}
    ~Worker() { stop(); }
    void start() { thread.start(); }
    // Returns false if the thread has not ended within ms. Tests call it themselves to check the
    // result or to freeze the log; the destructor's second call then finds a finished thread and
    // returns at once.
    bool stop(int ms = 60000)
    {
        thread.requestQuit();
        return thread.wait(ms);
    }
    // Declared before the thread, which gets its address, so it is constructed first and destroyed
    // last.
    Owner owner;
    VX_LgLcdLegacyThread thread;
};


// Drops the lines that begin with the prefix, working on its own copy of the log. Updates and
// enumerations recur at times no test can predict, so they have to go before the remaining calls
// are compared in order.
QStringList without(QStringList log, const QString& prefix)
{
    log.erase(std::remove_if(log.begin(), log.end(), [&](const QString& l) { return l.startsWith(prefix); }),
              log.end());
    return log;
}

} // namespace

class tst_lglcdlegacy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectsWithoutNotifications();
    void enumeratesAtMostOnceASecond();
    void opensByRememberedIndex();
    void unchangedFrameGoesAsResend();
    void openDisplayKeepsItsIndex();
    void framesHandedDuringASlowUpdate();
    void nothingEnumeratedNothingOpened();
    void enumerationErrorEndsConnection_data();
    void enumerationErrorEndsConnection();
    void softButtons();
    void initFailingRetriesAndStops();

private:
    LcdFakeClient* fake = nullptr;
};

void tst_lglcdlegacy::initTestCase()
{
    // The expected connect lines further down contain this name.
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    qInstallMessageHandler(captureHandler);
}

void tst_lglcdlegacy::init()
{
    // Throws away messages left by the test before, so each test counts only its own.
    takeCaptured();
    // The bitmaps are static and outlive a worker; without this reset a frame from the previous
    // test could be sent in the next one.
    VX_LgLcdThread::bwBitmap.format = LcdFormatNone;
    VX_LgLcdThread::qvgaBitmap.format = LcdFormatNone;
    fake = new LcdFakeClient;
    LcdManagerClient::setInstance(fake);
}

void tst_lglcdlegacy::cleanup()
{
    // The pointer is withdrawn before the fake is deleted, so the instance never refers to a
    // destroyed object.
    LcdManagerClient::setInstance(nullptr);
    delete fake;
    fake = nullptr;
}

void tst_lglcdlegacy::connectsWithoutNotifications()
{
    fake->setEnumeration({kOther, kBW});
    Worker w;
    QVERIFY(!w.thread.hasBW() && !w.thread.hasQVGA());
    w.thread.setRetryInterval(kRetryNever);
    w.start();
    // Two displays take three calls: indexes 0 and 1 succeed, and index 2 reports the end of the
    // list.
    QVERIFY(fake->waitFor(LcdFakeClient::Enumerate, 3, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.hasBW(), 5000);
    // Only the first six entries are compared, because the worker may have begun another
    // enumeration by now.
    QCOMPARE(fake->log().mid(0, 6), QStringList({"init -> 0", "connect \"Vistrum\" caps 3 without notifications -> 0",
                                                 "families 0x1ff -> 0", "enumerate 0 -> 0", "enumerate 1 -> 0",
                                                 "enumerate 2 -> 259"}));
    QVERIFY(w.thread.isConnected());
    QVERIFY(!fake->notificationsRequested());
    QCOMPARE(fake->families(), unsigned(0x1FF));
    QVERIFY(!w.thread.hasQVGA());
    // 259 is the end of the list, nothing to report.
    QVERIFY(takeCaptured().isEmpty());

    QVERIFY(w.stop());
    // The log is complete once the thread has ended, so its last two entries show the order of the
    // shutdown.
    QCOMPARE(fake->log().mid(fake->log().size() - 2), QStringList({"disconnect -> 0", "deinit -> 0"}));
}

void tst_lglcdlegacy::enumeratesAtMostOnceASecond()
{
    fake->setEnumeration({kBW});  // two calls per enumeration
    Worker w;
    w.start();
    QVERIFY(fake->waitFor(LcdFakeClient::Enumerate, 2, 5000));
    // Frames wake the worker often; enumeration still waits its second.
    QElapsedTimer clock;
    clock.start();
    const QImage frame = filled(160, 43, qRgb(255, 255, 255));
    // Six calls are three enumerations and so two intervals to measure. The time limit keeps a
    // worker that stops enumerating from hanging the test.
    while (fake->count(LcdFakeClient::Enumerate) < 6 && clock.elapsed() < 15000) {
        w.thread.setBW(frame);
        QTest::qWait(20);
    }
    // Stopped before the counters and times are read, so they no longer change between the checks.
    QVERIFY(w.stop());
    QVERIFY(fake->count(LcdFakeClient::Update) > 4);  // meanwhile the frame went out pass after pass

    // The first call of each enumeration (index 0), timed on the worker's side.
    const QList<qint64> times = fake->times(LcdFakeClient::Enumerate);
    QVERIFY(times.size() >= 6);
    QList<qint64> starts;
    // With one display each enumeration is a pair of calls, index 0 and the end at index 1, so the
    // even entries are the starts.
    for (int i = 0; i + 1 < times.size(); i += 2)
        starts << times[i];
    // Confirms the pairing used above: exactly half the calls must have asked for index 0.
    QCOMPARE(fake->log().filter("enumerate 0").size(), times.size() / 2);
    for (int i = 1; i < starts.size(); ++i)
        QVERIFY2(starts[i] - starts[i - 1] >= VX_LgLcdLegacyThread::EnumerateAfterMs,
                 qPrintable(QStringLiteral("%1 ms").arg(starts[i] - starts[i - 1])));
}

void tst_lglcdlegacy::opensByRememberedIndex()
{
    // The first display of each size counts; others are left alone.
    fake->setEnumeration({kQVGA, kOther, kBW, kBW, kQVGA});
    Worker w;
    w.start();
    // Both displays must be known before the log is cleared, so that it then begins with the
    // openings.
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.hasBW() && w.thread.hasQVGA(), 5000);
    fake->clearLog();
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    // Handed only after the first B/W update, which fixes the order of the two openings compared
    // below.
    w.thread.setQVGA(filled(320, 240, qRgba(1, 2, 3, 4)));
    QTRY_VERIFY_WITH_TIMEOUT(fake->lastFormat(LcdTypeQVGA) == LcdFormatQVGA, 5000);
    const QStringList log = without(without(fake->log(), "update"), "enumerate");
    // The B/W display opens at index 2 and the colour one at index 0; their duplicates at 3 and 4
    // must not replace them.
    QCOMPARE(log.mid(0, 4), QStringList({"open index 2 -> 0", "foreground BW 1 -> 0", "open index 0 -> 0",
                                         "foreground QVGA 1 -> 0"}));
    QCOMPARE(fake->lastPixels(LcdTypeBW), QByteArray(LcdBWBytes, char(0xFF)));
    // The pixel with red 1, green 2, blue 3 and alpha 4 lies in memory as blue, green, red, alpha.
    QCOMPARE(fake->lastPixels(LcdTypeQVGA).left(4), QByteArray("\x03\x02\x01\x04", 4));

    // A failing update closes the display; it is opened again by its index.
    fake->script(LcdFakeClient::Update, {LcdErrDeviceNotConnected, LcdErrDeviceNotConnected});
    // The log already holds the two first openings; two failed updates add one reopening each,
    // which makes four.
    QTRY_VERIFY_WITH_TIMEOUT(fake->log().filter("open index").size() >= 4, 5000);
    QCOMPARE(fake->log().filter("close").size(), 2);
    QVERIFY(w.stop());
}

void tst_lglcdlegacy::unchangedFrameGoesAsResend()
{
    fake->setEnumeration({kBW});
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.hasBW(), 5000);
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    // Four updates of one frame: the first carries it, the others are resends.
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 4, 5000));
    QImage frame = filled(160, 43, qRgb(255, 255, 255));
    frame.setPixel(0, 0, qRgb(0, 0, 0));
    w.thread.setBW(frame);
    // Only the changed top left pixel turns its byte from 0xFF to 0.
    QTRY_COMPARE_WITH_TIMEOUT(fake->lastPixels(LcdTypeBW).at(0), '\0', 5000);
    // After a failed resend the display is opened again and sent its frame anew.
    fake->script(LcdFakeClient::Update, {LcdErrDeviceNotConnected});
    QTRY_VERIFY_WITH_TIMEOUT(fake->count(LcdFakeClient::OpenIndex) >= 2, 5000);
    const int sent = fake->count(LcdFakeClient::Update);
    QVERIFY(fake->waitFor(LcdFakeClient::Update, sent + 3, 5000));
    QVERIFY(w.stop());
    // Three updates were not resends: the white frame, the frame with the changed pixel, and that
    // same frame again after the reopening.
    QCOMPARE(fake->count(LcdFakeClient::Update) - fake->resends(), 3);
}

void tst_lglcdlegacy::framesHandedDuringASlowUpdate()
{
    fake->setEnumeration({kBW, kQVGA});
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.hasBW() && w.thread.hasQVGA(), 5000);
    // Black frames open both displays first, so the white and coloured ones handed during the held
    // update can be told apart.
    w.thread.setBW(filled(160, 43, qRgb(0, 0, 0)));
    w.thread.setQVGA(filled(320, 240, qRgb(0, 0, 0)));
    framesHandedWhileUpdating(fake, w.thread);
}

void tst_lglcdlegacy::openDisplayKeepsItsIndex()
{
    fake->setEnumeration({kQVGA, kBW});
    Worker w;
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.hasBW() && w.thread.hasQVGA(), 5000);
    w.thread.setBW(filled(160, 43, qRgb(0, 0, 0)));
    // A device other than -1 shows that the B/W display is open; the colour one got no frame and
    // stays closed.
    QTRY_VERIFY_WITH_TIMEOUT(fake->device(LcdTypeBW) != -1, 5000);

    // The displays change places: the open B/W display keeps index 1, the
    // closed colour display is forgotten at the next enumeration.
    fake->setEnumeration({kBW});
    const int enumerated = fake->count(LcdFakeClient::Enumerate);
    // A list of one display takes two calls, its index and the end.
    QVERIFY(fake->waitFor(LcdFakeClient::Enumerate, enumerated + 2, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(!w.thread.hasQVGA(), 5000);
    QVERIFY(w.thread.hasBW());
    // Still the single opening from before: the new list has not made the worker reopen the
    // display.
    QCOMPARE(fake->log().filter("open index").size(), 1);

    // Closed, the B/W display takes its new index; a new frame opens it there.
    w.thread.setBW(QImage());
    QVERIFY(fake->waitFor(LcdFakeClient::Close, 1, 5000));
    fake->clearLog();
    // The count is taken anew, so the wait covers calls made after the closing, in which the
    // display is found at index 0.
    QVERIFY(fake->waitFor(LcdFakeClient::Enumerate, fake->count(LcdFakeClient::Enumerate) + 2, 5000));
    w.thread.setBW(filled(160, 43, qRgb(0, 0, 0)));
    QTRY_VERIFY_WITH_TIMEOUT(fake->log().filter("open index").size() == 1, 5000);
    QCOMPARE(fake->log().filter("open index"), QStringList("open index 0 -> 0"));
    QVERIFY(w.stop());
}

void tst_lglcdlegacy::nothingEnumeratedNothingOpened()
{
    Worker w;
    w.start();
    // The fake lists no display here, so an enumeration is a single call; the second call below
    // therefore belongs to a later pass, after the frames were handed.
    QVERIFY(fake->waitFor(LcdFakeClient::Enumerate, 1, 5000));
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    w.thread.setQVGA(filled(320, 240, qRgb(255, 255, 255)));
    QVERIFY(fake->waitFor(LcdFakeClient::Enumerate, 2, 5000));
    QVERIFY(!w.thread.hasBW() && !w.thread.hasQVGA());
    QCOMPARE(fake->count(LcdFakeClient::OpenIndex), 0);
    QCOMPARE(fake->count(LcdFakeClient::Open), 0);
    QCOMPARE(fake->count(LcdFakeClient::Update), 0);
    // An empty list is no error, so the connection has to stay up.
    QVERIFY(w.thread.isConnected());
    QCOMPARE(fake->count(LcdFakeClient::Disconnect), 0);

    // A display that turns up is used from the next enumeration on.
    fake->setEnumeration({kQVGA});
    // No new frame is handed: the one from before was kept and goes out once the display is found.
    QTRY_VERIFY_WITH_TIMEOUT(fake->lastFormat(LcdTypeQVGA) == LcdFormatQVGA, 5000);
    QVERIFY(w.thread.hasQVGA());
    QVERIFY(w.stop());
}

void tst_lglcdlegacy::enumerationErrorEndsConnection_data()
{
    // Both codes end the connection, but only the unknown one may be reported with a warning.
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("warned");
    QTest::newRow("1167 device not connected") << int(LcdErrDeviceNotConnected) << false;
    QTest::newRow("31 unknown") << 31 << true;
}

void tst_lglcdlegacy::enumerationErrorEndsConnection()
{
    QFETCH(int, code);
    QFETCH(bool, warned);
    fake->setEnumeration({kBW, kQVGA});
    // The results are used up one per call: index 0 succeeds, index 1 fails, and the calls after
    // the reconnection follow the list again.
    fake->script(LcdFakeClient::Enumerate, {LcdOk, code});
    Worker w;
    // Handed before the start, so a frame is waiting when index 0 is found. That nothing is opened
    // shows that the failed enumeration ended the connection first.
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    w.start();
    QVERIFY(fake->waitFor(LcdFakeClient::Deinit, 1, 5000));
    // The whole log can be compared because the worker pauses after deinit before it connects
    // again.
    QCOMPARE(fake->log(), QStringList({"init -> 0", "connect \"Vistrum\" caps 3 without notifications -> 0",
                                       "families 0x1ff -> 0", "enumerate 0 -> 0",
                                       QStringLiteral("enumerate 1 -> %1").arg(code), "disconnect -> 0",
                                       "deinit -> 0"}));
    QCOMPARE(fake->count(LcdFakeClient::OpenIndex), 0);
    const QList<Captured> messages = takeCaptured();
    int warnings = 0;
    for (const Captured& m : messages)
        warnings += m.type == QtWarningMsg ? 1 : 0;
    QCOMPARE(warnings, warned ? 1 : 0);

    // After the pause the worker connects again and finds both displays.
    QVERIFY(fake->waitFor(LcdFakeClient::Connect, 2, 6000));
    QTRY_VERIFY_WITH_TIMEOUT(w.thread.hasBW() && w.thread.hasQVGA(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(fake->lastFormat(LcdTypeBW) == LcdFormatBW, 5000);
    QVERIFY(w.stop());
}

void tst_lglcdlegacy::softButtons()
{
    fake->setEnumeration({kBW, kQVGA});
    Worker w;
    w.start();
    w.thread.setBW(filled(160, 43, qRgb(255, 255, 255)));
    w.thread.setQVGA(filled(320, 240, qRgb(255, 255, 255)));
    // The frames make the worker open both displays; the buttons are pressed only once both have a
    // device.
    QTRY_VERIFY_WITH_TIMEOUT(fake->device(LcdTypeBW) != -1 && fake->device(LcdTypeQVGA) != -1, 5000);
    QCOMPARE(fake->pressButtons(LcdTypeQVGA, LcdButtonOk | LcdButtonUp), 1);
    QCOMPARE(fake->pressButtons(LcdTypeBW, LcdButton2), 1);
    QTRY_COMPARE(w.owner.presses.size(), 2);
    // The presses arrive in the order they were made, the colour display's first.
    QCOMPARE(w.owner.presses[0], qMakePair(false, unsigned(LcdButtonOk | LcdButtonUp)));
    QCOMPARE(w.owner.presses[1], qMakePair(true, unsigned(LcdButton2)));
    QVERIFY(w.stop());
}

void tst_lglcdlegacy::initFailingRetriesAndStops()
{
    // Unlike a scripted result this one holds for every call, so no attempt gets as far as
    // connecting.
    fake->setDefaultResult(LcdFakeClient::Init, LcdErrServiceUnavailable);
    Worker w;
    QElapsedTimer clock;
    clock.start();
    w.start();
    QVERIFY(fake->waitFor(LcdFakeClient::Init, 2, 60000));
    // The clock starts before the worker, so the second attempt cannot be seen before the pause
    // between the two has passed; 1900 ms is the least accepted.
    QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
    // This worker must have ended before its attempts are counted, or it would add to the number
    // the next one is measured against.
    QVERIFY(w.stop());

    // The stop cuts the pause after a failed attempt short.
    const int attempts = fake->count(LcdFakeClient::Init);
    Worker waiting;
    waiting.thread.setRetryInterval(kRetryNever);
    waiting.start();
    QVERIFY(fake->waitFor(LcdFakeClient::Init, attempts + 1, 60000));
    QVERIFY(waiting.stop());
    // The stop must not set off another attempt on its way out.
    QCOMPARE(fake->count(LcdFakeClient::Init), attempts + 1);
    QCOMPARE(fake->count(LcdFakeClient::Connect), 0);
    QCOMPARE(fake->count(LcdFakeClient::Enumerate), 0);
}

QTEST_MAIN(tst_lglcdlegacy)
#include "tst_lglcdlegacy.moc"
