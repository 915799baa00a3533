// The main window on an X server with its default font, the shipped LCD
// Manager driver on its simulator and the shipped Logic plug-in: its
// minimum width is the same from the start, whichever pages have been shown
// and whichever object is selected, and a window of any size from its least
// up shows every page with no control cut off, squeezed, laid over another
// or scrolling sideways.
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
#include "PageTable.h"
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
    void pagesWhole_data();
    void pagesWhole();
    void widerWindowWidensFields();

private:
    // Resizes the window, to its least size when the size is empty.
    bool resizeTo(QSize size);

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
    for (const QString& cls : {QStringLiteral("Logic Box [1]"), QStringLiteral("Ticker [1]")}) {
        QVERIFY(pagetable::select(window.get(), cls));
        QVERIFY2(window->minimumSizeHint().width() == atStart,
                 qPrintable(QStringLiteral("%1 selected: %2, at the start %3")
                                .arg(cls).arg(window->minimumSizeHint().width()).arg(atStart)));
    }
}

void tst_WindowWidth::pagesWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("selected");
    // An empty size: the window's least.
    const QVector<QPair<const char*, QSize>> sizes = {
        {"least", QSize()}, {"800x600", QSize(800, 600)}, {"first start", QSize(1003, 642)}, {"wide", QSize(1270, 760)}};
    for (const auto& size : sizes) {
        for (const pagetable::Page& row : pagetable::pages()) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(size.first), QLatin1String(row.row))))
                << size.second << QString::fromLatin1(row.page) << QString::fromLatin1(row.selected);
        }
    }
}

void tst_WindowWidth::pagesWhole()
{
    QFETCH(QSize, size);
    QFETCH(QString, page);
    QFETCH(QString, selected);
    QVERIFY(resizeTo(size));
    QVERIFY(pagetable::show(window.get(), page, selected));
    QWidget* shown = ui->tabWidget->currentWidget();
    QTRY_VERIFY2(pagefaults::faults(shown).isEmpty(), qPrintable(pagefaults::faults(shown).join(QLatin1Char('\n'))));
}

// What a wider window gives the Layout page reaches the instance panel's
// fields too, not the canvas alone, both side by side.
void tst_WindowWidth::widerWindowWidensFields()
{
    QVERIFY(pagetable::show(window.get(), QStringLiteral("layoutTab"), QStringLiteral("Logic Box [1]")));
    const auto beside = [this] {
        const QRect canvas(ui->layoutView->mapTo(window.get(), QPoint()), ui->layoutView->size());
        const QRect fields(ui->instanceGeometryArea->mapTo(window.get(), QPoint()), ui->instanceGeometryArea->size());
        return fields.left() > canvas.right() && fields.top() < canvas.bottom();
    };
    QVERIFY(resizeTo(QSize(1100, 700)));
    QTRY_VERIFY(beside());
    const int fields = ui->instanceGeometryArea->width();
    const int with = ui->instanceXRef->width();
    const int canvas = ui->layoutView->width();
    QVERIFY(resizeTo(QSize(1270, 760)));
    QTRY_VERIFY(beside());
    QTRY_VERIFY2(ui->instanceGeometryArea->width() >= fields + (1270 - 1100) / 8,
                 qPrintable(QStringLiteral("fields %1 px, in a window of 1100 px %2 px")
                                .arg(ui->instanceGeometryArea->width()).arg(fields)));
    QVERIFY(ui->instanceXRef->width() > with);
    QVERIFY(ui->layoutView->width() > canvas);
}

bool tst_WindowWidth::resizeTo(QSize size)
{
    if (size.isEmpty())
        size = window->minimumSizeHint();
    window->resize(size);
    const QSize wanted = size.expandedTo(window->minimumSize());
    return QTest::qWaitFor([this, wanted] { return window->size() == wanted; }, 10000);
}

QTEST_MAIN(tst_WindowWidth)
#include "tst_windowwidth.moc"
