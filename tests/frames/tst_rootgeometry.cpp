/*
 * Checks the sizes that a root and its child take when a layout is loaded with no device, with the
 * 320x240 one or with the 160x43 one current. The helpers build the layout text around a chosen
 * root geometry, save it to a numbered file, let the window load it and hand back both sizes;
 * another helper makes a device current through its row in the output device list. One window,
 * brought to its running state at the start, serves all the tests, along with the probe and the
 * recorded message boxes. Qt Test runs the slots in declared order, and the test without a device
 * must stay first, since the data-driven one announces both devices and leaves them there.
 */
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "vx_frametest_probe.h"

// The root of every layout the window loads stands for the current output
// device's screen, whatever the file says of it; a main window runs on the
// recording device plug-in, whose two devices are 320x240 and 160x43.
class tst_RootGeometry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutDeviceTheDefaultScreen();
    void loadTakesTheDevice_data();
    void loadTakesTheDevice();

private:
    // Loads the layout text through the window; the root's and the child's sizes.
    bool open(const QByteArray& text, QSizeF& root, QSizeF& child);
    void choose(const QString& devid);

    QTemporaryDir pluginDir;
    QTemporaryDir dataDir;
    std::unique_ptr<QLibrary> hold;
    // Points into the plug-in's loaded image and is not owned here; hold is never unloaded, which
    // keeps the image in place.
    vxframe_probe_t* probe = nullptr;
    std::unique_ptr<MainWindow> window;
    // Message boxes since start-up, as "title|text". Nothing empties the list between loads, so
    // one message fails that load and the later ones too.
    QStringList boxes;
    int files = 0;
};

namespace {

// A layout as the window writes it, with a child half the root wide and as
// high, aligned to the root's right edge; rootGeometry holds the root's size
// and reference elements.
QByteArray layout(const QString& rootGeometry)
{
    // The child's stored size, 80x43, fits only a 160x43 root. On a 320x240 root the tests expect
    // 160x240, which can come only from its width and height references to id 1, the root.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<instance>\n"
                          " <identity name=\"Screen\" id=\"1\"/>\n"
                          " <state modifiable=\"0\" selectable=\"0\" alerts=\"1\"/>\n"
                          " <origin x=\"0\" y=\"0\"/>\n"
                          "%1"
                          " <pos x=\"0\" y=\"0\" z=\"0\"/>\n"
                          " <instance class=\"Elsewhere/Block\">\n"
                          "  <identity name=\"Half\" id=\"2\"/>\n"
                          "  <state modifiable=\"1\" selectable=\"1\" alerts=\"1\"/>\n"
                          "  <size w=\"80\" h=\"43\"/>\n"
                          "  <pos x=\"80\" y=\"0\" z=\"0\"/>\n"
                          "  <x_ref id=\"1\" align=\"2\" ref_align=\"2\"/>\n"
                          "  <y_ref id=\"1\" align=\"0\" ref_align=\"0\"/>\n"
                          "  <w_ref id=\"1\" mod=\"500\" units=\"1\"/>\n"
                          "  <h_ref id=\"1\" mod=\"0\" units=\"0\"/>\n"
                          " </instance>\n"
                          "</instance>\n")
        .arg(rootGeometry)
        .toUtf8();
}

QString plainRoot(int w, int h)
{
    return QStringLiteral(" <size w=\"%1\" h=\"%2\"/>\n"
                          " <x_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
                          " <y_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
                          " <w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
                          " <h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n")
        .arg(w)
        .arg(h);
}

} // namespace

void tst_RootGeometry::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // The two names above select the settings store, so they come first; clearing it keeps values
    // of an earlier run out of this one.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);

    const QString file = pluginDir.filePath(QStringLiteral("VX_FrameTest.so"));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/frames/VX_FrameTest.so"), file));
    QSettings().setValue(QStringLiteral("plugins/VX_FrameTest/enabled"), true);
    // The same loaded image as the library thread's, so the knobs reach it.
    hold.reset(new QLibrary(file));
    QVERIFY2(hold->load(), qPrintable(hold->errorString()));
    auto fn = reinterpret_cast<vxframe_probe_fn>(hold->resolve("vxframe_probe"));
    QVERIFY(fn);
    probe = fn();

    AppMessageBox::setHandler([this](const AppMessageBox::Request& r) {
        boxes << r.title + QLatin1Char('|') + r.text;
        return QMessageBox::Ok;
    });
    AppState::setFolderOverride(pluginDir.path(), dataDir.path());
    window.reset(new MainWindow);
    window->trayDisabled = true;
    window->loadSettings();
    setAppHost(window.get());
    // The timer fires only from the event loop, which the waiting check below keeps turning.
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    QCOMPARE(window->libraries().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(window->libraries().first()->state(), AppLibrary::Running, 10000);
    // Messages from start-up are dropped, so that open() sees only those raised by loading.
    boxes.clear();
}

void tst_RootGeometry::cleanupTestCase()
{
    // The window is null if initTestCase failed before making it; this function runs even then.
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    // The handler captured this object, so it is taken out before the object goes.
    AppMessageBox::setHandler(AppMessageBox::Handler());
}

// Returns true only if the file was written whole, no message box came up, exactly one instance
// lies under the root, and the root sits at (0, 0). The two sizes are left untouched on an earlier
// failure.
bool tst_RootGeometry::open(const QByteArray& text, QSizeF& root, QSizeF& child)
{
    const QString path = dataDir.filePath(QStringLiteral("layout-%1.xml").arg(++files));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    // Closing flushes the buffered text, so the window reads a complete file.
    f.close();
    window->openLayout(path);
    const QList<AppInstance*> all = window->instanceTree()->allInstances();
    if (!boxes.isEmpty() || all.size() != 1)
        return false;
    root = window->instanceTree()->root()->size;
    child = all.first()->size;
    return window->instanceTree()->root()->pos() == QPointF(0, 0);
}

void tst_RootGeometry::choose(const QString& devid)
{
    const QList<QListWidgetItem*> rows =
        window->form()->outputDeviceList->findItems(devid, Qt::MatchExactly);
    QCOMPARE(rows.size(), 1);
    window->on_outputDeviceList_itemActivated(rows.first());
    QTRY_COMPARE_WITH_TIMEOUT(AppDevice::current()->devid, devid.toLatin1(), 5000);
}

void tst_RootGeometry::withoutDeviceTheDefaultScreen()
{
    QVERIFY(!AppDevice::current()->isUsable());
    QSizeF root, child;
    QVERIFY(open(layout(plainRoot(160, 43)), root, child));
    QCOMPARE(root, QSizeF(320, 240));
    // Half of 320 is 160, and the height follows the root's 240.
    QCOMPARE(child, QSizeF(160, 240));
}

void tst_RootGeometry::loadTakesTheDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("rootGeometry");
    QTest::addColumn<QSizeF>("rootSize");
    QTest::addColumn<QSizeF>("childSize");

    const QString fromSmall = plainRoot(160, 43);
    // Aligned at its right edge with a fixed width of 100 in the file.
    const QString edited = QStringLiteral(" <size w=\"100\" h=\"50\"/>\n"
                                          " <x_ref id=\"2\" align=\"2\" ref_align=\"1\"/>\n"
                                          " <y_ref id=\"0\" align=\"1\" ref_align=\"2\"/>\n"
                                          " <w_ref id=\"0\" mod=\"100\" units=\"4\"/>\n"
                                          " <h_ref id=\"2\" mod=\"-20\" units=\"2\"/>\n");
    QTest::newRow("saved on 160x43, 320x240 current") << "Colour" << fromSmall << QSizeF(320, 240) << QSizeF(160, 240);
    QTest::newRow("saved on 320x240, 160x43 current") << "Mono" << plainRoot(320, 240) << QSizeF(160, 43)
                                                       << QSizeF(80, 43);
    // This root refers to id 2, its own child, while the child refers back to id 1. The expected
    // sizes equal those of the plain roots, so none of these references may count.
    QTest::newRow("hand-edited root, 320x240 current") << "Colour" << edited << QSizeF(320, 240) << QSizeF(160, 240);
    QTest::newRow("hand-edited root, 160x43 current") << "Mono" << edited << QSizeF(160, 43) << QSizeF(80, 43);
}

void tst_RootGeometry::loadTakesTheDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, rootGeometry);
    QFETCH(QSizeF, rootSize);
    QFETCH(QSizeF, childSize);
    // Runs once for each data row, but the devices are announced only while the list lacks them,
    // so a row also works when run alone.
    if (window->form()->outputDeviceList->count() < 2) {
        probe->arrive(VXFRAME_COLOUR);
        probe->arrive(VXFRAME_MONO);
        QTRY_COMPARE_WITH_TIMEOUT(window->form()->outputDeviceList->count(), 2, 10000);
    }
    // The device has to be current before the load, as the root takes its size from it.
    choose(device);
    QSizeF root, child;
    QVERIFY(open(layout(rootGeometry), root, child));
    QCOMPARE(root, rootSize);
    QCOMPARE(child, childSize);
    QCOMPARE(window->instanceTree()->root()->origin, QPointF(0, 0));
}

QTEST_MAIN(tst_RootGeometry)
#include "tst_rootgeometry.moc"
