// The bare program bench/load_cost.sh weighs Vistrum's load against: Qt
// only, started the same way (its window shown), it does the work a load
// must do and nothing more. It reads the layout file with QXmlStreamReader
// into one record per instance, makes one tree item per instance in the
// view it shows, writes the load's log lines as the program's logger
// writes them (through a message handler to the previous handler and, one
// unbuffered write a line, to a file, with the logger's time stamps): the
// reading's three lines per instance, the plug-in's "Create instance" and
// each instance's setup exchange (one line per setup item, its end, its
// completion) with the setup item names given, and writes the file back
// through QSaveFile as a save does. The plug-in's side of the exchange runs
// on a thread of its own, as the plug-in's must: it makes one record per
// instance and logs its creation, answers the request for setup items with
// one message per item and one for the end, takes each item's value back
// and answers the setup's completion; each way the messages go through a
// locked queue whose thread is woken once per burst (BareInbox.h). Once a
// second the window's thread tells the plug-in's thread the tick, which
// hands every record its notification, as the running tick does. Then it
// prints how many items its view holds and waits to be ended.
// The plug-in's own setup, whose two lines the program's log has after
// every load, is named on the command line.
// Usage: load_cost_floor <layout.xml> <log file> <plug-in> [setup item name]...
#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "BareInbox.h"

namespace {

// ---- the log ------------------------------------------------------------------------------------

const QLoggingCategory& markup()
{
    static const QLoggingCategory category("vistrum.markup");
    return category;
}

QtMessageHandler previousHandler = nullptr;
// Both threads log, as the program's do.
QMutex logMutex;
QFile logFile;
qint64 stampTime = 0;
QByteArray stamp;
QByteArray line;

const char* typeTag(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:    return "D..";
    case QtWarningMsg:  return ".W.";
    case QtCriticalMsg: return "..E";
    case QtFatalMsg:    return "***";
    default:            return "???";
    }
}

void writeLine(QtMsgType type, const QString& text)
{
    QMutexLocker lock(&logMutex);
    const qint64 now = qint64(std::time(nullptr));
    if (now != stampTime || stamp.isEmpty()) {
        const std::time_t t = std::time_t(now);
        struct tm local;
        if (!localtime_r(&t, &local))
            return;
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d | ", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (n <= 0 || n >= int(sizeof buffer))
            return;
        stamp = QByteArray(buffer, n);
        stampTime = now;
    }
    line.resize(0);
    line += stamp;
    line += typeTag(type);
    line += " | ";
    line += text.toLocal8Bit();
    line += '\n';
    logFile.write(line);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (previousHandler)
        previousHandler(type, context, text);
    writeLine(type, text);
}

// A line of the load's own category, without a debug stream per line, as
// the program logs them.
void logLoad(const QString& text)
{
    qt_message_output(QtDebugMsg, QMessageLogContext(nullptr, 0, nullptr, markup().categoryName()), text);
}

QString numbered(qint64 lineNumber, const QString& text)
{
    return QLatin1Char('"') + QString::number(lineNumber).rightJustified(5, QLatin1Char('0')) + QLatin1Char(' ') + text
           + QLatin1Char('"');
}

// ---- the layout ---------------------------------------------------------------------------------

// A place (x, y: its alignments) or an extent (width, height: its
// modifier and units) taken from another instance.
struct Reference
{
    qint64 id = 0;
    int align = 0, refAlign = 0;
    double mod = 0;
    int units = 0;
};

struct Instance
{
    QString classId;
    QString name;
    qint64 id = 0;
    bool modifiable = false, selectable = false, alerts = false;
    double originX = 0, originY = 0, w = 0, h = 0, pluginW = 0, pluginH = 0, x = 0, y = 0, z = 0;
    Reference xRef, yRef, wRef, hRef;
    std::vector<Instance> children;
};

[[noreturn]] void fail(const QString& what)
{
    qCritical("load_cost_floor: %s", qPrintable(what));
    std::exit(1);
}

int toInt(const QXmlStreamAttributes& a, QLatin1String name)
{
    return a.value(name).toInt();
}

double toReal(const QXmlStreamAttributes& a, QLatin1String name)
{
    return a.value(name).toDouble();
}

qint64 toId(const QXmlStreamAttributes& a)
{
    return a.value(QLatin1String("id")).toLongLong(nullptr, 36);
}

// Reads the instance element the reader stands on, up to its end tag.
void readInstance(QXmlStreamReader& reader, Instance& inst, bool root)
{
    const qint64 startLine = reader.lineNumber();
    inst.classId = reader.attributes().value(QLatin1String("class")).toString();
    if (!root)
        logLoad(numbered(startLine, QStringLiteral("New instance of type %1").arg(inst.classId)));
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("instance"))
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringRef tag = reader.name();
        if (tag == QLatin1String("instance")) {
            inst.children.emplace_back();
            readInstance(reader, inst.children.back(), false);
            logLoad(numbered(reader.lineNumber(), QStringLiteral("Loaded %1").arg(inst.children.back().name)));
            continue;
        }
        const QXmlStreamAttributes a = reader.attributes();
        if (tag == QLatin1String("identity")) {
            inst.name = a.value(QLatin1String("name")).toString();
            inst.id = toId(a);
            logLoad(numbered(startLine, QStringLiteral("Loading %1").arg(inst.name)));
        } else if (tag == QLatin1String("state")) {
            inst.modifiable = toInt(a, QLatin1String("modifiable")) != 0;
            inst.selectable = toInt(a, QLatin1String("selectable")) != 0;
            inst.alerts = toInt(a, QLatin1String("alerts")) != 0;
        } else if (tag == QLatin1String("origin")) {
            inst.originX = toReal(a, QLatin1String("x"));
            inst.originY = toReal(a, QLatin1String("y"));
        } else if (tag == QLatin1String("size")) {
            inst.w = toReal(a, QLatin1String("w"));
            inst.h = toReal(a, QLatin1String("h"));
        } else if (tag == QLatin1String("plugin_size")) {
            inst.pluginW = toReal(a, QLatin1String("w"));
            inst.pluginH = toReal(a, QLatin1String("h"));
        } else if (tag == QLatin1String("pos")) {
            inst.x = toReal(a, QLatin1String("x"));
            inst.y = toReal(a, QLatin1String("y"));
            inst.z = toReal(a, QLatin1String("z"));
        } else if (tag == QLatin1String("x_ref") || tag == QLatin1String("y_ref")) {
            Reference& r = tag == QLatin1String("x_ref") ? inst.xRef : inst.yRef;
            r.id = toId(a);
            r.align = toInt(a, QLatin1String("align"));
            r.refAlign = toInt(a, QLatin1String("ref_align"));
        } else if (tag == QLatin1String("w_ref") || tag == QLatin1String("h_ref")) {
            Reference& r = tag == QLatin1String("w_ref") ? inst.wRef : inst.hRef;
            r.id = toId(a);
            r.mod = toReal(a, QLatin1String("mod"));
            r.units = toInt(a, QLatin1String("units"));
        } else {
            fail(QStringLiteral("line %1: no bare reading for <%2>").arg(reader.lineNumber()).arg(tag.toString()));
        }
    }
}

QString real(double v)
{
    return QString::number(v, 'g', 6);
}

void writeInstance(QXmlStreamWriter& w, const Instance& inst)
{
    w.writeStartElement(QStringLiteral("instance"));
    if (!inst.classId.isEmpty())
        w.writeAttribute(QStringLiteral("class"), inst.classId);
    w.writeEmptyElement(QStringLiteral("identity"));
    w.writeAttribute(QStringLiteral("name"), inst.name);
    w.writeAttribute(QStringLiteral("id"), QString::number(inst.id, 36));
    w.writeEmptyElement(QStringLiteral("state"));
    w.writeAttribute(QStringLiteral("modifiable"), QString::number(int(inst.modifiable)));
    w.writeAttribute(QStringLiteral("selectable"), QString::number(int(inst.selectable)));
    w.writeAttribute(QStringLiteral("alerts"), QString::number(int(inst.alerts)));
    w.writeEmptyElement(QStringLiteral("origin"));
    w.writeAttribute(QStringLiteral("x"), real(inst.originX));
    w.writeAttribute(QStringLiteral("y"), real(inst.originY));
    w.writeEmptyElement(QStringLiteral("size"));
    w.writeAttribute(QStringLiteral("w"), real(inst.w));
    w.writeAttribute(QStringLiteral("h"), real(inst.h));
    w.writeEmptyElement(QStringLiteral("plugin_size"));
    w.writeAttribute(QStringLiteral("w"), real(inst.pluginW));
    w.writeAttribute(QStringLiteral("h"), real(inst.pluginH));
    w.writeEmptyElement(QStringLiteral("pos"));
    w.writeAttribute(QStringLiteral("x"), real(inst.x));
    w.writeAttribute(QStringLiteral("y"), real(inst.y));
    w.writeAttribute(QStringLiteral("z"), real(inst.z));
    const auto place = [&w](const QString& tag, const Reference& r) {
        w.writeEmptyElement(tag);
        w.writeAttribute(QStringLiteral("id"), QString::number(r.id, 36));
        w.writeAttribute(QStringLiteral("align"), QString::number(r.align));
        w.writeAttribute(QStringLiteral("ref_align"), QString::number(r.refAlign));
    };
    const auto extent = [&w](const QString& tag, const Reference& r) {
        w.writeEmptyElement(tag);
        w.writeAttribute(QStringLiteral("id"), QString::number(r.id, 36));
        w.writeAttribute(QStringLiteral("mod"), real(r.mod));
        w.writeAttribute(QStringLiteral("units"), QString::number(r.units));
    };
    place(QStringLiteral("x_ref"), inst.xRef);
    place(QStringLiteral("y_ref"), inst.yRef);
    extent(QStringLiteral("w_ref"), inst.wRef);
    extent(QStringLiteral("h_ref"), inst.hRef);
    for (const Instance& child : inst.children)
        writeInstance(w, child);
    w.writeEndElement();
}

QTreeWidgetItem* makeItems(const Instance& inst)
{
    auto* item = new QTreeWidgetItem(QStringList(inst.name));
    QList<QTreeWidgetItem*> children;
    children.reserve(int(inst.children.size()));
    for (const Instance& child : inst.children)
        children.append(makeItems(child));
    item->addChildren(children);
    return item;
}

// ---- the setup exchange ------------------------------------------------------------------------

struct ToPlugin
{
    enum Kind { Create, Enumerate, Refresh, Complete, Tick } kind;
    int instance;
    int item;
    QVariant value;
    QString text;  // for a create: the line it logs
};

struct ToWindow
{
    enum Kind { Created, Item, EnumerationDone, Completed } kind;
    int instance;
    int item;
    QString name;
    QVariant value;
};

// The plug-in's thread: one record per instance, its setup items' values.
class PluginSide : public BareInbox<ToPlugin>
{
public:
    BareInbox<ToWindow>* window = nullptr;
    QStringList itemNames;

protected:
    void take(ToPlugin& m) override
    {
        switch (m.kind) {
        case ToPlugin::Create:
            logLoad(m.text);
            if (size_t(m.instance) >= records_.size())
                records_.resize(size_t(m.instance) + 1);
            records_[size_t(m.instance)].values = QVector<QVariant>(itemNames.size(), QVariant(0));
            window->put(ToWindow{ToWindow::Created, m.instance, 0, QString(), QVariant()});
            break;
        case ToPlugin::Enumerate: {
            const Record& r = records_[size_t(m.instance)];
            for (int i = 0; i < itemNames.size(); ++i)
                window->put(ToWindow{ToWindow::Item, m.instance, i, itemNames.at(i), r.values.at(i)});
            window->put(ToWindow{ToWindow::EnumerationDone, m.instance, 0, QString(), QVariant()});
            break;
        }
        case ToPlugin::Refresh:
            records_[size_t(m.instance)].values[m.item] = m.value;
            break;
        case ToPlugin::Complete:
            records_[size_t(m.instance)].done = true;
            window->put(ToWindow{ToWindow::Completed, m.instance, 0, QString(), QVariant()});
            break;
        case ToPlugin::Tick:
            for (Record& r : records_) {
                if (r.done)
                    notified_ = notify(r, m.item);
            }
            break;
        }
    }

private:
    struct Record
    {
        QVector<QVariant> values;
        bool done = false;
        int seconds = 0;
    };
    static int notify(Record& r, int seconds) { return r.seconds = seconds; }

    std::vector<Record> records_;
    volatile int notified_ = 0;
};

// The window's side of each instance's exchange, logged as the program logs it.
class WindowSide : public BareInbox<ToWindow>
{
public:
    PluginSide* plugin = nullptr;
    std::vector<const Instance*> instances;
    std::vector<QVector<QPair<QString, QVariant>>> items;
    int completed = 0;

    void start()
    {
        items.resize(instances.size());
        for (size_t i = 0; i < instances.size(); ++i) {
            const Instance& inst = *instances[i];
            plugin->put(ToPlugin{ToPlugin::Create, int(i), 0, QVariant(),
                                 QStringLiteral("1:%1 Create instance %2:%3 of type %4")
                                     .arg(inst.classId.section(QLatin1Char('/'), 0, 0), QString::number(int(i) + 2),
                                          inst.name, inst.classId)});
        }
    }

protected:
    void take(ToWindow& m) override
    {
        const QString& name = instances[size_t(m.instance)]->name;
        switch (m.kind) {
        case ToWindow::Created:
            plugin->put(ToPlugin{ToPlugin::Enumerate, m.instance, 0, QVariant(), QString()});
            break;
        case ToWindow::Item:
            logLoad(QStringLiteral("Loading %1 AppObject::eventSetupItem() for %2").arg(name, m.name));
            items[size_t(m.instance)].append(qMakePair(m.name, m.value));
            break;
        case ToWindow::EnumerationDone: {
            logLoad(QStringLiteral("Loading %1 Setup item enumeration complete").arg(name));
            const QVector<QPair<QString, QVariant>>& own = items[size_t(m.instance)];
            for (int i = 0; i < own.size(); ++i)
                plugin->put(ToPlugin{ToPlugin::Refresh, m.instance, i, own.at(i).second, QString()});
            plugin->put(ToPlugin{ToPlugin::Complete, m.instance, 0, QVariant(), QString()});
            break;
        }
        case ToWindow::Completed:
            logLoad(QStringLiteral("Loading %1 AppObject::eventSetupComplete()").arg(name));
            if (++completed == int(instances.size())) {
                std::printf("setups completed: %d\n", completed);
                std::fflush(stdout);
            }
            break;
        }
    }
};

void collect(const Instance& inst, std::vector<const Instance*>& out)
{
    for (const Instance& child : inst.children) {
        out.push_back(&child);
        collect(child, out);
    }
}

int itemsBelow(const QTreeWidgetItem* item)
{
    int n = 1;
    for (int i = 0; i < item->childCount(); ++i)
        n += itemsBelow(item->child(i));
    return n;
}

// The layout read, kept while the exchange goes on.
Instance root;

void load(QTreeWidget& view, WindowSide& window, const QString& path, const QString& library)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    qDebug() << "loading layout" << path;
    logLoad(QStringLiteral("Loading Starting"));
    QXmlStreamReader reader(&file);
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    if (reader.name() != QLatin1String("instance"))
        fail(QStringLiteral("%1 holds no layout").arg(path));
    readInstance(reader, root, true);
    if (reader.hasError())
        fail(QStringLiteral("%1 line %2: %3").arg(path).arg(reader.lineNumber()).arg(reader.errorString()));
    logLoad(numbered(reader.lineNumber(), QStringLiteral("XML parsing complete")));
    file.close();

    logLoad(QStringLiteral("Loading ID map"));
    logLoad(QStringLiteral("Loading Tree"));
    QTreeWidgetItem* top = makeItems(root);
    view.addTopLevelItem(top);
    top->setExpanded(true);
    collect(root, window.instances);
    window.start();
    logLoad(QStringLiteral("Loading References"));
    logLoad(QStringLiteral("Loading Complete"));

    logLoad(QStringLiteral("Loading %1 Setup item enumeration complete").arg(library));
    logLoad(QStringLiteral("Loading %1 AppObject::eventSetupComplete()").arg(library));

    qDebug() << "saving layout" << path;
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writeInstance(writer, root);
    writer.writeEndDocument();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));

    int items = 0;
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        items += itemsBelow(view.topLevelItem(i));
    std::printf("items in the view: %d\n", items);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <layout.xml> <log file> <plug-in> [setup item name]...\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    logFile.setFileName(QString::fromLocal8Bit(argv[2]));
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "cannot write the log %s\n", argv[2]);
        return 1;
    }
    const QString library = QString::fromLocal8Bit(argv[3]);
    QStringList setupItems;
    for (int i = 4; i < argc; ++i)
        setupItems << QString::fromLocal8Bit(argv[i]);
    previousHandler = qInstallMessageHandler(messageHandler);

    QThread pluginThread;
    auto* plugin = new PluginSide;
    plugin->itemNames = setupItems;
    WindowSide window;
    window.plugin = plugin;
    plugin->window = &window;
    plugin->moveToThread(&pluginThread);
    pluginThread.start();
    // The running tick's notification of every object.
    QTimer tick;
    int seconds = 0;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { plugin->put(ToPlugin{ToPlugin::Tick, 0, ++seconds, QVariant(), QString()}); });
    tick.start(1000);

    QTreeWidget view;
    view.setHeaderLabel(QStringLiteral("Instance"));
    view.resize(1003, 642);
    view.show();
    // Once the event loop runs, as the program's first pass loads its layout.
    QTimer::singleShot(0, &view, [&] { load(view, window, path, library); });
    const int r = app.exec();
    QMetaObject::invokeMethod(plugin, [plugin] { delete plugin; }, Qt::BlockingQueuedConnection);
    pluginThread.quit();
    pluginThread.wait();
    return r;
}
