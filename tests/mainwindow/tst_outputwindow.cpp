// The real window with the shipped LCD Manager driver on its simulator and
// the test plug-in's drawing box: what the chosen device shows, and where
// the canvas shows the device area.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QListWidget>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidgetItem>
#include <QtTest>

#include <memory>

#include "AppDevice.h"
#include "AppFileDialog.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppGraphicsView.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "RunningImage.h"
#include "vx_devicetest_probe.h"

namespace {

const char* const boxLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<instance>
    <identity name="G19" id="1"/>
    <state modifiable="0" selectable="0" alerts="1"/>
    <origin x="0" y="0"/>
    <size w="320" h="240"/>
    <plugin_size w="-1" h="-1"/>
    <pos x="0" y="0" z="0"/>
    <x_ref id="0" align="0" ref_align="0"/>
    <y_ref id="0" align="0" ref_align="0"/>
    <w_ref id="0" mod="0" units="0"/>
    <h_ref id="0" mod="0" units="0"/>
    <instance class="VX_TestPlugin/TestBox">
        <identity name="Test Box [1]" id="2"/>
        <state modifiable="1" selectable="1" alerts="1"/>
        <origin x="0" y="0"/>
        <size w="32" h="16"/>
        <plugin_size w="32" h="16"/>
        <pos x="10" y="5" z="0"/>
        <x_ref id="1" align="0" ref_align="0"/>
        <y_ref id="1" align="0" ref_align="0"/>
        <w_ref id="0" mod="0" units="0"/>
        <h_ref id="0" mod="0" units="0"/>
    </instance>
</instance>
)";

// The Output tab's row of a device, once it is listed.
QListWidgetItem* rowNamed(QListWidget* list, const QString& name)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == name)
            return list->item(i);
    }
    return nullptr;
}

} // namespace

class tst_OutputWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void newDeviceGetsTheFrame_data();
    void newDeviceGetsTheFrame();
    void sameSizeDeviceGetsTheFrame();
    void deviceAreaInView_data();
    void deviceAreaInView();
    void canvasTakesTheWidth();
    void openedRootIsTheDevice();

private:
    // The window started to its running state with both plug-ins and the
    // box layout, its settings as stored.
    void startWindow(bool minimumSize, const QByteArray& layoutXml = boxLayout, bool withLogic = true,
                     bool withTestDevices = false);
    QString simFile(const char* name) const { return sim.filePath(QLatin1String(name)); }

    QTemporaryDir sim;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
    Ui_MainWindowClass* ui = nullptr;
};

void tst_OutputWindow::initTestCase()
{
    QVERIFY(sim.isValid());
    // Read by the driver when it first asks for its LCD Manager.
    qputenv("VISTRUM_LCD_SIMULATOR", sim.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
}

void tst_OutputWindow::cleanup()
{
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
    folder.reset();
    QFile::remove(simFile("bw.png"));
    QFile::remove(simFile("qvga.png"));
}

void tst_OutputWindow::startWindow(bool minimumSize, const QByteArray& layoutXml, bool withLogic,
                                   bool withTestDevices)
{
    folder.reset(new QTemporaryDir);
    QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/VX_LgLcdMan.so"), folder->filePath("VX_LgLcdMan.so")));
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"), folder->filePath("VX_TestPlugin.so")));
    if (withLogic)
        QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"), folder->filePath("VX_Logic.so")));
    if (withTestDevices) {
        QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/devices/VX_DeviceTest.so"),
                            folder->filePath("VX_DeviceTest.so")));
    }
    const QString layouts = folder->filePath(QStringLiteral("layouts"));
    QVERIFY(QDir().mkpath(layouts));
    QFile layout(layouts + QStringLiteral("/boxes.xml"));
    QVERIFY(layout.open(QIODevice::WriteOnly));
    layout.write(layoutXml);
    layout.close();
    AppState::setFolderOverride(folder->path(), QDir::homePath() + QStringLiteral("/data"));
    {
        QSettings s;
        s.setValue(QStringLiteral("dontShowWelcome"), true);
        s.setValue(QStringLiteral("plugins/VX_LgLcdMan/enabled"), true);
        s.setValue(QStringLiteral("plugins/VX_TestPlugin/enabled"), true);
        s.setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
        s.setValue(QStringLiteral("plugins/VX_DeviceTest/enabled"), true);
        s.setValue(QStringLiteral("layoutPath"), layouts);
        s.setValue(QStringLiteral("layoutName"), QStringLiteral("boxes.xml"));
        // The Layout tab, as the user left it.
        s.setValue(QStringLiteral("windows/tab/index"), 4);
    }
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    ui = window->form();
    window->loadSettings();
    // The offscreen screen is smaller than the form: a first start there
    // would open maximised. These start as on a screen the form fits.
    window->setWindowState(Qt::WindowNoState);
    if (minimumSize)
        window->resize(1, 1);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(AppDevice::current()->isUsable(), 20000);
    // The start may have shown it wider than its least size once settled.
    if (minimumSize)
        window->resize(1, 1);
}

void tst_OutputWindow::newDeviceGetsTheFrame_data()
{
    QTest::addColumn<QByteArray>("layoutXml");
    QTest::addColumn<bool>("withLogic");
    QTest::addColumn<int>("darkPixels");
    // The box, 32x16, is the only dark part.
    QTest::newRow("a box that draws") << QByteArray(boxLayout) << true << 32 * 16;
    // The shipped layout's Logic Box draws nothing visible.
    QFile shipped(QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default/g19-default.xml"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray shippedXml = shipped.readAll();
    QTest::newRow("the shipped layout") << shippedXml << true << 0;
    // Its plug-in not loaded, the box is kept but renders nothing: no image
    // of it changes when the device does.
    QTest::newRow("the shipped layout, Logic not loaded") << shippedXml << false << 0;
}

// Choosing another device in the Output tab sends it the layout's frame at
// once: nothing in the layout needs to change first.
void tst_OutputWindow::newDeviceGetsTheFrame()
{
    QFETCH(QByteArray, layoutXml);
    QFETCH(bool, withLogic);
    QFETCH(int, darkPixels);
    QSettings().clear();
    startWindow(false, layoutXml, withLogic);
    // Without a remembered device the larger one, the colour display, is
    // current once both are announced (they arrive one by one).
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    // The first frames may come before the layout is drawn: wait for the one
    // that shows it.
    QImage qvga;
    QTRY_VERIFY_WITH_TIMEOUT(qvga.load(simFile("qvga.png"))
                                 && (qvga.pixel(20, 10) != qRgb(255, 255, 255)) == (darkPixels > 0),
                             20000);
    // Until the colour display was announced the B/W one may have been
    // current and drawn. Both draw on the plug-in's one thread in order, so
    // with the colour frame written any earlier B/W frame is too: from here
    // on, only a frame after the user's choice counts.
    QFile::remove(simFile("bw.png"));

    ui->tabWidget->setCurrentWidget(ui->outputTab);
    QListWidget* list = ui->outputDeviceList;
    QListWidgetItem* bwRow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bwRow = rowNamed(list, QStringLiteral("Logitech B/W device"))), 20000);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(bwRow).center());
    QCOMPARE(list->currentItem(), bwRow);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("BW"));

    // No other action: the frame comes by itself.
    QImage bw;
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(simFile("bw.png")) && bw.load(simFile("bw.png")), 10000);
    QCOMPARE(bw.size(), QSize(160, 43));
    const QImage expected = window->renderLayout(AppDevice::current(), Qt::KeepAspectRatio);
    QCOMPARE(expected.size(), bw.size());
    int dark = 0;
    for (int y = 0; y < bw.height(); ++y) {
        for (int x = 0; x < bw.width(); ++x) {
            const bool shownDark = qGray(bw.pixel(x, y)) < 128;
            QCOMPARE(shownDark, qGray(expected.pixel(x, y)) < 128);
            dark += shownDark ? 1 : 0;
        }
    }
    QCOMPARE(dark, darkPixels);
}

// From one 320x240 device to another: the root keeps its size and an object
// whose plug-in is not loaded draws nothing, so nothing in the scene changes.
void tst_OutputWindow::sameSizeDeviceGetsTheFrame()
{
    QSettings().clear();
    QSettings().setValue(QStringLiteral("windows/devices/output"), QStringLiteral("G19"));
    QFile shipped(QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default/g19-default.xml"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    startWindow(false, shipped.readAll(), false, true);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("G19"), 20000);
    // The image the window's library runs: its probe counts the frames.
    auto probeOf = reinterpret_cast<vxdev_probe_fn>(resolveRunning(AppLibrary::fromId(QStringLiteral("VX_DeviceTest")), "vxdev_probe"));
    QVERIFY(probeOf);
    vxdev_probe_t* probe = probeOf();
    QTRY_VERIFY_WITH_TIMEOUT(probe->dev[VXDEV_G19].render_calls.load() > 0, 20000);
    // Until the remembered device is announced the colour display may have
    // been current and drawn: only a frame after the choice counts.
    QFile::remove(simFile("qvga.png"));

    ui->tabWidget->setCurrentWidget(ui->outputTab);
    QListWidget* list = ui->outputDeviceList;
    // The colour display may be announced after the remembered one.
    QListWidgetItem* qvgaRow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((qvgaRow = rowNamed(list, QStringLiteral("Logitech QVGA device"))), 20000);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(qvgaRow).center());
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"));
    QImage qvga;
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(simFile("qvga.png")) && qvga.load(simFile("qvga.png")), 10000);
    QCOMPARE(qvga.size(), QSize(320, 240));
    QCOMPARE(qvga.pixel(160, 120), qRgb(255, 255, 255));
}

void tst_OutputWindow::deviceAreaInView_data()
{
    QTest::addColumn<bool>("restoredSmall");
    QTest::addColumn<int>("hscroll");
    QTest::addColumn<int>("vscroll");
    // An offset kept from a larger window, restored at the smallest size.
    QTest::newRow("restored at the minimum size") << true << -229 << -150;
    QTest::newRow("restored, beyond the far side") << true << 400 << 300;
    // The same offset in the larger window, which then shrinks.
    QTest::newRow("resized to the minimum size") << false << -229 << -150;
}

void tst_OutputWindow::deviceAreaInView()
{
    QFETCH(bool, restoredSmall);
    QFETCH(int, hscroll);
    QFETCH(int, vscroll);
    QSettings().clear();
    {
        QSettings s;
        s.setValue(QStringLiteral("windows/layout/hscroll"), hscroll);
        s.setValue(QStringLiteral("windows/layout/vscroll"), vscroll);
    }
    startWindow(restoredSmall);
    // The B/W display comes first: the colour one is current once announced.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    AppGraphicsView* view = ui->layoutView;
    QTRY_VERIFY(view->isVisible());
    if (!restoredSmall) {
        // Scrolled there by hand in the larger window, then made small.
        view->horizontalScrollBar()->setValue(hscroll);
        view->verticalScrollBar()->setValue(vscroll);
        window->resize(1, 1);
    }
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    QTRY_COMPARE(window->size(), smallest);
    QCoreApplication::processEvents();

    // The scroll bars stay; the device area fills as much of the view as it can.
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const QRectF device = window->scene()->sceneRect();
    const QRect area(view->mapFromScene(device.topLeft()), view->mapFromScene(device.bottomRight()) - QPoint(1, 1));
    QCOMPARE(area.size(), QSize(320, 240));
    const QRect shown = area & view->viewport()->rect();
    const QString where = QStringLiteral("device area at %1,%2 in a view of %3x%4")
                              .arg(area.x()).arg(area.y())
                              .arg(view->viewport()->width()).arg(view->viewport()->height());
    QVERIFY2(shown.width() == qMin(area.width(), view->viewport()->width()), qPrintable(where));
    QVERIFY2(shown.height() == qMin(area.height(), view->viewport()->height()), qPrintable(where));
}

// The canvas shares the window's extra width and shows the whole device area
// from the default size up, before and after a change to the small device;
// the instance panel shows the root by the device's name.
void tst_OutputWindow::canvasTakesTheWidth()
{
    QSettings().clear();
    startWindow(false);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    QCOMPARE(window->size(), QSize(1003, 642));
    AppGraphicsView* view = ui->layoutView;
    QTRY_VERIFY(view->isVisible());
    // Where the device area lies in the view, and whether all of it shows.
    auto whole = [this, view]() -> QString {
        const QRectF device = window->scene()->sceneRect();
        const QRect area(view->mapFromScene(device.topLeft()),
                         view->mapFromScene(device.bottomRight()) - QPoint(1, 1));
        if ((area & view->viewport()->rect()) == area)
            return QString();
        return QStringLiteral("device area %1x%2 at %3,%4 in a view of %5x%6")
            .arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y())
            .arg(view->viewport()->width()).arg(view->viewport()->height());
    };
    auto canvas = [view] { return view->viewport()->width(); };
    auto panels = [this] { return ui->splitterVRight->width(); };
    QTRY_COMPARE(whole(), QString());
    const int canvas0 = canvas();
    const int panels0 = panels();
    QVERIFY(canvas0 >= 320);

    // Larger: the canvas and the panels stand side by side and share the
    // width beyond what both need at least.
    auto grows = [&](int, int) {
        window->resize(1500, 950);
        QTRY_COMPARE(window->size(), QSize(1500, 950));
        QTRY_COMPARE(ui->splitterVLeft->orientation(), Qt::Horizontal);
        const int panelsLeast = QWidgetItem(ui->splitterVRight).minimumSize().width();
        const int canvasLeast = QWidgetItem(ui->splitterHLeft).minimumSize().width();
        QTRY_VERIFY2(panels() > panelsLeast + 100 && ui->splitterHLeft->width() > canvasLeast + 100,
                     qPrintable(QStringLiteral("canvas %1 (least %2), panels %3 (least %4)")
                                    .arg(ui->splitterHLeft->width()).arg(canvasLeast).arg(panels()).arg(panelsLeast)));
        QTRY_COMPARE(whole(), QString());
    };
    grows(canvas0, panels0);
    window->resize(1003, 642);
    QTRY_COMPARE(window->size(), QSize(1003, 642));
    QTRY_COMPARE(canvas(), canvas0);
    QCOMPARE(panels(), panels0);

    // The box selected: its parent and x reference are the root.
    AppInstance* root = window->instanceTree()->root();
    const QList<AppInstance*> all = window->instanceTree()->allInstances();
    QCOMPARE(all.size(), 1);
    const QModelIndex box = window->instanceTree()->indexFromInstance(all.first());
    ui->instanceTreeView->selectionModel()->select(box, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTRY_COMPARE(ui->instanceParent->currentText(), root->objectName());
    QCOMPARE(ui->instanceXRef->currentText(), root->objectName());
    const QString before = root->objectName();

    // The small device, chosen in the Output tab: the canvas keeps its width.
    QListWidget* list = ui->outputDeviceList;
    QListWidgetItem* bwRow = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bwRow = rowNamed(list, QStringLiteral("Logitech B/W device"))), 20000);
    window->on_outputDeviceList_itemActivated(bwRow);
    QCOMPARE(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("BW"));
    QVERIFY(root->objectName() != before);
    QTRY_COMPARE(ui->instanceParent->currentText(), root->objectName());
    QCOMPARE(ui->instanceXRef->currentText(), root->objectName());
    QCOMPARE(ui->instanceYRef->currentText(), root->objectName());
    // The splitter and layouts settle in posted layout requests: hand them out.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QTRY_COMPARE(whole(), QString());
    grows(canvas0, panels0);
}

// A layout opened through File > Open, with a device already there, names
// its root after the device, as the same layout read at the start does
// (where the device comes later), not after the file's own root entry.
void tst_OutputWindow::openedRootIsTheDevice()
{
    QSettings().clear();
    startWindow(false);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    const QString device = AppDevice::current()->name;
    QVERIFY(device != QLatin1String("G19"));
    AppInstance* root = window->instanceTree()->root();
    QTRY_COMPARE(root->objectName(), device);

    const QString opened = folder->filePath(QStringLiteral("layouts/opened.xml"));
    QVERIFY(QFile::copy(folder->filePath(QStringLiteral("layouts/boxes.xml")), opened));
    AppFileDialog::setHandler([&opened](const AppFileDialog::Request&) { return opened; });
    ui->actionOpen->trigger();
    AppFileDialog::setHandler(nullptr);
    QCOMPARE(window->layoutName(), QStringLiteral("opened.xml"));
    QCOMPARE(root->objectName(), device);

    const QList<AppInstance*> all = window->instanceTree()->allInstances();
    QCOMPARE(all.size(), 1);
    ui->tabWidget->setCurrentWidget(ui->layoutTab);
    ui->instanceTreeView->selectionModel()->select(window->instanceTree()->indexFromInstance(all.first()),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTRY_COMPARE(ui->instanceParent->currentText(), device);
    QCOMPARE(ui->instanceXRef->currentText(), device);
    QCOMPARE(ui->instanceYRef->currentText(), device);
}

QTEST_MAIN(tst_OutputWindow)
#include "tst_outputwindow.moc"
