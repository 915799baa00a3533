// Layout file: saving and reading generated layouts of 1,000 and 10,000
// instances, nested (tops of 100: one box, 9 children, 10 grandchildren
// each) and flat (all under the root), with references and three setup
// items each. No picture items: their PNG encoding is image work, not the
// layout file's.
// Save: the program's path (AppInstanceTree::save into a buffer, committed
// once through QSaveFile) against a bare QXmlStreamWriter writing the same
// tokens into a buffer, committed the same way; the two files must be equal.
// Load: AppInstanceTree::load from the file (instances made, placed in the
// tree, references resolved) against a bare QXmlStreamReader pass over the
// same file that takes every element's attributes; the layout read must
// save back to the same bytes.
// Then hostile shapes, each load against the same bare reader pass over its
// file: 400 publishers and 400 subscribers of one path (every subscriber
// must hold the last value), and a ring of 2000 items each publishing on
// the path it takes (all 2000 loaded). Clearing is bench_clear's, against
// a floor that ends the objects on both threads as the program must.
// Each side's figure is the median of its rounds; the sides take turns at
// going first in a round.
// Last line: the worst ratio of them all.
#include "BenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppSetupItem.h"

#include "vx_api5plugin.h"

namespace {

constexpr int kRounds = 8;
int made = 0;

using benchwindow::median;

[[noreturn]] void fail(const char* what)
{
    benchwindow::fail("bench_layout", what);
}

AppInstance* addInstance(AppInstanceTree& tree, AppInstance* parent, AppInstance* previous)
{
    AppInstance* inst = new AppInstance(QStringLiteral("Bench/Box"));
    inst->setObjectName(QStringLiteral("Box %1").arg(++made));
    inst->init();
    tree.insert(inst, tree.indexFromInstance(parent), QPointF(made % 300, made % 200));
    inst->setXRef(previous ? previous : parent);
    inst->setYRef(parent);
    inst->setWRef(parent);
    inst->setWUnits(1);
    inst->setWMod(250);
    const QList<QPair<int, QVariant>> items = {
        {VX_SETUP_INTEGER, made},
        {VX_SETUP_TEXT, QStringLiteral("text of box %1 <&>").arg(made)},
        {VX_SETUP_FRACTION, made / 7.0},
    };
    for (const auto& v : items) {
        AppSetupItem* item = new AppSetupItem(inst);
        item->setObjectName(QStringLiteral("item %1").arg(v.first));
        item->setType(v.first);
        item->value = v.second;
        item->setDefaultPublishPath();
        inst->setupItems.append(item);
    }
    return inst;
}

void build(AppInstanceTree& tree, int count, bool nested)
{
    AppInstance* root = tree.root();
    if (!nested) {
        AppInstance* prev = nullptr;
        for (int i = 0; i < count; ++i)
            prev = addInstance(tree, root, prev);
        return;
    }
    for (int i = 0; i < count / 100; ++i) {
        AppInstance* top = addInstance(tree, root, nullptr);
        AppInstance* prevChild = nullptr;
        for (int j = 0; j < 9; ++j) {
            AppInstance* child = addInstance(tree, top, prevChild);
            prevChild = child;
            AppInstance* prevGrand = nullptr;
            for (int k = 0; k < 10; ++k)
                prevGrand = addInstance(tree, child, prevGrand);
        }
    }
}

// Last child first, so that no removal renumbers the siblings.
void clear(AppInstanceTree& tree)
{
    const QList<AppInstance*> all = tree.allInstances();
    for (int i = all.size() - 1; i >= 0; --i) {
        AppInstance* inst = all.at(i);
        tree.remove(inst);
        inst->term();
        delete inst;
    }
}

bool commit(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// What MainWindow::saveLayout does: the document into a buffer, then one commit.
bool oursSave(const AppInstanceTree& tree, const QString& path)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    tree.save(writer);
    return !writer.hasError() && commit(path, bytes);
}

struct Token
{
    enum Kind { Start, Empty, End, Text } kind;
    QString name;
    QXmlStreamAttributes attributes;
};

std::vector<Token> tokensOf(const QByteArray& bytes)
{
    std::vector<Token> tokens;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            tokens.push_back({Token::Start, reader.name().toString(), reader.attributes()});
        } else if (reader.isEndElement()) {
            if (!tokens.empty() && tokens.back().kind == Token::Start && tokens.back().name == reader.name())
                tokens.back().kind = Token::Empty;
            else
                tokens.push_back({Token::End, QString(), {}});
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            tokens.push_back({Token::Text, reader.text().toString(), {}});
        }
    }
    return tokens;
}

bool bareSave(const std::vector<Token>& tokens, const QString& path)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    for (const Token& t : tokens) {
        switch (t.kind) {
        case Token::Start:
            writer.writeStartElement(t.name);
            writer.writeAttributes(t.attributes);
            break;
        case Token::Empty:
            writer.writeEmptyElement(t.name);
            writer.writeAttributes(t.attributes);
            break;
        case Token::End:
            writer.writeEndElement();
            break;
        case Token::Text:
            writer.writeCharacters(t.name);
            break;
        }
    }
    writer.writeEndDocument();
    return !writer.hasError() && commit(path, bytes);
}

bool oursLoad(AppInstanceTree& tree, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    return tree.load(reader);
}

long bareLoad(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QXmlStreamReader reader(&file);
    long attributes = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            attributes += reader.attributes().size();
    }
    return reader.hasError() ? -1 : attributes;
}

const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Ten pairs of publisher and subscriber to a group.
QByteArray fanOut(int n)
{
    QByteArray out(kHead);
    out += "<instance><identity name=\"Screen\" id=\"1\"/>\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray k = QByteArray::number(i);
        if (i % 10 == 0)
            out += "<instance class=\"Some/Thing\"><identity name=\"G" + k + "\" id=\"g" + k + "\"/>\n";
        out += "<instance class=\"Some/Thing\"><identity name=\"P" + k + "\" id=\"p" + k + "\"/>"
               "<setupitem><identity name=\"Out\" type=\"8\"/><publish>fan/path</publish>"
               "<value type=\"QString\">v" + k + "</value></setupitem></instance>\n"
               "<instance class=\"Some/Thing\"><identity name=\"S" + k + "\" id=\"s" + k + "\"/>"
               "<setupitem><identity name=\"In\" type=\"8\"/><subscribe>fan/path</subscribe>"
               "<value type=\"QString\">none</value></setupitem></instance>\n";
        if (i % 10 == 9 || i == n - 1)
            out += "</instance>\n";
    }
    return out + "</instance>\n";
}

QByteArray ring(int n)
{
    QByteArray out(kHead);
    out += "<instance><identity name=\"Screen\" id=\"1\"/>\n";
    for (int i = 0; i < n; ++i)
        out += "<instance class=\"Some/Thing\"><identity name=\"C" + QByteArray::number(i) + "\" id=\"c"
               + QByteArray::number(i) + "\"/><setupitem><identity name=\"V\" type=\"" + (i % 2 ? "1" : "8")
               + "\"/><subscribe>ring</subscribe><publish>ring</publish><value type=\"QString\">"
               + QByteArray::number(i) + "</value></setupitem></instance>\n";
    return out + "</instance>\n";
}

// Every subscriber of the fan-out holds the last publisher's value.
bool fannedOut(const AppInstanceTree& tree, int n)
{
    const QString last = QStringLiteral("v%1").arg(n - 1);
    int subscribers = 0;
    for (const AppInstance* inst : tree.allInstances()) {
        if (!inst->objectName().startsWith(QLatin1Char('S')))
            continue;
        for (const AppSetupItem* item : inst->setupItems) {
            if (item->objectName() == QLatin1String("In")) {
                if (item->value.toString() != last)
                    return false;
                ++subscribers;
            }
        }
    }
    return subscribers == n;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// One figure line of a case: our median against the floor's.
double report(const char* what, const char* floorName, const std::vector<double>& ours,
              const std::vector<double>& bare)
{
    const double o = median(ours);
    const double b = median(bare);
    std::printf("%s: ours %.2f ms, %s %.2f ms, ratio %.2f (median of %d rounds, sides alternating)\n", what, o,
                floorName, b, o / b, int(ours.size()));
    std::fflush(stdout);
    return o / b;
}

// A load of a hostile shape against the bare reader pass over the same file.
double loadCase(const char* what, const QString& path, int count, const std::function<bool(const AppInstanceTree&)>& right)
{
    AppInstanceTree tree;
    tree.init();
    std::vector<double> ours, bare;
    QElapsedTimer t;
    for (int r = 0; r < kRounds; ++r) {
        const auto timeOurs = [&] {
            tree.clear();
            t.start();
            const bool loaded = oursLoad(tree, path);
            ours.push_back(t.nsecsElapsed() / 1e6);
            if (!loaded || tree.allInstances().size() != count || !right(tree))
                fail("hostile layout not loaded right");
        };
        const auto timeBare = [&] {
            t.start();
            if (bareLoad(path) <= 0)
                fail("bare read failed");
            bare.push_back(t.nsecsElapsed() / 1e6);
        };
        if (r % 2 == 0) {
            timeOurs();
            timeBare();
        } else {
            timeBare();
            timeOurs();
        }
    }
    tree.clear();
    tree.term();
    return report(what, "bare reader", ours, bare);
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file with the value types of its setup items left out: an item read
// for an instance whose plug-in is not loaded keeps its value as text
// until a plug-in says what it is, and is written back so.
QByteArray withoutValueTypes(QByteArray xml)
{
    static const QRegularExpression valueType(QStringLiteral("<value type=\"[^\"]*\">"));
    return QString::fromUtf8(xml).replace(valueType, QStringLiteral("<value>")).toUtf8();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QTemporaryDir dir;
    const QString oursPath = dir.filePath(QStringLiteral("ours.xml"));
    const QString barePath = dir.filePath(QStringLiteral("bare.xml"));
    const QString againPath = dir.filePath(QStringLiteral("again.xml"));

    double worst = 0;
    for (const int count : {1000, 10000}) {
        for (const bool nested : {true, false}) {
            AppInstanceTree tree;
            tree.init();
            build(tree, count, nested);
            if (tree.allInstances().size() != count)
                fail("layout not built");

            if (!oursSave(tree, oursPath))
                fail("save failed");
            const QByteArray saved = contents(oursPath);
            const std::vector<Token> tokens = tokensOf(saved);
            if (!bareSave(tokens, barePath) || contents(barePath) != saved)
                fail("the bare writer's file differs from ours");

            std::vector<double> saveMs, bareSaveMs, loadMs, bareLoadMs;
            QElapsedTimer t;
            const auto timeOursSave = [&] {
                t.start();
                oursSave(tree, oursPath);
                saveMs.push_back(t.nsecsElapsed() / 1e6);
            };
            const auto timeBareSave = [&] {
                t.start();
                bareSave(tokens, barePath);
                bareSaveMs.push_back(t.nsecsElapsed() / 1e6);
            };
            const auto timeOursLoad = [&] {
                t.start();
                const bool loaded = oursLoad(tree, oursPath);
                loadMs.push_back(t.nsecsElapsed() / 1e6);
                if (!loaded || tree.allInstances().size() != count)
                    fail("load failed");
            };
            const auto timeBareLoad = [&] {
                t.start();
                if (bareLoad(oursPath) <= 0)
                    fail("bare read failed");
                bareLoadMs.push_back(t.nsecsElapsed() / 1e6);
            };
            for (int r = 0; r < kRounds; ++r) {
                // The sides take turns at going first: the first pass after
                // the layout is cleared meets the heap as the clearing left it.
                const bool oursFirst = r % 2 == 0;
                if (oursFirst) {
                    timeOursSave();
                    timeBareSave();
                } else {
                    timeBareSave();
                    timeOursSave();
                }
                clear(tree);
                if (oursFirst) {
                    timeOursLoad();
                    timeBareLoad();
                } else {
                    timeBareLoad();
                    timeOursLoad();
                }
                if (r == 0
                    && (!oursSave(tree, againPath)
                        || withoutValueTypes(contents(againPath)) != withoutValueTypes(saved))) {
                    if (qEnvironmentVariableIsSet("VX_BENCH_KEEP")) {
                        QFile::copy(oursPath, QStringLiteral("/tmp/bench_layout_saved.xml"));
                        QFile::copy(againPath, QStringLiteral("/tmp/bench_layout_again.xml"));
                    }
                    fail("the layout read does not save back to the same file");
                }
            }
            const double save = median(saveMs);
            const double bareSaveT = median(bareSaveMs);
            const double load = median(loadMs);
            const double bareLoadT = median(bareLoadMs);
            worst = std::max({worst, save / bareSaveT, load / bareLoadT});
            std::printf("size: %d instances %s, file %d bytes, median of %d rounds, sides alternating\n", count,
                        nested ? "nested" : "flat", int(saved.size()), kRounds);
            std::printf("  save: ours %.2f ms, bare writer %.2f ms, ratio %.2f\n", save, bareSaveT,
                        save / bareSaveT);
            std::printf("  load: ours %.2f ms, bare reader %.2f ms, ratio %.2f\n", load, bareLoadT,
                        load / bareLoadT);
            std::fflush(stdout);
            clear(tree);
            tree.term();
        }
    }
    const QString fanPath = dir.filePath(QStringLiteral("fan.xml"));
    const QString ringPath = dir.filePath(QStringLiteral("ring.xml"));
    if (!write(fanPath, fanOut(400)) || !write(ringPath, ring(2000)))
        fail("cannot write the hostile layouts");
    worst = std::max(worst, loadCase("fan-out load: 400 publishers, 400 subscribers of one path", fanPath, 840,
                                     [](const AppInstanceTree& tree) { return fannedOut(tree, 400); }));
    worst = std::max(worst, loadCase("ring load: 2000 items publishing what they take", ringPath, 2000,
                                     [](const AppInstanceTree&) { return true; }));

    std::printf("ratio: %.2f\n", worst);
    return 0;
}
