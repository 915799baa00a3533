// A large layout opened through File > Open is read in steps of the event
// loop: the window goes on answering, the status bar shows how far the read
// is, and New, another Open or the end cancel the read, leaving nothing of it.
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>

#include "AppId.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLayoutRead.h"
#include "DialogCapture.h"
#include "LayoutRig.h"
#include "ui_MainWindow.h"

using namespace layoutrig;

namespace {

// Enough boxes that no machine reads them within one step.
constexpr int bigCount = 20000;

QByteArray logicBoxes(int count, const char* name = "Logic Box")
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"G19\" id=\"1\"/>\n";
    for (int i = 0; i < count; ++i)
        out += "<instance class=\"VX_Logic/LogicBox\"><identity name=\"" + QByteArray(name) + " ["
               + QByteArray::number(i + 1) + "]\" id=\"" + QByteArray::number(i + 2) + "\"/><pos x=\""
               + QByteArray::number(i % 300) + "\" y=\"0\" z=\"" + QByteArray::number(i)
               + "\"/><y_ref id=\"1\" align=\"0\" ref_align=\"0\"/></instance>\n";
    return out + "</instance>\n";
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the GUI thread's event loop shows while a read is under way: a timer
// of its own stamps each pass and notes the status bar.
class Watch : public QObject
{
public:
    explicit Watch(MainWindow* w) : window_(w)
    {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
    }
    qint64 longestGap = 0;
    int ticksWhileReading = 0;
    QList<int> progress; // each value the bar showed, in order
    bool messageShown = false;

private:
    void tick()
    {
        const qint64 now = clock_.elapsed();
        longestGap = qMax(longestGap, now - last_);
        last_ = now;
        if (!window_->isReadingLayout())
            return;
        ++ticksWhileReading;
        const QProgressBar* bar = window_->statusBar()->findChild<QProgressBar*>();
        if (bar && bar->isVisible() && (progress.isEmpty() || progress.last() != bar->value()))
            progress << bar->value();
        messageShown = messageShown || window_->statusBar()->currentMessage().startsWith(QLatin1String("Reading layout"));
    }

    MainWindow* window_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

} // namespace

class tst_layoutread : public QObject, private DialogCapture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowAnswersWhileReading();
    void readCancelled_data();
    void readCancelled();
    void damagedHalfway();
    void steppedReadMatchesWhole();

private:
    QString dataDir() const { return data->path() + QLatin1Char('/'); }
    // Opens path through File > Open; the read is under way afterwards.
    void open(const QString& path);
    // The instances left registered, once every message has been handled.
    int settledObjects();

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Rig> rig;
    QString big;
};

void tst_layoutread::init()
{
    data.reset(new QTemporaryDir);
    QSettings().clear();
    installDialogSeams();
    // The real Logic plug-in from the program folder, on its own thread.
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    rig->window->show();
    big = dataDir() + QStringLiteral("big/big.xml");
    QVERIFY(writeFile(big, logicBoxes(bigCount)));
}

void tst_layoutread::cleanup()
{
    rig.reset();
    removeDialogSeams();
}

void tst_layoutread::open(const QString& path)
{
    chosenFile = path;
    rig->window->form()->actionOpen->trigger();
}

int tst_layoutread::settledObjects()
{
    // What the plug-in's thread still had queued after a clear, and what it
    // answered, taken in.
    if (!rig->drainLibrary())
        return -1;
    return AppId::appObjectCount();
}

void tst_layoutread::windowAnswersWhileReading()
{
    MainWindow* w = rig->window.get();
    QSignalSpy changed(w, &MainWindow::layoutChanged);
    Watch watch(w);
    open(big);
    QVERIFY(w->isReadingLayout());
    QVERIFY(!w->form()->actionSave->isEnabled());
    QVERIFY(!w->form()->layoutTab->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isReadingLayout(), 300000);

    QVERIFY2(watch.ticksWhileReading > 1, qPrintable(QString::number(watch.ticksWhileReading)));
    QVERIFY(watch.messageShown);
    QVERIFY2(watch.progress.size() >= 2, qPrintable(QString::number(watch.progress.size())));
    QVERIFY(std::is_sorted(watch.progress.cbegin(), watch.progress.cend()));
    // How long a step holds the window is bench/window_road.sh's to measure.
    qDebug() << "longest gap of the window's timer while reading:" << watch.longestGap << "ms";

    QCOMPARE(rig->tree()->allInstances().size(), bigCount);
    QCOMPARE(rig->tree()->allInstances().last()->objectName(), QStringLiteral("Logic Box [%1]").arg(bigCount));
    QCOMPARE(changed.count(), 1);
    QVERIFY(boxes.isEmpty());
    QCOMPARE(w->windowTitle(), QStringLiteral("big[*] - Vistrum"));
    QCOMPARE(QSettings().value(QStringLiteral("layoutName")).toString(), QStringLiteral("big.xml"));
    QVERIFY(!w->statusBar()->isVisible());
    QVERIFY(w->form()->actionSave->isEnabled());
    QVERIFY(w->form()->layoutTab->isEnabled());
}

void tst_layoutread::readCancelled_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<int>("from"); // the progress the read has reached
    QTest::newRow("New while parsing") << "new" << 1;
    QTest::newRow("New after parsing") << "new" << 60;
    QTest::newRow("Open while parsing") << "open" << 1;
    QTest::newRow("the end after parsing") << "end" << 60;
}

void tst_layoutread::readCancelled()
{
    QFETCH(QString, by);
    QFETCH(int, from);
    MainWindow* w = rig->window.get();
    const int before = settledObjects();
    open(big);
    const QProgressBar* bar = w->statusBar()->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isReadingLayout() || bar->value() >= from, 300000);
    QVERIFY2(w->isReadingLayout(), "the read ended before it could be cancelled");

    const QString small = dataDir() + QStringLiteral("small/small.xml");
    if (by == QLatin1String("new")) {
        w->form()->actionNew->trigger();
        QCOMPARE(w->windowTitle(), QStringLiteral("<new layout>[*] - Vistrum"));
    } else if (by == QLatin1String("open")) {
        QVERIFY(writeFile(small, logicBoxes(3, "Small")));
        open(small);
        QTRY_VERIFY(!w->isReadingLayout());
    } else {
        // The end's clear, as the shut-down runs it.
        w->clearLayout();
    }
    QVERIFY(!w->isReadingLayout());
    QVERIFY(!w->statusBar()->isVisible());
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.value(0).text));

    if (by == QLatin1String("open")) {
        QStringList names;
        for (const AppInstance* inst : rig->tree()->allInstances())
            names << inst->objectName();
        QCOMPARE(names, (QStringList{"Small [1]", "Small [2]", "Small [3]"}));
        QCOMPARE(w->layoutName(), QStringLiteral("small.xml"));
        QCOMPARE(settledObjects(), before + 3);
    } else {
        QVERIFY(rig->tree()->isEmpty());
        QCOMPARE(settledObjects(), before);
    }
    // Nothing of the cancelled read is left to be saved as that file.
    QCOMPARE(readFile(big), logicBoxes(bigCount));
}

// A file that breaks off well into the read: the failure is said, the
// layout left empty with nothing of it registered, the file untouched and
// nothing remembered.
void tst_layoutread::damagedHalfway()
{
    MainWindow* w = rig->window.get();
    const int before = settledObjects();
    const QByteArray whole = logicBoxes(bigCount);
    const QByteArray damaged = whole.left(whole.size() / 2);
    QVERIFY(writeFile(big, damaged));
    open(big);
    QVERIFY(w->isReadingLayout());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isReadingLayout(), 300000);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.startsWith(QStringLiteral("Failed to load layout '%1'\n").arg(big)),
             qPrintable(boxes.first().text));
    QVERIFY2(boxes.first().text.contains(QLatin1String("Premature end of document")), qPrintable(boxes.first().text));
    QVERIFY(rig->tree()->isEmpty());
    QCOMPARE(settledObjects(), before);
    QCOMPARE(w->windowTitle(), QStringLiteral("unnamed[*] - Vistrum"));
    QVERIFY(!QSettings().contains(QStringLiteral("layoutName")));
    QCOMPARE(readFile(big), damaged);
    QVERIFY(!w->statusBar()->isVisible());
}

// A read stopped after every few tokens and instances gives the tree a
// whole read gives: nesting, repeated and reversed z values, references
// across branches, setup items.
void tst_layoutread::steppedReadMatchesWhole()
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance><identity name=\"G19\" id=\"1\"/>\n";
    int id = 2;
    for (int a = 0; a < 40; ++a) {
        const int top = id++;
        text += "<instance class=\"Some/Thing\"><identity name=\"Top " + QByteArray::number(a) + "\" id=\""
                + QByteArray::number(top) + "\"/><pos x=\"" + QByteArray::number(a) + "\" y=\"2\" z=\""
                + QByteArray::number(40 - a / 2) + "\"/><x_ref id=\"" + QByteArray::number(a ? top - 4 : 0)
                + "\" align=\"1\" ref_align=\"2\"/><w_ref id=\"" + QByteArray::number(top + 1)
                + "\" mod=\"1.5\" units=\"1\"/>"
                  "<setupitem><identity name=\"Note\" type=\"8\"/><value type=\"QString\">n"
                + QByteArray::number(a) + "</value></setupitem>\n";
        for (int b = 0; b < 3; ++b) {
            const int kid = id;
            id += 2;
            text += "<instance class=\"Other/Kind\"><identity name=\"Kid " + QByteArray::number(a) + "."
                    + QByteArray::number(b) + "\" id=\"" + QByteArray::number(kid) + "\"/><pos x=\"1\" y=\""
                    + QByteArray::number(b) + "\" z=\"" + QByteArray::number(b % 2) + "\"/><y_ref id=\""
                    + QByteArray::number(top) + "\" align=\"2\" ref_align=\"0\"/>"
                    "<instance class=\"Some/Thing\"><identity name=\"Leaf\" id=\"" + QByteArray::number(kid + 1)
                    + "\"/></instance></instance>\n";
        }
        text += "</instance>\n";
    }
    text += "</instance>\n";

    const auto saved = [this] {
        QByteArray out;
        QXmlStreamWriter writer(&out);
        rig->tree()->save(writer);
        return out;
    };
    const auto read = [this, &text](bool stepped) {
        rig->window->clearLayout();
        QXmlStreamReader reader(text);
        AppLayoutRead job(rig->tree(), &reader);
        int steps = 0;
        while (stepped && job.step(std::chrono::milliseconds(0)) == AppLayoutRead::Status::Reading)
            ++steps;
        return job.run() == AppLayoutRead::Status::Done ? steps : -1;
    };
    QCOMPARE(read(false), 0);
    const QByteArray whole = saved();
    QCOMPARE(rig->tree()->allInstances().size(), 40 * 7);
    const int steps = read(true);
    QVERIFY2(steps > 10, qPrintable(QString::number(steps)));
    QCOMPARE(saved(), whole);
}

QTEST_MAIN(tst_layoutread)
#include "tst_layoutread.moc"
