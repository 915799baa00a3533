// The main window on an X server of 800x600 with a window manager and the
// X server's default font, with the shipped LCD Manager driver on its
// simulator and the shipped Logic plug-in: the first start opens inside the
// screen's free area, maximised it stays inside, and there every page shows
// each control whole, a large layout included.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppMessageBox.h"
#include "AppSpinBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "PageFaults.h"
#include "ui_MainWindow.h"

namespace {

QByteArray logicLayout(int boxes)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"G19\" id=\"1\"/>\n";
    for (int i = 0; i < boxes; ++i) {
        out += QStringLiteral("<instance class=\"VX_Logic/LogicBox\"><identity name=\"Logic Box [%1]\" id=\"%2\"/>"
                              "<pos x=\"%3\" y=\"0\" z=\"%4\"/></instance>\n")
                   .arg(i + 1).arg(i + 2).arg(i % 300).arg(i)
                   .toUtf8();
    }
    out += "<instance class=\"VX_Logic/Ticker\"><identity name=\"Ticker [1]\" id=\"" + QByteArray::number(boxes + 2)
           + "\"/></instance>\n";
    return out + "</instance>\n";
}

QString outside(const QRect& frame, const QRect& free)
{
    if (free.contains(frame))
        return QString();
    return QStringLiteral("frame %1x%2 at %3,%4 outside the free area %5x%6 at %7,%8")
        .arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y())
        .arg(free.width()).arg(free.height()).arg(free.x()).arg(free.y());
}

} // namespace

class tst_SmallScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensInsideTheScreen();
    void maximisedStaysInside();
    void pagesWhole_data();
    void pagesWhole();
    void layerBoxKeepsItsWidth_data();
    void layerBoxKeepsItsWidth();

private:
    bool select(const QString& name);
    QRect freeArea() const { return window->screen()->availableGeometry(); }

    QTemporaryDir sim;
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    Ui_MainWindowClass* ui = nullptr;
    int smallLayerWidth = -1;
};

void tst_SmallScreen::initTestCase()
{
    QVERIFY(sim.isValid());
    QVERIFY(folder.isValid());
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(800, 600));
    qputenv("VISTRUM_LCD_SIMULATOR", sim.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });

    for (const char* plugin : {"VX_LgLcdMan.so", "VX_Logic.so"})
        QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/") + QLatin1String(plugin), folder.filePath(QLatin1String(plugin))));
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    QVERIFY(QDir().mkpath(layouts));
    for (int boxes : {1, 1500}) {
        QFile layout(layouts + QStringLiteral("/logic%1.xml").arg(boxes));
        QVERIFY(layout.open(QIODevice::WriteOnly));
        layout.write(logicLayout(boxes));
    }
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    {
        // A first start: no window geometry kept.
        QSettings s;
        s.clear();
        s.setValue(QStringLiteral("dontShowWelcome"), true);
        s.setValue(QStringLiteral("plugins/VX_LgLcdMan/enabled"), true);
        s.setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
        s.setValue(QStringLiteral("layoutPath"), layouts);
        s.setValue(QStringLiteral("layoutName"), QStringLiteral("logic1.xml"));
    }

    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    ui = window->form();
    window->loadSettings();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->instanceTree()->allInstances().size(), 2, 20000);
}

void tst_SmallScreen::cleanupTestCase()
{
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
}

bool tst_SmallScreen::select(const QString& name)
{
    AppInstance* inst = nullptr;
    for (AppInstance* candidate : window->instanceTree()->allInstances()) {
        if (candidate->objectName() == name)
            inst = candidate;
    }
    if (!inst)
        return false;
    ui->instanceTreeView->selectionModel()->select(window->instanceTree()->indexFromInstance(inst),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QScrollArea* area = ui->instanceSettingsArea;
    const QString classId = inst->classId;
    const bool shown = QTest::qWaitFor(
        [area, &classId] {
            return area->windowTitle().endsWith(classId) && area->widget()
                   && !area->widget()->findChildren<QWidget*>().isEmpty();
        },
        20000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return shown && ui->instanceName->text() == name;
}

// The window manager has framed and placed the window of the first start.
void tst_SmallScreen::opensInsideTheScreen()
{
    QTRY_VERIFY(window->frameGeometry() != window->geometry());
    QTRY_COMPARE(outside(window->frameGeometry(), freeArea()), QString());
}

void tst_SmallScreen::maximisedStaysInside()
{
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    // Settled once the manager's size is the window's.
    QTRY_COMPARE(outside(window->frameGeometry(), freeArea()), QString());
    QVERIFY2(window->minimumSizeHint().height() <= window->height(),
             qPrintable(QStringLiteral("%1 px high at least, %2 px given")
                            .arg(window->minimumSizeHint().height()).arg(window->height())));
}

void tst_SmallScreen::pagesWhole_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("selected");
    QTest::newRow("System") << "systemTab" << QString();
    QTest::newRow("Plugins") << "pluginsTab" << QString();
    QTest::newRow("Output") << "outputTab" << QString();
    QTest::newRow("Input") << "inputTab" << QString();
    QTest::newRow("Layout, nothing selected") << "layoutTab" << QString();
    QTest::newRow("Layout, Logic Box") << "layoutTab" << "Logic Box [1]";
    QTest::newRow("Layout, Ticker") << "layoutTab" << "Ticker [1]";
    QTest::newRow("Log") << "logTab" << QString();
}

// Maximised on the small screen.
void tst_SmallScreen::pagesWhole()
{
    QFETCH(QString, page);
    QFETCH(QString, selected);
    QVERIFY(window->isMaximized());
    QWidget* shown = ui->tabWidget->findChild<QWidget*>(page);
    QVERIFY(shown);
    ui->tabWidget->setCurrentWidget(shown);
    if (selected.isEmpty())
        ui->instanceTreeView->clearSelection();
    else
        QVERIFY(select(selected));
    // The samplers' figures are in once a second has passed.
    QTRY_VERIFY(!ui->memPhysTotal->text().isEmpty());
    QTRY_VERIFY2(pagefaults::faults(shown).isEmpty(), qPrintable(pagefaults::faults(shown).join(QLatin1Char('\n'))));
}

void tst_SmallScreen::layerBoxKeepsItsWidth_data()
{
    QTest::addColumn<QString>("selected");
    QTest::newRow("first of 1,500") << "Logic Box [1]";
    QTest::newRow("last of 1,500") << "Logic Box [1500]";
}

// The Layer box's maximum follows the siblings; its width stays.
void tst_SmallScreen::layerBoxKeepsItsWidth()
{
    QFETCH(QString, selected);
    ui->tabWidget->setCurrentWidget(ui->layoutTab);
    if (window->layoutName() != QLatin1String("logic1500.xml")) {
        // Its width with two siblings.
        QVERIFY(select(QStringLiteral("Logic Box [1]")));
        QCOMPARE(ui->instanceDepth->maximum(), 1);
        smallLayerWidth = ui->instanceDepth->width();
        window->openLayout(folder.filePath(QStringLiteral("layouts/logic1500.xml")));
        QTRY_COMPARE_WITH_TIMEOUT(window->instanceTree()->allInstances().size(), 1501, 20000);
    }
    QVERIFY(select(selected));
    QCOMPARE(ui->instanceDepth->maximum(), 1500);
    QCOMPARE(ui->instanceDepth->width(), smallLayerWidth);
    QTRY_VERIFY2(pagefaults::faults(ui->layoutTab).isEmpty(), qPrintable(pagefaults::faults(ui->layoutTab).join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_SmallScreen)
#include "tst_smallscreen.moc"
