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
// it keeps at the end, as when that tab is opened), with verbose load
// logging at its default (on); the second figure is the same load with it
// off, and the logging's share is the difference.
// The floor does the load's own work plainly: the same file read by a bare
// QXmlStreamReader pass taking every element's attributes; one QGraphicsItem
// per instance element in a scene (children below their parent's item, at
// the stored position); per instance the messages the setup exchange sent
// between the two threads in a census load of the same layout (same kinds,
// same number, same data: the same setup item records, class ids, names and
// images), each posted on its own to a second thread or back, each answer
// sent once the other side's part of the exchange has arrived, as the
// program's handshake waits for it; and every line the program's logger
// wrote in the census load, written as the logger writes it: the file's line
// in one unbuffered write to a file, then the text to stderr; and the same
// log pane (a QPlainTextEdit out of sight that keeps as many lines) given
// the newest of those lines at the end, one block each.
// Checked: both sides made as many instances as the file holds, ours of the
// classes it names; ours wrote as many log lines in each default load as in
// the census (give or take 5), the floor as many to its file; the floor's messages arrived
// in the census's number, in both directions.
// The three sides take turns at going first; figures are the lower medians
// of the rounds (5 of the small layouts, 2 of the large ones). Between
// rounds the layout is taken down last instance first (not measured).
// Last line: the worst ratio of our default load over the floor.
// Usage: bench_window_load [rounds of the small layouts, default 5]
#include "BenchWindow.h"

#include "AppHost.h"
#include "Events.h"
#include "LibSetupItem.h"
#include "AppObject.h"
#include "LibObject.h"
#include "VX_Logger.h"
#include "ui_MainWindow.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTime>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <unordered_map>

using benchwindow::lowerMedian;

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

// ---- the census of the setup exchange --------------------------------------------------------

// What one message of the exchange carries, for the floor to carry the same.
struct Message
{
    enum Kind { Create, Created, Enum, Item, Refresh, Complete, Render, Rendered, Visibility };
    Kind kind = Create;
    LibSetupItem item;
    QString text;
    QString text2;
    QImage image;
    int n[6] = {0, 0, 0, 0, 0, 0};

    // The other side answers once this one has arrived.
    bool endsPart() const { return kind != Item && kind != Refresh; }
};

const char* kindName(int k)
{
    static const char* const names[] = {"create instance", "object created", "setup item enum", "setup item",
                                        "setup item refresh", "setup complete", "instance render", "instance rendered",
                                        "request visibility"};
    return names[k];
}

// Each instance's messages in one direction, in the order sent; keyed by instance id.
using Exchange = std::unordered_map<int, std::vector<Message>>;

// What one thread's halves of object pairs are handed, as Qt delivers it.
class Census
{
public:
    Exchange byInstance;
    std::map<QString, long> others; // messages of the load not for an instance, by type

    // Watches both threads from here on, until stopped.
    static void watch(Census* toApp, Census* toLib)
    {
        g_toApp.store(toApp);
        g_toLib.store(toLib);
        static const bool hooked = QInternal::registerCallback(QInternal::EventNotifyCallback, &Census::delivered);
        (void)hooked;
    }
    static void stop() { watch(nullptr, nullptr); }

private:
    void take(int id, const QEvent* m)
    {
        Message msg;
        const QEvent::Type t = m->type();
        if (t == EventCreateInstance::type()) {
            const auto* c = static_cast<const EventCreateInstance*>(m);
            msg.kind = Message::Create;
            msg.text = c->classId;
            msg.text2 = c->instanceName;
            msg.n[0] = c->instanceId;
            id = c->instanceId;
        } else if (t == EventObjectCreated::type()) {
            msg.kind = Message::Created;
            msg.n[0] = static_cast<const EventObjectCreated*>(m)->id;
        } else if (t == EventSetupItemEnum::type()) {
            msg.kind = Message::Enum;
        } else if (t == EventSetupItem::type()) {
            msg.kind = Message::Item;
            msg.item = static_cast<const EventSetupItem*>(m)->item;
        } else if (t == EventSetupItemRefresh::type()) {
            msg.kind = Message::Refresh;
            msg.item = static_cast<const EventSetupItemRefresh*>(m)->item;
        } else if (t == EventSetupComplete::type()) {
            msg.kind = Message::Complete;
            msg.n[0] = static_cast<const EventSetupComplete*>(m)->id;
        } else if (t == EventInstanceRender::type()) {
            // Asked for while the file is still read, once the plug-in side
            // exists and before its setup: the plug-in side drops it, and it
            // is no part of the exchange the floor makes.
            const std::vector<Message>& sent = byInstance[id];
            if (std::none_of(sent.begin(), sent.end(), [](const Message& x) { return x.kind == Message::Complete; })) {
                ++others[QStringLiteral("EventInstanceRender before the setup")];
                return;
            }
            const auto* r = static_cast<const EventInstanceRender*>(m);
            msg.kind = Message::Render;
            msg.n[0] = r->width;
            msg.n[1] = r->widthUnits;
            msg.n[2] = r->widthMod;
            msg.n[3] = r->height;
            msg.n[4] = r->heightUnits;
            msg.n[5] = r->heightMod;
        } else if (t == EventInstanceRendered::type()) {
            const auto* r = static_cast<const EventInstanceRendered*>(m);
            msg.kind = Message::Rendered;
            msg.image = r->image;
            msg.n[0] = r->pluginWidth;
            msg.n[1] = r->pluginHeight;
        } else if (t == EventRequestVisibility::type()) {
            const auto* r = static_cast<const EventRequestVisibility*>(m);
            msg.kind = Message::Visibility;
            msg.n[0] = r->id;
            msg.n[1] = r->visible;
        } else {
            ++others[EventBase::typeName(t)];
            return;
        }
        byInstance[id].push_back(std::move(msg));
    }

    // On the receiver's thread, for every event Qt delivers in the process.
    static bool delivered(void** data)
    {
        auto* receiver = static_cast<QObject*>(data[0]);
        const auto* e = static_cast<const QEvent*>(data[1]);
        if (!receiver || int(e->type()) < int(QEvent::User))
            return false;
        if (const auto* app = qobject_cast<const AppObject*>(receiver)) {
            if (Census* c = g_toApp.load())
                c->take(app->id, e);
        } else if (const auto* lib = qobject_cast<const LibObject*>(receiver)) {
            if (Census* c = g_toLib.load())
                c->take(lib->id, e);
        }
        return false;
    }

    static std::atomic<Census*> g_toApp;
    static std::atomic<Census*> g_toLib;
};

std::atomic<Census*> Census::g_toApp{nullptr};
std::atomic<Census*> Census::g_toLib{nullptr};

// One instance's exchange, cut into the parts each side sends before the
// other answers: part k of the GUI side, then part k of the plug-in side.
struct Script
{
    std::vector<std::vector<Message>> toLib;
    std::vector<std::vector<Message>> toApp;
    // The number of messages up to the end of each part.
    std::vector<size_t> toLibEnds;
    std::vector<size_t> toAppEnds;
};

std::vector<std::vector<Message>> parts(const std::vector<Message>& sent)
{
    std::vector<std::vector<Message>> out;
    std::vector<Message> part;
    for (const Message& m : sent) {
        part.push_back(m);
        if (m.endsPart()) {
            out.push_back(std::move(part));
            part.clear();
        }
    }
    if (!part.empty())
        out.push_back(std::move(part));
    return out;
}

// What a census load found: each instance's script in file order, the log's lines.
struct Recorded
{
    std::vector<Script> scripts;
    long toLib = 0;
    long toApp = 0;
    std::map<int, long> kinds[2]; // by kind, to the plug-in side and to the GUI side
    std::map<QString, long> others[2];
    std::vector<QByteArray> fileLines; // as the log file got them, each with its newline
    std::vector<QByteArray> texts;     // the text part of each, as the previous handler got it
};

// ---- the floor ------------------------------------------------------------------------------

const QEvent::Type kFloorMessage = QEvent::Type(QEvent::registerEventType());

class FloorMessage : public QEvent
{
public:
    FloorMessage(int instance, const Message& m)
        : QEvent(kFloorMessage), instance(instance), kind(m.kind), item(m.item), text(m.text), text2(m.text2),
          // A rendered image is a deep copy of what the plug-in drew.
          image(m.kind == Message::Rendered ? m.image.copy() : QImage())
    {
        std::copy(std::begin(m.n), std::end(m.n), std::begin(n));
    }
    int instance;
    int kind;
    LibSetupItem item;
    QString text;
    QString text2;
    QImage image;
    int n[6];
};

// Both sides of the floor: each keeps what it was sent (the records in a
// list per instance, the rest in its fields) and sends its next part once
// the other side's part has arrived.
class FloorSide : public QObject
{
public:
    bool lib = false;
    const std::vector<Script>* scripts = nullptr;
    FloorSide* peer = nullptr;
    std::vector<int> part;                       // per instance: the other side's parts arrived
    std::vector<size_t> got;                     // per instance: the other side's messages arrived
    std::vector<std::vector<LibSetupItem>> kept; // per instance: the records sent here
    std::vector<QImage> images;                  // per instance (GUI side)
    std::vector<QString> names;                  // per instance (plug-in side)
    long received = 0;
    int done = 0;

    void reset(size_t count)
    {
        part.assign(count, 0);
        got.assign(count, 0);
        kept.assign(count, {});
        images.assign(count, QImage());
        names.assign(count, QString());
        received = 0;
        done = 0;
    }

    // Posts part k of this side's messages for the instance, each on its own.
    void send(int instance, size_t k)
    {
        const Script& s = (*scripts)[size_t(instance)];
        const std::vector<std::vector<Message>>& mine = lib ? s.toApp : s.toLib;
        if (k >= mine.size())
            return;
        for (const Message& m : mine[k])
            QCoreApplication::postEvent(peer, new FloorMessage(instance, m));
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kFloorMessage)
            return QObject::event(e);
        auto* m = static_cast<FloorMessage*>(e);
        ++received;
        const size_t i = size_t(m->instance);
        ++got[i];
        switch (m->kind) {
        case Message::Item:
        case Message::Refresh:
            kept[i].push_back(m->item);
            break;
        case Message::Create:
            names[i] = m->text2;
            break;
        case Message::Rendered:
            images[i] = m->image;
            break;
        default:
            break;
        }
        const Script& s = (*scripts)[i];
        const std::vector<size_t>& ends = lib ? s.toLibEnds : s.toAppEnds;
        if (size_t(part[i]) >= ends.size() || got[i] < ends[size_t(part[i])])
            return true;
        const size_t k = size_t(part[i]++);
        // The plug-in side answers the GUI side's part k with its own part k;
        // the GUI side goes on with its part k + 1, or the instance is done.
        if (lib) {
            send(m->instance, k);
        } else if (k + 1 < s.toLib.size()) {
            send(m->instance, k + 1);
        } else {
            ++done;
        }
        return true;
    }
};

struct Floor
{
    FloorSide gui;
    FloorSide lib;
    QThread thread;
    QString logPath;
    // The log pane, out of sight as the window's is on its first tab: it
    // keeps as many lines, and is given the newest of them in one piece at
    // the end, one block each, as the window's pane is when it is looked at.
    QPlainTextEdit pane;
    int paneLimit = 1000;

    Floor()
    {
        gui.peer = &lib;
        lib.peer = &gui;
        lib.lib = true;
        lib.moveToThread(&thread);
        thread.start();
    }
    ~Floor()
    {
        thread.quit();
        thread.wait();
    }

    void layOutPane(const Recorded& rec)
    {
        pane.setMaximumBlockCount(paneLimit);
        const size_t from = rec.texts.size() > size_t(paneLimit) ? rec.texts.size() - size_t(paneLimit) : 0;
        const QString stamp = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
        QString joined;
        for (size_t i = from; i < rec.texts.size(); ++i)
            joined += QLatin1String("<div>") + stamp + QLatin1String(" <b>Debug</b> ")
                      + QString::fromUtf8(rec.texts[i]).toHtmlEscaped() + QLatin1String("</div>");
        if (!joined.isEmpty())
            pane.appendHtml(joined);
        if (!rec.texts.empty()
            && !pane.document()->lastBlock().text().simplified().endsWith(
                QString::fromUtf8(rec.texts.back()).simplified()))
            fail("the floor's log pane did not get the lines of the load");
    }

    // Returns the number of instance elements made into items, -1 on a read error.
    int load(const QString& path, QGraphicsScene& scene, const Recorded& rec)
    {
        const size_t count = rec.scripts.size();
        gui.scripts = lib.scripts = &rec.scripts;
        gui.reset(count);
        QMetaObject::invokeMethod(&lib, [this, count] { lib.reset(count); }, Qt::BlockingQueuedConnection);
        QFile log(logPath);
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return -1;
        size_t lineAt = 0;
        const auto writeLines = [&](size_t upTo) {
            for (; lineAt < upTo && lineAt < rec.fileLines.size(); ++lineAt) {
                log.write(rec.fileLines[lineAt]);
                const QByteArray& text = rec.texts[lineAt];
                std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
                std::fputc('\n', stderr);
                std::fflush(stderr);
            }
        };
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
                        if (size_t(made) >= count)
                            return -1;
                        gui.send(made, 0);
                        ++made;
                        // The log's lines spread over the load as the instances are made.
                        writeLines(rec.fileLines.size() * size_t(made) / count);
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
        writeLines(rec.fileLines.size());
        QElapsedTimer clock;
        clock.start();
        while (gui.done < made) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            if (clock.elapsed() > 120000)
                fail("the floor's exchange did not end");
        }
        layOutPane(rec);
        return made;
    }
};

// ---- our side -------------------------------------------------------------------------------

struct Ours
{
    MainWindow* window = nullptr;
    AppLibrary* library = nullptr;
    QString logFile;
    int loads = 0;

    AppInstanceTree* tree() const { return window->instanceTree(); }

    void drainLibrary() { benchwindow::drainLibrary(library, "bench_window_load"); }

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

    // A default load (verbose logging on) with both threads watched: the
    // messages of each instance in both directions, and the log's lines.
    Recorded census(const QString& folder, const QString& name, int count)
    {
        LibLibrary* lib = library->libThread() ? library->libThread()->libLibrary() : nullptr;
        if (!lib)
            fail("no library thread to watch");
        Census toApp;
        Census toLib;
        Census::watch(&toApp, &toLib);
        QFile logBefore(logFile);
        const qint64 offset = logBefore.open(QIODevice::ReadOnly) ? logBefore.size() : 0;
        logBefore.close();

        verboseLoadLogging = true;
        if (load(folder, name) != count)
            fail("the census load did not make every instance");

        Recorded rec;
        Exchange sentToLib;
        // Taken over on the library thread: what it wrote there is seen here after.
        QMetaObject::invokeMethod(
            lib,
            [&] {
                Census::stop();
                sentToLib = std::move(toLib.byInstance);
                rec.others[0] = toLib.others;
            },
            Qt::BlockingQueuedConnection);
        rec.others[1] = toApp.others;
        for (const AppInstance* inst : tree()->allInstances()) {
            Script s;
            s.toLib = parts(sentToLib[inst->id.toInt()]);
            s.toApp = parts(toApp.byInstance[inst->id.toInt()]);
            // What the plug-in side sends after the GUI side's last part
            // (a value it refreshes once its setup is done) goes with its answer to it.
            while (s.toApp.size() > s.toLib.size() && s.toApp.size() > 1) {
                std::vector<Message> extra = std::move(s.toApp.back());
                s.toApp.pop_back();
                for (Message& m : extra)
                    s.toApp.back().push_back(std::move(m));
            }
            if (s.toLib.empty() || s.toLib.size() != s.toApp.size()) {
                QByteArray seen;
                for (int side = 0; side < 2; ++side) {
                    seen += side == 0 ? "to the plug-in side:" : "; to the GUI side:";
                    for (const auto& part : side == 0 ? s.toLib : s.toApp) {
                        seen += " [";
                        for (const Message& m : part)
                            seen += QByteArray(kindName(m.kind)) + " ";
                        seen += "]";
                    }
                }
                std::printf("%s: %s\n", qPrintable(inst->classId), seen.constData());
                fail("an instance's exchange does not alternate between the sides");
            }
            for (int side = 0; side < 2; ++side) {
                std::vector<size_t>& ends = side == 0 ? s.toLibEnds : s.toAppEnds;
                size_t sum = 0;
                for (const auto& part : side == 0 ? s.toLib : s.toApp)
                    ends.push_back(sum += part.size());
            }
            for (int side = 0; side < 2; ++side) {
                for (const auto& part : side == 0 ? s.toLib : s.toApp) {
                    for (const Message& m : part)
                        ++rec.kinds[side][m.kind];
                    (side == 0 ? rec.toLib : rec.toApp) += long(part.size());
                }
            }
            rec.scripts.push_back(std::move(s));
        }

        // The lines of the load, the marker line of the wait excluded (the floor does not wait for a pane).
        QFile log(logFile);
        if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
            fail("cannot read the log file");
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line.contains("bench_window_load: load"))
                continue;
            rec.fileLines.push_back(line + '\n');
            // "stamp | type | text"
            const int first = line.indexOf(" | ");
            const int second = first < 0 ? -1 : line.indexOf(" | ", first + 3);
            rec.texts.push_back(second < 0 ? line : line.mid(second + 3));
        }
        clear();
        return rec;
    }
};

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
    // take it, not to this terminal; so do the floor's lines.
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

    Floor floor;
    floor.logPath = home.path() + QStringLiteral("/floor.log");
    floor.paneLimit = ours.window->form()->logView->maximumBlockCount();

    const QString folder = data + QStringLiteral("/layouts");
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
            const Recorded rec = ours.census(folder, name, count);
            if (int(rec.scripts.size()) != count)
                fail("the census did not see every instance");
            {
                QByteArray kinds;
                for (int side = 0; side < 2; ++side) {
                    kinds += side == 0 ? "to the plug-in side" : "; to the GUI side";
                    for (const auto& k : rec.kinds[side])
                        kinds += QByteArray(" ") + kindName(k.first) + " " + QByteArray::number(double(k.second) / count, 'g', 3);
                    for (const auto& o : rec.others[side])
                        kinds += " (not for an instance: " + o.first.toLatin1() + " " + QByteArray::number(qlonglong(o.second)) + ")";
                }
                std::printf("  (%s: %ld messages to the plug-in side, %ld back, %zu log lines; per instance: %s)\n",
                            qPrintable(name), rec.toLib, rec.toApp, rec.fileLines.size(), kinds.constData());
            }
            std::vector<double> loud, quiet, bare;
            const int rounds = count > 1000 ? std::max(1, (kRounds + 1) / 3) : kRounds;
            for (int round = 0; round < rounds; ++round) {
                for (int k = 0; k < 3; ++k) {
                    const int side = (round + k) % 3;
                    QElapsedTimer t;
                    if (side == 2) {
                        QGraphicsScene scene;
                        const qint64 linesBefore = benchwindow::fileLines(floor.logPath);
                        t.start();
                        const int made = floor.load(folder + QLatin1Char('/') + name, scene, rec);
                        bare.push_back(t.nsecsElapsed() / 1e6);
                        if (made != count || scene.items().size() != count + 1)
                            fail("the floor did not make every item");
                        if (floor.lib.received != rec.toLib || floor.gui.received != rec.toApp)
                            fail("the floor's messages did not all arrive");
                        if (benchwindow::fileLines(floor.logPath) - linesBefore != qint64(rec.fileLines.size()))
                            fail("the floor's log file did not get every line");
                        continue;
                    }
                    verboseLoadLogging = side == 0;
                    const qint64 before = benchwindow::fileLines(ours.logFile);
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
                    // Less the marker line of the wait.
                    const qint64 lines = benchwindow::fileLines(ours.logFile) - before - 1;
                    // A line or two of the load's neighbours (a library's state) may fall on either side.
                    if (side == 0 ? std::abs(lines - qint64(rec.fileLines.size())) > 5 : lines > 100) {
                        std::printf("%lld lines, %zu in the census\n", lines, rec.fileLines.size());
                        fail("the log file did not get the lines expected");
                    }
                    ours.clear();
                }
            }
            verboseLoadLogging = true;
            const double l = lowerMedian(loud), q = lowerMedian(quiet), b = lowerMedian(bare);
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

    ours.library->abort();
    delete ours.library;
    setAppHost(nullptr);
    delete ours.window; // and the logger with it
    std::printf("ratio: %.2f\n", worst);
    return 0;
}
