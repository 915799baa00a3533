// A layout load through the main window as the program makes it: the real
// MainWindow (offscreen, shown) with its scene, views and models, the logger
// installed as main installs it (its file, the window's log pane, and the
// previous handler, here writing into a file of the run), the Logic plug-in
// from build/bin on its own library thread, and layouts of Logic Boxes with a
// Ticker every tenth instance: 1,000 and 10,000 instances, nested (tops of
// 100: one box, 9 children, 10 grandchildren each) and flat.
// Our figure: MainWindow::loadLayout() until every instance has finished its
// setup with its plug-in side, the library thread has handled everything
// posted to it and the log pane shows the lines the logger was given (the
// window shows its first tab, not the Log tab, so the pane lays out the lines
// it keeps at the end, as when that tab is opened), with
// verbose load logging at its default (on); the second figure is the same
// load with it off, and the logging's share is the difference.
// The floor: the same file read by a bare QXmlStreamReader pass taking every
// element's attributes, making one QGraphicsItem per instance element in a
// scene (children below their parent's item, at the stored position) and
// posting one event per instance element to a second thread, which answers
// each with an event back; it ends when every answer has arrived.
// Checked: both sides made as many instances as the file holds, ours of the
// classes it names, and the log file got every line the logger was given.
// The three sides take turns at going first; figures are the lower medians
// of the rounds (5 of the small layouts, 2 of the large ones). Between rounds the layout is taken down last instance first (not
// measured).
// Last line: the worst ratio of our default load over the floor.
// Usage: bench_window_load [rounds of the small layouts, default 5]
#include "AppClass.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppState.h"
#include "LibLibrary.h"
#include "MainWindow.h"
#include "PluginInfo.h"
#include "VX_Logger.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

int kRounds = 5;
const QString boxClass = QStringLiteral("VX_Logic/LogicBox");
const QString tickerClass = QStringLiteral("VX_Logic/Ticker");
int errFd = 2;

[[noreturn]] void fail(const char* what)
{
    const QByteArray text = QByteArray("bench_window_load: ") + what + '\n';
    if (::write(errFd, text.constData(), size_t(text.size())) < 0) {
    }
    std::exit(1);
}

// ---- the layout files ----------------------------------------------------------------------

struct Writer
{
    QByteArray out;
    int made = 0;

    // One instance element as the program saves it; returns its file id.
    int open(int depth, int parentId, int previousId, int row)
    {
        const int id = ++made + 1; // the root is 1
        const bool ticker = made % 10 == 0;
        const QByteArray pad(4 * depth, ' ');
        const QByteArray name = (ticker ? "Ticker [" : "Logic Box [") + QByteArray::number(made) + "]";
        out += pad + "<instance class=\"" + (ticker ? tickerClass : boxClass).toLatin1() + "\">\n";
        out += pad + "    <identity name=\"" + name + "\" id=\"" + QByteArray::number(id, 36) + "\"/>\n";
        out += pad + "    <state modifiable=\"1\" selectable=\"1\" alerts=\"1\"/>\n";
        out += pad + "    <origin x=\"0\" y=\"0\"/>\n";
        out += pad + "    <size w=\"8\" h=\"8\"/>\n";
        out += pad + "    <plugin_size w=\"1\" h=\"1\"/>\n";
        out += pad + "    <pos x=\"" + QByteArray::number(made % 300) + "\" y=\"" + QByteArray::number(made % 200)
               + "\" z=\"" + QByteArray::number(row) + "\"/>\n";
        out += pad + "    <x_ref id=\"" + QByteArray::number(previousId ? previousId : parentId, 36)
               + "\" align=\"0\" ref_align=\"0\"/>\n";
        out += pad + "    <y_ref id=\"" + QByteArray::number(parentId, 36) + "\" align=\"0\" ref_align=\"0\"/>\n";
        out += pad + "    <w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n";
        out += pad + "    <h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n";
        return id;
    }
    void close(int depth) { out += QByteArray(4 * depth, ' ') + "</instance>\n"; }
};

QByteArray layoutXml(int count, bool nested)
{
    Writer w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n"
            "    <identity name=\"G19\" id=\"1\"/>\n"
            "    <state modifiable=\"0\" selectable=\"0\" alerts=\"1\"/>\n"
            "    <origin x=\"0\" y=\"0\"/>\n    <size w=\"320\" h=\"240\"/>\n"
            "    <plugin_size w=\"-1\" h=\"-1\"/>\n    <pos x=\"0\" y=\"0\" z=\"0\"/>\n"
            "    <x_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n    <y_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
            "    <w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n    <h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n";
    if (!nested) {
        int prev = 0;
        for (int i = 0; i < count; ++i) {
            prev = w.open(1, 1, prev, i);
            w.close(1);
        }
    } else {
        for (int t = 0; t < count / 100; ++t) {
            const int top = w.open(1, 1, 0, t);
            int prevChild = 0;
            for (int c = 0; c < 9; ++c) {
                const int child = w.open(2, top, prevChild, c);
                prevChild = child;
                int prevGrand = 0;
                for (int g = 0; g < 10; ++g) {
                    prevGrand = w.open(3, child, prevGrand, g);
                    w.close(3);
                }
                w.close(2);
            }
            w.close(1);
        }
    }
    w.out += "</instance>\n";
    return w.out;
}

// ---- the floor ------------------------------------------------------------------------------

class AskEvent : public QEvent
{
public:
    static Type kind()
    {
        static const Type t = Type(QEvent::registerEventType());
        return t;
    }
    AskEvent(QObject* replyTo, int n)
        : QEvent(kind()), replyTo(replyTo), n(n)
    {
    }
    QObject* replyTo;
    int n;
};

class AnswerEvent : public QEvent
{
public:
    static Type kind()
    {
        static const Type t = Type(QEvent::registerEventType());
        return t;
    }
    explicit AnswerEvent(int n)
        : QEvent(kind()), n(n)
    {
    }
    int n;
};

class Answerer : public QObject
{
protected:
    void customEvent(QEvent* e) override
    {
        if (e->type() == AskEvent::kind()) {
            auto* ask = static_cast<AskEvent*>(e);
            QCoreApplication::postEvent(ask->replyTo, new AnswerEvent(ask->n));
        }
    }
};

class Collector : public QObject
{
public:
    long answers = 0;
    long sum = 0;

protected:
    void customEvent(QEvent* e) override
    {
        if (e->type() == AnswerEvent::kind()) {
            ++answers;
            sum += static_cast<AnswerEvent*>(e)->n;
        }
    }
};

// Returns the number of instance elements made into items, -1 on a read error.
int floorLoad(const QString& path, QGraphicsScene& scene, Collector& collector, QObject* answerer)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QXmlStreamReader reader(&file);
    std::vector<QGraphicsItem*> open;
    int made = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes a = reader.attributes();
            if (reader.name() == QLatin1String("instance")) {
                auto* item = new QGraphicsRectItem(0, 0, 8, 8, open.empty() ? nullptr : open.back());
                if (open.empty())
                    scene.addItem(item);
                open.push_back(item);
                if (open.size() > 1) {
                    ++made;
                    QCoreApplication::postEvent(answerer, new AskEvent(&collector, made));
                }
            } else if (reader.name() == QLatin1String("pos") && !open.empty()) {
                open.back()->setPos(a.value(QLatin1String("x")).toDouble(), a.value(QLatin1String("y")).toDouble());
                open.back()->setZValue(a.value(QLatin1String("z")).toDouble());
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("instance")) {
            open.pop_back();
        }
    }
    if (reader.hasError())
        return -1;
    while (collector.answers < made)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return made;
}

// ---- our side -------------------------------------------------------------------------------

void runStep(MainWindow& w)
{
    if (!w.runTimer.isActive())
        w.runTimer.start(3600 * 1000, &w);
    QTimerEvent tick(w.runTimer.timerId());
    QCoreApplication::sendEvent(&w, &tick);
    if (w.runTimer.isActive())
        w.runTimer.start(3600 * 1000, &w);
}

qint64 fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

struct Ours
{
    MainWindow* window = nullptr;
    AppLibrary* library = nullptr;
    QString logFile;
    int loads = 0;

    AppInstanceTree* tree() const { return window->instanceTree(); }

    void drainLibrary()
    {
        LibLibrary* lib = library->libThread() ? library->libThread()->libLibrary() : nullptr;
        if (!lib)
            fail("the Logic library has no thread");
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QMetaObject::invokeMethod(lib, [] {}, Qt::BlockingQueuedConnection);
        }
        QCoreApplication::processEvents();
    }

    // Loads the file and returns once the load has fully arrived.
    int load(const QString& folder, const QString& name)
    {
        window->setLayoutPath(folder);
        window->setLayoutName(name);
        if (!window->loadLayout())
            fail("loadLayout failed");
        const QList<AppInstance*> all = tree()->allInstances();
        // Wakes the wait below now and then, so that a load that never
        // completes ends the run instead of hanging it.
        QTimer wake;
        wake.start(100);
        QElapsedTimer clock;
        clock.start();
        int next = 0;
        while (next < all.size()) {
            while (next < all.size() && all.at(next)->setupDone)
                ++next;
            if (next < all.size())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (clock.elapsed() > 120000)
                fail("the instances did not finish their setup");
        }
        drainLibrary();
        // The log pane shows lines in order: once this one is in it, so is
        // every line of the load.
        const QString marker = QStringLiteral("bench_window_load: load %1 done").arg(++loads);
        qDebug().noquote() << marker;
        // The Log tab is not the one in view: the pane lays out the lines it
        // keeps when it is looked at, here at once.
        QCoreApplication::processEvents();
        window->flushLogPane();
        QPlainTextEdit* pane = window->form()->logView;
        while (!pane->document()->lastBlock().text().endsWith(marker)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (clock.elapsed() > 120000)
                fail("the log pane did not get the lines of the load");
        }
        return all.size();
    }

    // Not measured: last instance first, so that no removal renumbers siblings.
    void clear()
    {
        const QList<AppInstance*> all = tree()->allInstances();
        for (int i = all.size() - 1; i >= 0; --i) {
            AppInstance* inst = all.at(i);
            tree()->remove(inst);
            inst->term();
            delete inst;
        }
        drainLibrary();
    }
};

// The lower median: of two rounds the faster one.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        fail("no temporary folder");
    // The run's settings, documents and log files live in a home of its own.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What Qt's own handler prints goes to a file, as a session's log would
    // take it, not to this terminal.
    errFd = ::dup(2);
    const QByteArray terminalLog = (home.path() + QStringLiteral("/stderr.txt")).toLocal8Bit();
    if (!std::freopen(terminalLog.constData(), "w", stderr))
        fail("cannot redirect stderr");

    QApplication app(argc, argv);
    if (argc > 1)
        kRounds = std::max(1, atoi(argv[1]));
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    qRegisterMetaType<AppId>("AppId");

    const QString pluginFile = QStringLiteral(VX_BIN_DIR "/VX_Logic.so");
    if (!QFileInfo::exists(pluginFile))
        fail("build/bin/VX_Logic.so is missing");
    const QString data = home.path() + QStringLiteral("/Documents/Vistrum");
    QDir().mkpath(data + QStringLiteral("/layouts"));
    AppState::setFolderOverride(QStringLiteral(VX_BIN_DIR), data);

    // As main makes them.
    VX_Logger* logger = new VX_Logger(QStringLiteral("Vistrum"), nullptr);
    Ours ours;
    ours.window = new MainWindow(nullptr, Qt::WindowFlags());
    logger->setParent(ours.window);
    ours.window->trayDisabled = true;
    ours.window->loadSettings();
    if (!verboseLoadLogging)
        fail("verbose load logging is not on by default");
    ours.window->show();
    setAppHost(ours.window);
    runStep(*ours.window); // RunInit
    runStep(*ours.window); // RunLogSetup
    if (VX_Logger* l = VX_Logger::lock()) {
        ours.logFile = l->fileName();
        VX_Logger::unlock();
    }

    PluginInfo info;
    info.read(QFileInfo(pluginFile));
    if (info.signatureState() == PluginInfo::Signed)
        info.verify();
    ours.library = new AppLibrary(info, ours.window->pluginRoot());
    ours.library->init();
    ours.library->start();
    {
        QElapsedTimer t;
        t.start();
        while ((!AppLibrary::findClass(boxClass) || !AppLibrary::findClass(tickerClass)) && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!AppLibrary::findClass(boxClass) || !AppLibrary::findClass(tickerClass))
        fail("the Logic plug-in's classes did not arrive");

    QThread worker;
    Answerer answerer;
    answerer.moveToThread(&worker);
    worker.start();

    const QString folder = data + QStringLiteral("/layouts");
    QElapsedTimer runClock;
    runClock.start();
    double worst = 0;
    double worstShare = 0;
    std::printf("%-22s %12s %12s %12s %9s %9s\n", "layout", "ours ms", "quiet ms", "floor ms", "ratio", "logging");
    std::vector<double> tenK;
    std::vector<double> oneK;
    for (const bool nested : {true, false}) {
        for (const int count : {1000, 10000}) {
            const QString name = QStringLiteral("bench-%1-%2.xml").arg(count).arg(nested ? "nested" : "flat");
            // For profiling one layout: VX_BENCH_ONLY=1000-flat and the like.
            const QByteArray only = qgetenv("VX_BENCH_ONLY");
            if (!only.isEmpty() && !name.contains(QString::fromLatin1(only))) {
                tenK.push_back(1);
                oneK.push_back(1);
                continue;
            }
            {
                QFile f(folder + QLatin1Char('/') + name);
                if (!f.open(QIODevice::WriteOnly) || f.write(layoutXml(count, nested)) < 0)
                    fail("cannot write the layout");
            }
            std::vector<double> loud, quiet, bare;
            // Fewer rounds of the large layouts keep the run within a minute.
            // and so does one round each once most of the minute is gone.
            const int planned = count > 1000 ? std::max(1, (kRounds + 1) / 3) : kRounds;
            const int rounds = runClock.elapsed() > 35000 ? 1 : planned;
            for (int round = 0; round < rounds; ++round) {
                for (int k = 0; k < 3; ++k) {
                    const int side = (round + k) % 3;
                    QElapsedTimer t;
                    if (side == 2) {
                        QGraphicsScene scene;
                        Collector collector;
                        t.start();
                        const int made = floorLoad(folder + QLatin1Char('/') + name, scene, collector, &answerer);
                        bare.push_back(t.nsecsElapsed() / 1e6);
                        if (made != count || collector.answers != count || scene.items().size() != count + 1)
                            fail("the floor did not make every item");
                        continue;
                    }
                    verboseLoadLogging = side == 0;
                    const qint64 before = fileLines(ours.logFile);
                    t.start();
                    const int made = ours.load(folder, name);
                    (side == 0 ? loud : quiet).push_back(t.nsecsElapsed() / 1e6);
                    if (made != count)
                        fail("our load did not make every instance");
                    const QList<AppInstance*> all = ours.tree()->allInstances();
                    for (int i = 0; i < all.size(); ++i) {
                        if (all.at(i)->classId != ((i + 1) % 10 == 0 ? tickerClass : boxClass)
                            || !AppLibrary::findClass(all.at(i)->classId))
                            fail("an instance has the wrong class");
                    }
                    const qint64 lines = fileLines(ours.logFile) - before;
                    // Verbose logging writes several lines per instance, quiet
                    // logging a few per load.
                    if (side == 0 ? lines < 6 * qint64(count) : lines > 100)
                        fail("the log file did not get the lines expected");
                    if (round == 0 && side == 0)
                        std::printf("  (%s: %lld log lines per load)\n", qPrintable(name), lines);
                    ours.clear();
                }
            }
            const double l = median(loud), q = median(quiet), b = median(bare);
            const double ratio = l / b;
            const double share = (l - q) / q;
            worst = std::max(worst, ratio);
            worstShare = std::max(worstShare, share);
            (count == 10000 ? tenK : oneK).push_back(l);
            std::printf("%-22s %12.1f %12.1f %12.1f %9.2f %8.0f%%\n",
                        qPrintable(QStringLiteral("%1 %2").arg(count).arg(nested ? "nested" : "flat")), l, q, b, ratio,
                        100 * share);
            std::fflush(stdout);
        }
    }
    std::printf("10,000 over 1,000: nested %.1fx, flat %.1fx\n", tenK[0] / oneK[0], tenK[1] / oneK[1]);
    std::printf("logging's share of a load (worst): %.0f%%\n", 100 * worstShare);

    worker.quit();
    worker.wait();
    ours.library->abort();
    delete ours.library;
    setAppHost(nullptr);
    delete ours.window; // and the logger with it
    std::printf("ratio: %.2f\n", worst);
    return 0;
}
