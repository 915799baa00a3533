// The main window on an X server with its default font, the shipped LCD
// Manager driver on its simulator and the shipped Logic plug-in: its
// minimum width is the same from the start, whichever pages have been shown
// and whichever object is selected, and a window of 800x600 shows every page
// with no control cut off, squeezed or laid over another.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidgetItem>
#include <QtTest>

#include <memory>

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "PageFaults.h"
#include "ui_MainWindow.h"

namespace {

// One object of each shipped class.
const char* const logicLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<instance>
    <identity name="G19" id="1"/>
    <instance class="VX_Logic/LogicBox"><identity name="Logic Box [1]" id="2"/></instance>
    <instance class="VX_Logic/Ticker"><identity name="Ticker [1]" id="3"/></instance>
</instance>
)";

} // namespace

class tst_WindowWidth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void minimumFromTheStart();
    void pagesFit800x600_data();
    void pagesFit800x600();

private:
    // Selects the layout's object of that class and waits for its setup panel.
    bool select(const QString& classId);

    QTemporaryDir sim;
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    Ui_MainWindowClass* ui = nullptr;
};

void tst_WindowWidth::initTestCase()
{
    QVERIFY(sim.isValid());
    QVERIFY(folder.isValid());
    qputenv("VISTRUM_LCD_SIMULATOR", sim.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });

    for (const char* plugin : {"VX_LgLcdMan.so", "VX_Logic.so"})
        QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/") + QLatin1String(plugin), folder.filePath(QLatin1String(plugin))));
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    QVERIFY(QDir().mkpath(layouts));
    QFile layout(layouts + QStringLiteral("/logic.xml"));
    QVERIFY(layout.open(QIODevice::WriteOnly));
    layout.write(logicLayout);
    layout.close();
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    {
        QSettings s;
        s.clear();
        s.setValue(QStringLiteral("dontShowWelcome"), true);
        s.setValue(QStringLiteral("plugins/VX_LgLcdMan/enabled"), true);
        s.setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
        s.setValue(QStringLiteral("layoutPath"), layouts);
        s.setValue(QStringLiteral("layoutName"), QStringLiteral("logic.xml"));
    }

    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    ui = window->form();
    window->loadSettings();
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    // The larger simulated display, whose area the canvas shows whole.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->instanceTree()->allInstances().size(), 2, 20000);
    // Shown once the device is there, as after a start in the tray.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_WindowWidth::cleanupTestCase()
{
    if (window) {
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
}

bool tst_WindowWidth::select(const QString& classId)
{
    AppInstance* inst = nullptr;
    for (AppInstance* candidate : window->instanceTree()->allInstances()) {
        if (candidate->classId == classId)
            inst = candidate;
    }
    if (!inst)
        return false;
    ui->instanceTreeView->selectionModel()->select(window->instanceTree()->indexFromInstance(inst),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QScrollArea* area = ui->instanceSettingsArea;
    const bool shown = QTest::qWaitFor(
        [area, &classId] {
            return area->windowTitle().endsWith(classId) && area->widget()
                   && !area->widget()->findChildren<QWidget*>().isEmpty();
        },
        20000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return shown;
}

void tst_WindowWidth::minimumFromTheStart()
{
    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    const int atStart = window->minimumSizeHint().width();
    QStringList pages;
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        QWidget* page = ui->tabWidget->widget(i);
        pages << QStringLiteral("%1 %2").arg(page->objectName()).arg(page->minimumSizeHint().width());
    }
    QVERIFY2(atStart <= 800, qPrintable(QStringLiteral("%1 px; pages: %2").arg(atStart).arg(pages.join(", "))));

    // Every page shown once, then each shipped class's setup panel: the minimum stays.
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        ui->tabWidget->setCurrentIndex(i);
        QCoreApplication::processEvents();
        QCOMPARE(window->minimumSizeHint().width(), atStart);
    }
    ui->tabWidget->setCurrentWidget(ui->layoutTab);
    for (const QString& cls : {QStringLiteral("VX_Logic/LogicBox"), QStringLiteral("VX_Logic/Ticker")}) {
        QVERIFY(select(cls));
        QVERIFY2(window->minimumSizeHint().width() == atStart,
                 qPrintable(QStringLiteral("%1 selected: %2, at the start %3")
                                .arg(cls).arg(window->minimumSizeHint().width()).arg(atStart)));
    }
}

void tst_WindowWidth::pagesFit800x600_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("selected");
    QTest::newRow("System") << "systemTab" << QString();
    QTest::newRow("Plugins") << "pluginsTab" << QString();
    QTest::newRow("Output") << "outputTab" << QString();
    QTest::newRow("Input") << "inputTab" << QString();
    QTest::newRow("Layout, nothing selected") << "layoutTab" << QString();
    QTest::newRow("Layout, Logic Box") << "layoutTab" << "VX_Logic/LogicBox";
    QTest::newRow("Layout, Ticker") << "layoutTab" << "VX_Logic/Ticker";
    QTest::newRow("Log") << "logTab" << QString();
}

void tst_WindowWidth::pagesFit800x600()
{
    QFETCH(QString, page);
    QFETCH(QString, selected);
    window->resize(800, 600);
    QTRY_COMPARE(window->size(), QSize(800, 600));
    QWidget* shown = ui->tabWidget->findChild<QWidget*>(page);
    QVERIFY(shown);
    ui->tabWidget->setCurrentWidget(shown);
    if (selected.isEmpty())
        ui->instanceTreeView->clearSelection();
    else
        QVERIFY(select(selected));
    QTRY_VERIFY2(pagefaults::faults(shown).isEmpty(), qPrintable(pagefaults::faults(shown).join(QLatin1Char('\n'))));
    // Fields that scroll sideways get all the width the canvas and the
    // instance tree can give up.
    auto* fields = window->findChild<QScrollArea*>(QStringLiteral("instanceGeometryScroll"));
    QVERIFY(fields && fields->widget() == ui->instanceGeometryArea);
    if (shown == ui->layoutTab && fields->horizontalScrollBar()->maximum() > 0) {
        QTRY_COMPARE(ui->splitterHLeft->width(), QWidgetItem(ui->splitterHLeft).minimumSize().width());
        QTRY_COMPARE(ui->splitterHMid->width(), QWidgetItem(ui->splitterHMid).minimumSize().width());
    }
}

QTEST_MAIN(tst_WindowWidth)
#include "tst_windowwidth.moc"
