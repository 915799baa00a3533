// A layout that fails to load is never the target of a later Save: the
// window is left unnamed, Save asks for a name, and the failure names the
// file the user gave and the reader's error with its line.
#include <QSignalSpy>
#include <QtTest>

#include "DialogCapture.h"
#include "LayoutRig.h"

using namespace layoutrig;

namespace {

// A root named Screen with id 1, then six children with ids 2 to 7. For i = 5 that is "Item 5", id
// 7, x 50 and z 5. The root is not among allInstances(), so a good load counts 6. The whole text
// is 774 bytes, and the cuts made by the tests depend on that length.
QByteArray goodLayout()
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n"
                      "  <identity name=\"Screen\" id=\"1\"/>\n";
    for (int i = 0; i < 6; ++i)
        text += "  <instance class=\"Some/Thing\">\n    <identity name=\"Item " + QByteArray::number(i)
                + "\" id=\"" + QByteArray::number(i + 2) + "\"/>\n    <pos x=\"" + QByteArray::number(i * 10)
                + "\" y=\"4\" z=\"" + QByteArray::number(i) + "\"/>\n  </instance>\n";
    return text + "</instance>\n";
}

// Creates the folder above the file first, since QFile does not. A failed mkpath shows up as a
// failed open. The file is closed when f goes out of scope, so the bytes are there for the window
// to read once this has returned.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a comparison with the non-empty bytes a test
// wrote also fails when the file is gone.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_failedload : public QObject, private DialogCapture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void failedLoadIsNotOverwritten_data();
    void failedLoadIsNotOverwritten();
    void saveAfterFailureTakesTheNewName();
    void fallbackNamesTheGivenPath();

private:
    QString dataDir() const { return data->path() + QLatin1Char('/'); }

    // Members are destroyed in reverse order, so the rig with its window goes before the folders
    // it works in.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<QTemporaryDir> plugins;
    std::unique_ptr<Rig> rig;
};

void tst_failedload::init()
{
    data.reset(new QTemporaryDir);
    plugins.reset(new QTemporaryDir);
    // Settings outlive a window. A layoutName left by an earlier test would spoil the check that a
    // failed load stores none.
    QSettings().clear();
    installDialogSeams();
    rig.reset(new Rig(data->path(), plugins->path()));
}

void tst_failedload::cleanup()
{
    rig.reset();
    removeDialogSeams();
}

void tst_failedload::failedLoadIsNotOverwritten_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::addColumn<QString>("reason");
    const QByteArray good = goodLayout();
    // 774 * 2 / 3 = 516 bytes, which ends inside the fourth child's pos element. The reader has
    // met three whole instances by then, and the test wants an empty tree all the same.
    QTest::newRow("cut short") << good.left(good.size() * 2 / 3) << QStringLiteral("Premature end of document");
    QTest::newRow("not XML") << QByteArray("PK\x03\x04 this is no layout\n") << QStringLiteral("line 1:");
    QTest::newRow("other root element") << QByteArray("<?xml version=\"1.0\"?>\n<layout/>\n")
                                        << QStringLiteral("line 2: expected an instance");
}

void tst_failedload::failedLoadIsNotOverwritten()
{
    QFETCH(QByteArray, damaged);
    QFETCH(QString, reason);
    // A good load comes first, so that the window has a name and a path that a later Save could
    // wrongly go back to.
    MainWindow* w = rig->window.get();
    const QString path = dataDir() + QStringLiteral("mine/shared.xml");
    QVERIFY(writeFile(path, goodLayout()));
    w->openLayout(path);
    QCOMPARE(rig->tree()->allInstances().size(), 6);
    QVERIFY(boxes.isEmpty());

    // The file is damaged behind the program's back, then reloaded.
    QVERIFY(writeFile(path, damaged));
    QVERIFY(!w->loadLayout());
    QCOMPARE(boxes.size(), 1);
    const QString text = boxes.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("Failed to load layout '%1'\n").arg(path)), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY(rig->tree()->isEmpty());
    QCOMPARE(w->windowTitle(), QStringLiteral("unnamed[*] - Vistrum"));

    // Save asks for a name; cancelled, nothing is written anywhere.
    boxes.clear();
    w->setWindowModified(true);
    w->on_actionSave_triggered();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(readFile(path), damaged);
    // The save question does not write over it either.
    answers << QMessageBox::Save;
    // True means that the command which asked must stop. Save was chosen, but chosenFile is empty,
    // so the name dialog counts as cancelled and nothing was saved.
    QVERIFY(w->promptSave()); // no name given: the command is not carried out
    QCOMPARE(dialogs.size(), 2);
    QCOMPARE(readFile(path), damaged);
    QCOMPARE(QDir(dataDir() + QStringLiteral("mine")).entryList(QDir::Files), QStringList{QStringLiteral("shared.xml")});
}

void tst_failedload::saveAfterFailureTakesTheNewName()
{
    MainWindow* w = rig->window.get();
    const QString path = dataDir() + QStringLiteral("mine/broken.xml");
    // The first 200 bytes hold the root's start and the first child whole (197 bytes) and only the
    // opening of the second, so the reader fails after it has already seen an instance.
    QVERIFY(writeFile(path, goodLayout().left(200)));
    w->openLayout(path);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!QSettings().contains(QStringLiteral("layoutName")));
    rig->add(rig->root(), QStringLiteral("New/One"));
    // Given without a suffix: the file expected below is fresh.xml. The new instance's class in it
    // shows that the window's present content was written.
    chosenFile = dataDir() + QStringLiteral("mine/fresh");
    w->on_actionSave_triggered();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(readFile(path), goodLayout().left(200));
    QVERIFY(readFile(dataDir() + QStringLiteral("mine/fresh.xml")).contains("class=\"New/One\""));
    QCOMPARE(w->layoutName(), QStringLiteral("fresh.xml"));
    QCOMPARE(w->windowTitle(), QStringLiteral("fresh[*] - Vistrum"));
}

void tst_failedload::fallbackNamesTheGivenPath()
{
    MainWindow* w = rig->window.get();
    // Missing where the user put it, broken in the data folder's layouts.
    QVERIFY(writeFile(dataDir() + QStringLiteral("layouts/gone.xml"), "<instance><identity"));
    const QString given = dataDir() + QStringLiteral("elsewhere/gone.xml");
    QDir().mkpath(dataDir() + QStringLiteral("elsewhere"));
    w->setLayoutPath(dataDir() + QStringLiteral("elsewhere"));
    w->setLayoutName(QStringLiteral("gone.xml"));
    QVERIFY(!w->loadLayout());
    QCOMPARE(boxes.size(), 1);
    const QString text = boxes.first().text;
    QVERIFY2(text.contains(given), qPrintable(text));
    QVERIFY2(text.contains(dataDir() + QStringLiteral("layouts/gone.xml")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("line 1:")), qPrintable(text));
}

QTEST_MAIN(tst_failedload)
#include "tst_failedload.moc"
