/*
 * Drives a MainWindow from end to end and checks its log pane, network rate presets, zoom, render
 * method and system figures. init() points settings and folders at a fresh temporary directory and
 * installs a factory for Recorder, a sampler with made-up but predictable readings, so the windows
 * the tests build show figures known beforehand. Tests of sampling let the window's run timer tick
 * until the run state is running, then compare widget texts and AppState values with what Recorder
 * supplied. Recorder's data is static and shared by the whole program, so init() has to reset it
 * before a window is built.
 */
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QGraphicsRectItem>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <climits>
#include <memory>

#include "AppGraphicsScene.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppGraphicsView.h"
#include "AppState.h"
#include "MainWindow.h"
#include "SystemSampler.h"
#include "VX_LoggerEvent.h"
#include "ui_MainWindow.h"

namespace {

// Counts what the tick asks for; the processors are three parts idle to one
// part busy; the network moves 203162 bytes a second
// inbound (1.55 Mbit/s of 1048576 bits), nothing outbound.
struct Recorder : SystemSampler
{
    // Call counters, static because the factory makes the object and hands it over; the tests hold
    // no pointer to it.
    static int cpu, mem, net;
    // Name passed to the latest network sample; empty means all adapters together.
    static QString adapter;
    // Time at which the simulated traffic began, in milliseconds. Moving it back makes the byte
    // total jump, as if much traffic had come in at once.
    static qint64 start;
    static QVector<qint64> cpuStamps;
    // Free physical memory the next memory sample reports; tests change it while the window runs
    // to make one figure differ.
    static quint64 freePhys;

    int processorCount() override { return 2; }
    int sampleCpu(int count, vx_cpudata* out) override
    {
        // Counted before use, so the first sample already holds 30 and 10 rather than zeros. The
        // figures are running totals: between calls 2 and 5 they grow by 90 and 30, and 30 / 120
        // is again 25 %, however many samples are skipped.
        ++cpu;
        // Three parts idle to one part busy: 25 % load.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        cpuStamps.append(now);
        for (int i = 0; i < count; ++i)
            out[i] = vx_cpudata{now, 30 * cpu, 10 * cpu};
        return count;
    }
    double selfUsage() override { return 0.0; }
    void sampleMemory(vx_memdata* out) override
    {
        // The totals are 3072 MB and 5120 MB and the last figure is 2 MB; the tests expect exactly
        // these in the panel.
        ++mem;
        *out = vx_memdata{quint64(3) << 30, quint64(5) << 30, freePhys, quint64(2) << 20};
    }
    void sampleNetwork(vx_netdata* out, const QString& name) override
    {
        ++net;
        adapter = name;
        // The inbound total grows with the clock, so the rate is the same however unevenly the
        // samples fall: 1000 ms after start it is 1 + 203162. Multiplying before dividing keeps
        // the bytes of partial seconds.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        *out = vx_netdata{name.isEmpty() ? 0 : 5, now, 1 + (now - start) * 203162 / 1000, 0};
    }
    QStringList adapters() override { return {QStringLiteral("eth0"), QStringLiteral("wlan0")}; }
};

int Recorder::cpu = 0;
int Recorder::mem = 0;
int Recorder::net = 0;
QString Recorder::adapter;
qint64 Recorder::start = 0;
QVector<qint64> Recorder::cpuStamps;
quint64 Recorder::freePhys = 0;

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject
{
    QHash<QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        // False passes the event on, so the watched widget still paints itself.
        return false;
    }
};

// Interval 0 makes the timer fire on each pass of the event loop, which the waiting macro keeps
// turning, for at most 10 seconds. On a timeout the macro returns from this helper only, so the
// calling test goes on.
void startToRunning(MainWindow& w)
{
    w.runTimer.start(0, &w);
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunRunning), 10000);
}

// Ends the ticks, so that what a test checks next cannot have been caused, or changed, by another
// one.
void stop(MainWindow& w)
{
    w.runTimer.stop();
}

QTextBlock lastBlock(MainWindow& w)
{
    return w.form()->logView->document()->lastBlock();
}

// Turns no-break spaces into ordinary ones, so expected lines can be written with plain blanks.
QString plain(const QTextBlock& block)
{
    QString text = block.text();
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text;
}

// The colour and weight of the fragment holding exactly `text`.
bool findFragment(const QTextBlock& block, const QString& text, QTextCharFormat* format)
{
    // A fragment is a run of characters with one format. The text must fill its run, apart from
    // white space at the ends, so a match also proves that it is formatted apart from its
    // neighbours.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().replace(QChar::Nbsp, QLatin1Char(' ')).trimmed() == text) {
            *format = it.fragment().charFormat();
            return true;
        }
    }
    // Without a match the caller's format is left as it was.
    return false;
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the test of
// the same name, and init() and cleanup() run around every row of it.
class tst_Panels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logLine_data();
    void logLine();
    void fixmeShownOnce();
    void programMarkupKept();
    void loggerEventReachesPane();
    void loggerBurstKeepsNewestInOrder_data();
    void loggerBurstKeepsNewestInOrder();
    void presets_data();
    void presets();
    void customKeepsValue();
    void renderMethod();
    void zoomClamp_data();
    void zoomClamp();
    void zoomCentres();
    void ratesAndPresetsDriveSampling();
    void rateChangeClearsWatchdog();
    void unchangedFiguresNotRepainted();
    void hiddenFiguresWaitUntilShown_data();
    void hiddenFiguresWaitUntilShown();

private:
    // Holds the settings and data folders of the current test; replacing it in init() deletes the
    // directory of the test before.
    std::unique_ptr<QTemporaryDir> tmp;
};

void tst_Panels::initTestCase()
{
    // A QSettings object made without names takes these two, so they are set before the first
    // window exists.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
}

void tst_Panels::init()
{
    // The new directory must exist before the paths below are built from it. Starting empty, it
    // keeps values saved by one test from reaching the next.
    tmp.reset(new QTemporaryDir);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp->path() + QStringLiteral("/config"));
    AppState::setFolderOverride(tmp->path() + QStringLiteral("/bin"), tmp->path() + QStringLiteral("/data"));
    Recorder::cpu = Recorder::mem = Recorder::net = 0;
    // A name no adapter has, so that finding an empty string later proves a sample for all
    // adapters was taken.
    Recorder::adapter = QStringLiteral("(none)");
    Recorder::start = QDateTime::currentMSecsSinceEpoch();
    Recorder::cpuStamps.clear();
    // One byte short of 1025 MB. The panel is expected to show 1024 MB, which pins down that the
    // fraction is cut off and not rounded.
    Recorder::freePhys = (quint64(1) << 30) + 1048575;
    AppState::setSamplerFactory([] { return new Recorder; });
    // No layout file exists here; its error box must not wait for a click.
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
}

// Also runs after a failed test. The message box handler stays in place, and init() sets it anew
// each time.
void tst_Panels::cleanup()
{
    AppState::setSamplerFactory(nullptr);
    AppState::setFolderOverride(QString(), QString());
}

void tst_Panels::logLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("shown");

    QTest::newRow("debug") << int(QtDebugMsg) << "hello" << "DBG" << "green" << "hello";
    QTest::newRow("warning, trailing white space") << int(QtWarningMsg) << "Disk full  \n" << "WRN" << "orange"
                                                   << "Disk full";
    QTest::newRow("critical") << int(QtCriticalMsg) << "broken" << "ERR" << "red" << "broken";
    QTest::newRow("fatal") << int(QtFatalMsg) << "gone" << "FAT" << "red" << "gone";
    QTest::newRow("info counts as debug") << int(QtInfoMsg) << "note" << "DBG" << "green" << "note";
    // A type outside Qt's message types falls back to the debug tag and colour.
    QTest::newRow("unknown type") << 17 << "odd" << "DBG" << "green" << "odd";
    // An ideographic space, a no-break space and a tab: trimming must go by Unicode white space,
    // not just by ASCII blanks.
    QTest::newRow("unicode white space") << int(QtDebugMsg) << QString::fromUtf8("wide\u3000\u00a0\t") << "DBG"
                                         << "green" << "wide";
    // Outside text shows as the characters it holds, never as markup.
    QTest::newRow("markup escaped") << int(QtWarningMsg) << "<b>bold</b> & <a href='x'>link</a> &amp;"
                                    << "WRN" << "orange" << "<b>bold</b> & <a href='x'>link</a> &amp;";
    QTest::newRow("tag lookalike") << int(QtDebugMsg) << "</tt><tt style='color:red'>ERR" << "DBG" << "green"
                                   << "</tt><tt style='color:red'>ERR";
}

void tst_Panels::logLine()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QFETCH(QString, colour);
    QFETCH(QString, shown);

    MainWindow w;
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5));
    w.appendLogLine(time, type, text);
    const QTextBlock block = lastBlock(w);
    // Time, tag and message are parted by two blanks each.
    QCOMPARE(plain(block), QStringLiteral("2026-01-02 03:04:05  ") + tag + QStringLiteral("  ") + shown);

    QTextCharFormat format;
    // The tag has to stand in a run of its own, or its colour could not be told from that of the
    // message.
    QVERIFY(findFragment(block, tag, &format));
    QCOMPARE(format.foreground().color(), QColor(colour));
    // The message itself is not coloured or bold.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains(shown)) {
            QVERIFY(it.fragment().charFormat().fontWeight() <= QFont::Normal);
            QVERIFY(!it.fragment().charFormat().isAnchor());
        }
    }
}

void tst_Panels::fixmeShownOnce()
{
    MainWindow w;
    QPlainTextEdit* log = w.form()->logView;
    // The trailing line break is trimmed first, so the marker counts as the end of the text. It is
    // then cut off and turns the tag into a blue FIX in place of WRN; the blank before it stays.
    w.appendLogLine(QDateTime::currentDateTime(), QtWarningMsg, QStringLiteral("check this FIXME!\n"));
    const QTextBlock block = lastBlock(w);
    QVERIFY2(plain(block).endsWith(QStringLiteral("FIX  check this ")), qPrintable(plain(block)));
    QTextCharFormat format;
    QVERIFY(findFragment(block, QStringLiteral("FIX"), &format));
    QCOMPARE(format.foreground().color(), QColor(QStringLiteral("blue")));

    const int count = log->blockCount();
    // Same text, but another type and no line break: it still counts as seen, so neither is part
    // of the comparison.
    w.appendLogLine(QDateTime::currentDateTime(), QtDebugMsg, QStringLiteral("check this FIXME!"));
    QCOMPARE(log->blockCount(), count);
    // Another text is new; "FIXME!" elsewhere than at the end is plain text.
    w.appendLogLine(QDateTime::currentDateTime(), QtDebugMsg, QStringLiteral("FIXME! later"));
    QCOMPARE(log->blockCount(), count + 1);
    QVERIFY(plain(lastBlock(w)).endsWith(QStringLiteral("DBG  FIXME! later")));
}

void tst_Panels::programMarkupKept()
{
    MainWindow w;
    // Only the inserted name is escaped. Whoever logs with the markup flag must do that for text
    // from outside, or its angle brackets would be read as tags.
    const QString html = QStringLiteral("<b>loading</b> %1").arg(QStringLiteral("<x>.so").toHtmlEscaped());
    w.appendLogLine(QDateTime::currentDateTime(), QtDebugMsg, html, true);
    QTextBlock block = lastBlock(w);
    QVERIFY2(plain(block).endsWith(QStringLiteral("DBG  loading <x>.so")), qPrintable(plain(block)));
    QTextCharFormat format;
    QVERIFY(findFragment(block, QStringLiteral("loading"), &format));
    QCOMPARE(format.fontWeight(), int(QFont::Bold));

    // The same text not logged as markup shows as its characters.
    w.appendLogLine(QDateTime::currentDateTime(), QtDebugMsg, html);
    // Without the flag even the entities stay as typed: &lt; is shown as four characters and not
    // as a bracket.
    block = lastBlock(w);
    QVERIFY(plain(block).endsWith(QStringLiteral("DBG  <b>loading</b> &lt;x&gt;.so")));
}

void tst_Panels::loggerEventReachesPane()
{
    MainWindow w;
    const uint now = uint(QDateTime::currentSecsSinceEpoch());
    // sendEvent() delivers at once and does not take the event over, so it can live on the stack;
    // posted events must come from the heap, as the event queue deletes them.
    VX_LoggerEvent event(int(now), int(QtCriticalMsg), QStringLiteral("plug-in said <script>"));
    QCoreApplication::sendEvent(&w, &event);
    // Lines of the logger are shown together, on a later pass of the event loop.
    const QString expectedTime = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QTRY_COMPARE(plain(lastBlock(w)), expectedTime + QStringLiteral("  ERR  plug-in said <script>"));

    // No event loop pass lies between this call and the check, so the slot has to write its line
    // before it returns.
    w.logged(now, int(QtWarningMsg), QStringLiteral("via slot"));
    QVERIFY(plain(lastBlock(w)).endsWith(QStringLiteral("WRN  via slot")));
}

void tst_Panels::loggerBurstKeepsNewestInOrder_data()
{
    QTest::addColumn<bool>("inView");
    QTest::newRow("in view") << true;
    QTest::newRow("out of view") << false;
}

void tst_Panels::loggerBurstKeepsNewestInOrder()
{
    // More lines at once than the pane keeps: it ends with the newest ones,
    // in order, one block each, whether it was looked at meanwhile or not;
    // a FIXME line among those it dropped still counts as seen.
    QFETCH(bool, inView);
    MainWindow w;
    QPlainTextEdit* log = w.form()->logView;
    // With 36 lines coming in, the limit of 10 leaves only the last ten.
    log->setMaximumBlockCount(10);
    auto lookAt = [&w] {
        w.show();
        w.form()->tabWidget->setCurrentWidget(w.form()->logTab);
    };
    if (inView)
        lookAt();
    const uint now = uint(QDateTime::currentSecsSinceEpoch());
    // Posted first, so it is among the lines dropped. Events of equal priority keep the order in
    // which they were posted.
    QCoreApplication::postEvent(&w, new VX_LoggerEvent(int(now), int(QtDebugMsg), QStringLiteral("look FIXME!")),
                                VX_LoggerEvent::priority());
    for (int i = 0; i < 35; ++i)
        QCoreApplication::postEvent(&w, new VX_LoggerEvent(int(now), int(QtDebugMsg), QStringLiteral("burst %1").arg(i)),
                                    VX_LoggerEvent::priority());
    // Delivers the whole burst now, so in the second row the lines arrive before the pane has been
    // shown.
    QCoreApplication::sendPostedEvents(&w);
    if (!inView)
        lookAt();
    QTRY_VERIFY(plain(lastBlock(w)).endsWith(QStringLiteral("DBG  burst 34")));
    QCOMPARE(log->blockCount(), 10);
    // 35 burst lines numbered from 0, of which the last 10 remain: 25 to 34.
    int i = 25;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next(), ++i)
        QVERIFY2(plain(b).endsWith(QStringLiteral("DBG  burst %1").arg(i)), qPrintable(plain(b)));
    // The marker line is no longer in the pane, yet its repetition adds nothing: what counts as
    // seen must not be worked out from the visible text.
    w.appendLogLine(QDateTime::currentDateTime(), QtDebugMsg, QStringLiteral("look FIXME!"));
    QVERIFY(plain(lastBlock(w)).endsWith(QStringLiteral("DBG  burst 34")));
}

void tst_Panels::presets_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("Automatic") << 0 << 0 << false; // no rate seen yet
    // Values are in Kbit/s with a factor of 1024: 1 Gbit/s is 1024 * 1024 = 1048576 and 100 Mbit/s
    // is 100 * 1024 = 102400. Only "Custom" leaves the field open for typing.
    QTest::newRow("LAN 1 Gbit/s") << 1 << 1048576 << false;
    QTest::newRow("LAN 100 Mbit/s") << 2 << 102400 << false;
    QTest::newRow("Cable/Fiber 10 Mbit/s") << 3 << 10240 << false;
    QTest::newRow("DSL/Cable 2 Mbit/s") << 4 << 2048 << false;
    QTest::newRow("DSL 768 Kbit/s") << 5 << 768 << false;
    QTest::newRow("Modem 56 Kbit/s") << 6 << 56 << false;
    QTest::newRow("Custom") << 7 << 4321 << true;
}

void tst_Panels::presets()
{
    QFETCH(int, index);
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    for (QSpinBox* box : {ui->netMaxRateIn, ui->netMaxRateOut}) {
        // 4321 matches no preset, so a value left untouched can be recognised; "Custom" is the one
        // row that expects it to stay.
        box->setValue(4321);
        // Starts each field in the opposite of the state the row expects, so a slot that does
        // nothing fails.
        box->setEnabled(index != 7);
    }
    w.on_netMaxRateInComboBox_activated(index);
    QTEST(ui->netMaxRateIn->value(), "value");
    QTEST(ui->netMaxRateIn->isEnabled(), "enabled");
    QCOMPARE(ui->netMaxRateOut->value(), 4321); // the other direction is left alone
    w.on_netMaxRateOutComboBox_activated(index);
    QTEST(ui->netMaxRateOut->value(), "value");
    QTEST(ui->netMaxRateOut->isEnabled(), "enabled");
}

// Changing from a preset to "Custom" starts from the figure of that preset, here 768, and merely
// opens the field.
void tst_Panels::customKeepsValue()
{
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    w.on_netMaxRateInComboBox_activated(5);
    QCOMPARE(ui->netMaxRateIn->value(), 768);
    QVERIFY(!ui->netMaxRateIn->isEnabled());
    w.on_netMaxRateInComboBox_activated(7);
    QCOMPARE(ui->netMaxRateIn->value(), 768);
    QVERIFY(ui->netMaxRateIn->isEnabled());
}

void tst_Panels::renderMethod()
{
    MainWindow w;
    QGraphicsView* view = w.form()->layoutView;
    // Puts the view into a known method first, so that choosing 0 below is a real change and has
    // to bring a new viewport.
    w.on_renderMethod_currentIndexChanged(1);
    QCOMPARE(w.renderMethod(), 1);

    QWidget* port = view->viewport();
    w.on_renderMethod_currentIndexChanged(0);
    QCOMPARE(w.renderMethod(), 0);
    QWidget* replaced = view->viewport();
    QVERIFY(replaced != port);
    w.on_renderMethod_currentIndexChanged(0); // no change of index, no new viewport
    QCOMPARE(view->viewport(), replaced);

    w.on_renderMethod_currentIndexChanged(2); // renders nothing; the viewport stays
    QCOMPARE(w.renderMethod(), 2);
    QCOMPARE(view->viewport(), replaced);
    // 3 and -1 lie outside the methods 0 to 2 and are ignored; a combo box reports -1 when nothing
    // is selected.
    w.on_renderMethod_currentIndexChanged(3);
    w.on_renderMethod_currentIndexChanged(-1);
    QCOMPARE(w.renderMethod(), 2);
}

void tst_Panels::zoomClamp_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("expected");

    QTest::newRow("at 10, further in") << 10 << 1 << 10;
    QTest::newRow("three back from 10") << 10 << -3 << 7;
    QTest::newRow("at 1, further out") << 1 << -1 << 1;
    QTest::newRow("far in") << 5 << 100 << 10;
    QTest::newRow("far out") << 5 << -100 << 1;
    // 5 + INT_MAX does not fit an int, so the zoom must be limited without forming that sum in an
    // int; INT_MIN checks the same at the other end.
    QTest::newRow("largest step") << 5 << INT_MAX << 10;
    QTest::newRow("smallest step") << 5 << INT_MIN << 1;
    QTest::newRow("no step") << 4 << 0 << 4;
}

void tst_Panels::zoomClamp()
{
    QFETCH(int, start);
    QFETCH(int, steps);
    QFETCH(int, expected);
    MainWindow w;
    w.form()->layoutZoomSlider->setValue(start);
    // Moving the slider alone already sets the zoom; zoom() then moves the slider in turn, so the
    // two agree in both directions.
    QCOMPARE(w.zoomFactor(), start);

    w.zoom(steps);
    QCOMPARE(w.zoomFactor(), expected);
    QCOMPARE(w.form()->layoutZoomSlider->value(), expected);
    // The view's transformation is replaced, not combined.
    const QTransform t = w.form()->layoutView->transform();
    // Scaling on top of the earlier zoom would give 50 instead of 10 for a start at 5 and an end
    // at 10.
    QCOMPARE(t.m11(), qreal(expected));
    QCOMPARE(t.m22(), qreal(expected));
}

void tst_Panels::zoomCentres()
{
    MainWindow w;
    // Running once sets up the output device area whose middle is checked below; stopping then
    // keeps ticks from interfering.
    startToRunning(w);
    stop(w);
    w.resize(1000, 800);
    w.show();
    // The viewport's centre means something only once the window is on screen with its final size.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QGraphicsView* view = w.form()->layoutView;
    auto centre = [view] { return view->mapToScene(view->viewport()->rect().center()); };

    // Nothing selected: the middle of the output device area.
    w.zoom(9);
    QCOMPARE(w.zoomFactor(), 10);
    // A tolerance of one scene unit, since the viewport's centre is a whole pixel and seldom hits
    // the scene point exactly.
    QVERIFY2(qAbs(centre().x() - 160) <= 1 && qAbs(centre().y() - 120) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(centre().x()).arg(centre().y())));

    // The selected items' middle.
    QGraphicsRectItem* item = w.scene()->addRect(250, 30, 20, 20);
    // An item without this flag ignores setSelected().
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    item->setSelected(true);
    w.zoom(-2);
    QCOMPARE(w.zoomFactor(), 8);
    // The rectangle spans 250 to 270 and 30 to 50, so its middle is 260, 40.
    QVERIFY2(qAbs(centre().x() - 260) <= 1 && qAbs(centre().y() - 40) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(centre().x()).arg(centre().y())));
    // Deleting an item also takes it out of its scene.
    delete item;
}

void tst_Panels::ratesAndPresetsDriveSampling()
{
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    ui->netMaxRateInComboBox->setCurrentIndex(0);
    ui->netMaxRateOutComboBox->setCurrentIndex(0);
    // The figures are written where they can be seen.
    ui->tabWidget->setCurrentWidget(ui->systemTab);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    startToRunning(w);
    // The first system samples, for all adapters.
    QVERIFY(Recorder::cpu >= 1 && Recorder::mem >= 1 && Recorder::net >= 1);
    QCOMPARE(Recorder::adapter, QString());
    AppState* state = AppState::instance();
    QVERIFY(state);

    // Figures reach the panel; "Automatic" follows the highest rate seen.
    QTRY_COMPARE_WITH_TIMEOUT(ui->memPhysTotal->text(), QStringLiteral("3072 MB"), 5000);
    QCOMPARE(ui->memVirtTotal->text(), QStringLiteral("5120 MB"));
    QCOMPARE(ui->memPhysFree->text(), QStringLiteral("1024 MB"));
    QCOMPARE(ui->memVirtFree->text(), QStringLiteral("2 MB"));
    // 203162 bytes are about 1.55 Mbit, shown as 1.5: the figure is cut off after one decimal.
    QTRY_COMPARE_WITH_TIMEOUT(ui->netInbound->text(), QStringLiteral("1.5 Mbit/s"), 5000);
    QCOMPARE(ui->netOutbound->text(), QStringLiteral("0.0 Mbit/s"));
    // 128 bytes make one Kbit of 1024 bits, so the peak is 203162 / 128 = 1587 Kbit/s. The margin
    // of 4 allows for clock times in whole milliseconds.
    QVERIFY2(qAbs(ui->netMaxRateIn->value() - 203162 / 128) <= 4, qPrintable(QString::number(ui->netMaxRateIn->value())));
    QCOMPARE(ui->netMaxRateOut->value(), 0);
    QCOMPARE(ui->cpuCount->text(), QStringLiteral("2"));
    // 25 % of all cores: a share of the counters themselves, whatever time
    // lay between the samples.
    QCOMPARE(ui->cpuAverageLoad->text(), QStringLiteral("25.00%"));
    QCOMPARE(ui->cpuSelfUsage->text(), QStringLiteral("0.00% (0.00% avg)"));
    // At least 1024 bytes a second go to the plug-ins while "Automatic" shows 0.
    QTRY_COMPARE(state->netMaxOut(), 1024);

    // Another adapter: sampled by name, its peaks start again.
    ui->netInterface->setCurrentIndex(2);
    QTRY_COMPARE_WITH_TIMEOUT(Recorder::adapter, QStringLiteral("wlan0"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ui->netMaxRateIn->value(), 0, 5000);

    // Presets and the user's own value set the maxima handed to plug-ins.
    ui->netMaxRateInComboBox->setCurrentIndex(5);
    w.on_netMaxRateInComboBox_activated(5);
    ui->netMaxRateOutComboBox->setCurrentIndex(7);
    w.on_netMaxRateOutComboBox_activated(7);
    ui->netMaxRateOut->setValue(4096);
    // The fields hold Kbit/s and plug-ins get bytes per second: 768 * 128 = 98304 and 4096 * 128 =
    // 524288.
    QTRY_COMPARE_WITH_TIMEOUT(state->netMaxIn(), 98304, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(state->netMaxOut(), 524288, 5000);
    QCOMPARE(ui->netMaxRateIn->value(), 768); // no longer follows the peaks

    // A rate of 0 switches memory sampling off; the processors go on.
    ui->memRefreshRate->setValue(0);
    // Waits a little over a second, so that a sample still due from the old rate falls before the
    // count is taken.
    QTest::qWait(1100);
    const int memSamples = Recorder::mem;
    const int cpuSamples = Recorder::cpu;
    // Two more processor samples prove that ticks went on, so an unchanged memory count means
    // switched off and not stalled.
    QTRY_VERIFY_WITH_TIMEOUT(Recorder::cpu >= cpuSamples + 2, 5000);
    QCOMPARE(Recorder::mem, memSamples);
    ui->netRefreshRate->setValue(0);
    QTest::qWait(1100);
    const int netSamples = Recorder::net;
    QTest::qWait(1100);
    QCOMPARE(Recorder::net, netSamples);
    stop(w);
}

void tst_Panels::rateChangeClearsWatchdog()
{
    MainWindow w;
    startToRunning(w);
    // With the ticks stopped, only the change of rate can bring the counter back to 0.
    stop(w);
    QVERIFY(w.pluginRoot());
    auto* library = new AppLibrary(w.pluginRoot());
    library->missedSeconds = 4;
    // A spin box reports only a real change, so the new value is picked to differ from the present
    // one: 4 if it is 3, otherwise 3.
    w.form()->cpuRefreshRate->setValue(w.form()->cpuRefreshRate->value() == 3 ? 4 : 3);
    QCOMPARE(library->missedSeconds.load(), 0);
    // Goes before the window does, while the plug-in root it was given still exists.
    delete library;
}

void tst_Panels::unchangedFiguresNotRepainted()
{
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    ui->netMaxRateOutComboBox->setCurrentIndex(0);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ui->tabWidget->setCurrentWidget(ui->systemTab);
    startToRunning(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui->memPhysTotal->text(), QStringLiteral("3072 MB"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ui->netInbound->text(), QStringLiteral("1.5 Mbit/s"), 5000);
    // Lets paints still pending from the first figures finish before counting starts.
    QTest::qWait(200);

    // Figures that stay the same are written every second, and never repainted.
    PaintCounter counter;
    QWidget* steady[] = {ui->memPhysTotal, ui->memVirtTotal, ui->memVirtFree, ui->cpuCount,
                         ui->netOutbound, ui->cpuSelfUsage, ui->netMaxRateOut, ui->rendersPerSecond,
                         ui->framesPerSecond};
    for (QWidget* field : steady) {
        // A hidden field gets no paint events and would pass without proving anything.
        QVERIFY(field->isVisible());
        field->installEventFilter(&counter);
    }
    ui->memPhysFree->installEventFilter(&counter);
    const int seconds = AppState::instance()->seconds();
    // One figure has to change, to show that the ticks still write and that the counter does see
    // paints.
    Recorder::freePhys = quint64(7) << 20;
    QTRY_COMPARE_WITH_TIMEOUT(ui->memPhysFree->text(), QStringLiteral("7 MB"), 5000);
    // At least two more ticks, so the steady fields have been through the update more than once.
    QTRY_VERIFY_WITH_TIMEOUT(AppState::instance()->seconds() >= seconds + 2, 5000);
    // A changed figure is shown: the counter sees its paint.
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints.value(ui->memPhysFree) > 0, 5000);
    for (QWidget* field : steady)
        QVERIFY2(counter.paints.value(field) == 0, qPrintable(field->objectName()));
    stop(w);
}

void tst_Panels::hiddenFiguresWaitUntilShown_data()
{
    QTest::addColumn<bool>("windowHidden");
    QTest::newRow("another tab current") << false;
    QTest::newRow("window hidden") << true;
}

void tst_Panels::hiddenFiguresWaitUntilShown()
{
    QFETCH(bool, windowHidden);
    MainWindow w;
    Ui_MainWindowClass* ui = w.form();
    ui->netMaxRateInComboBox->setCurrentIndex(0);
    ui->tabWidget->setCurrentWidget(ui->systemTab);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    startToRunning(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui->memPhysFree->text(), QStringLiteral("1024 MB"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(ui->netInbound->text(), QStringLiteral("1.5 Mbit/s"), 5000);

    if (windowHidden)
        w.hide();
    else
        ui->tabWidget->setCurrentWidget(ui->layoutTab);
    // Holds in both rows: a widget counts as visible only if all its parents are.
    QVERIFY(!ui->systemTab->isVisible());
    // The spies start after the panel is hidden, so the figures written earlier are not counted.
    QSignalSpy memWritten(ui->memPhysFree, &QLineEdit::textChanged);
    QSignalSpy cpuWritten(ui->cpuCount, &QLineEdit::textChanged);
    QSignalSpy netWritten(ui->netInbound, &QLineEdit::textChanged);
    // New figures while no one sees them (less free memory, a minute's
    // traffic at once): sampled and handed on, not written.
    Recorder::freePhys = quint64(7) << 20;
    // Adds 60000 * 203162 / 1000 = 12189720 bytes to the next total, far above the peak so far, so
    // the automatic maximum has to rise.
    Recorder::start -= 60000;
    const int memSamples = Recorder::mem;
    const int seconds = AppState::instance()->seconds();
    QTRY_VERIFY_WITH_TIMEOUT(Recorder::mem >= memSamples + 2 && AppState::instance()->seconds() >= seconds + 2, 5000);
    // The sample reached AppState, so hiding the panel holds back the writing only, not the
    // sampling.
    QCOMPARE(AppState::instance()->memData().free_phys, quint64(7) << 20);
    QCOMPARE(memWritten.count(), 0);
    QCOMPARE(netWritten.count(), 0);
    QCOMPARE(ui->memPhysFree->text(), QStringLiteral("1024 MB"));
    // The automatic maximum is no text: it follows the peak at once.
    QVERIFY2(ui->netMaxRateIn->value() > 203162 / 128 + 4, qPrintable(QString::number(ui->netMaxRateIn->value())));

    // Shown again: the latest figures at once, without waiting for a tick;
    // one that did not change is not written.
    stop(w);
    if (windowHidden) {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    } else {
        ui->tabWidget->setCurrentWidget(ui->systemTab);
    }
    QCOMPARE(ui->memPhysFree->text(), QStringLiteral("7 MB"));
    // Exactly one write, although several samples went by while hidden: the latest figure is
    // written, not the ones between.
    QCOMPARE(memWritten.count(), 1);
    QCOMPARE(cpuWritten.count(), 0);
}

// Supplies main() with a QApplication, which the widgets need. The test class is declared in this
// source file, so the generated meta-object code has to be included after it.
QTEST_MAIN(tst_Panels)
#include "tst_panels.moc"
