// The main window on an X server of 800x600 with a window manager and the
// X server's default font, with the shipped LCD Manager driver on its
// simulator and the shipped Logic plug-in: the first start opens inside the
// screen's free area, maximised it stays inside, and there every page shows
// each control whole, a large layout included, the Settings area shows its
// first items and every dialog fits the screen.
#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppAboutDialog.h"
#include "AppDebugDialog.h"
#include "AppDevice.h"
#include "AppDownloadUpdateDialog.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppMessageBox.h"
#include "AppRawInputDialog.h"
#include "AppSetupItem.h"
#include "AppSourceDialog.h"
#include "AppSpinBox.h"
#include "AppState.h"
#include "AppUpdateDialog.h"
#include "AppWelcomeDialog.h"
#include "MainWindow.h"
#include "PageFaults.h"
#include "PageTable.h"
#include "ui_MainWindow.h"

namespace {

// Ids run on from the root's 1: box i gets i + 2 and the ticker boxes + 2. One box gives ids 2 and
// 3, so two instances below the root; 1500 boxes give 2 to 1501 and the ticker 1502, so 1501
// instances. The tests wait for these totals.
QByteArray logicLayout(int boxes)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"G19\" id=\"1\"/>\n";
    for (int i = 0; i < boxes; ++i) {
        // x wraps after 300 boxes, so box 301 (i = 300) is back at x 0, while z is i itself and
        // gives every box a depth of its own.
        out += QStringLiteral("<instance class=\"VX_Logic/LogicBox\"><identity name=\"Logic Box [%1]\" id=\"%2\"/>"
                              "<pos x=\"%3\" y=\"0\" z=\"%4\"/></instance>\n")
                   .arg(i + 1).arg(i + 2).arg(i % 300).arg(i)
                   .toUtf8();
    }
    // The ticker is written last and without a pos element.
    out += "<instance class=\"VX_Logic/Ticker\"><identity name=\"Ticker [1]\" id=\"" + QByteArray::number(boxes + 2)
           + "\"/></instance>\n";
    return out + "</instance>\n";
}

// The first rows of a setup panel that do not show whole in its area's
// view, the area scrolled to its top; a text editor among them shows lines.
QString hiddenRows(QScrollArea* area, int rows)
{
    // Null both for an area without a widget and for a panel whose layout is no grid.
    auto* grid = area->widget() ? qobject_cast<QGridLayout*>(area->widget()->layout()) : nullptr;
    // The reason goes back as text because an empty string means success to the caller; a panel
    // not built yet must not pass as one with nothing hidden.
    if (!grid)
        return QStringLiteral("no setup panel");
    // Positions below are taken relative to the viewport, so they say what shows at first only
    // while the area is at its top.
    if (area->verticalScrollBar()->value() != 0)
        return QStringLiteral("scrolled to %1").arg(area->verticalScrollBar()->value());
    QStringList out;
    const QRect view = area->viewport()->rect();
    // A panel with fewer rows than asked for is checked over the rows it has.
    for (int row = 0; row < qMin(rows, grid->rowCount()); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            // An empty cell gives null. A widget that spans columns comes back for each of them,
            // so one hidden widget can be listed more than once.
            QLayoutItem* item = grid->itemAtPosition(row, column);
            QWidget* w = item ? item->widget() : nullptr;
            if (!w || !w->isVisible())
                continue;
            // Mapped into the viewport's coordinates, where the view starts at 0,0; a row scrolled
            // out or cut by the lower edge then fails contains().
            const QRect at(w->mapTo(area->viewport(), QPoint()), w->size());
            if (!view.contains(at))
                out << QStringLiteral("%1 at %2,%3 %4x%5 in a view of %6x%7")
                           .arg(pagefaults::describe(w)).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                           .arg(view.width()).arg(view.height());
            else if (auto* editor = qobject_cast<QPlainTextEdit*>(w);
                     editor && editor->viewport()->height() < 3 * editor->fontMetrics().lineSpacing())
                out << QStringLiteral("%1 shows less than three lines").arg(pagefaults::describe(w));
        }
    }
    return out.join(QLatin1Char('\n'));
}

// Empty when the frame lies wholly inside, edges touching included. A text instead of a bool lets
// QTRY_COMPARE print both rectangles when the wait runs out: a frame 810 wide at 0,0 in a free
// area 800 wide is reported with its numbers.
QString outside(const QRect& frame, const QRect& free)
{
    if (free.contains(frame))
        return QString();
    return QStringLiteral("frame %1x%2 at %3,%4 outside the free area %5x%6 at %7,%8")
        .arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y())
        .arg(free.width()).arg(free.height()).arg(free.x()).arg(free.y());
}

} // namespace

// The slots share one window and run in the order declared, which matters: maximisedStaysInside()
// leaves the window maximised for the page and settings tests, and layerBoxKeepsItsWidth() comes
// last because it replaces the small layout with the large one.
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
    void settingsAreaShowsItems();
    void dialogsFit_data();
    void dialogsFit();
    void layerBoxKeepsItsWidth_data();
    void layerBoxKeepsItsWidth();

private:
    QDialog* openDialog(const QString& name);
    // Asked anew at each call, in the same global coordinates as frameGeometry(); it leaves out
    // what the window manager reserves for panels.
    QRect freeArea() const { return window->screen()->availableGeometry(); }

    QTemporaryDir sim;
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window and is not valid once cleanupTestCase() has reset it.
    Ui_MainWindowClass* ui = nullptr;
    // Measured by the first row of layerBoxKeepsItsWidth() and compared in both; -1 until then,
    // which no real width equals.
    int smallLayerWidth = -1;
};

// Everything the window reads at its start is set up before it is built: environment, application
// names, plug-ins, layouts and settings. A failure here keeps the tests from running.
void tst_SmallScreen::initTestCase()
{
    QVERIFY(sim.isValid());
    QVERIFY(folder.isValid());
    // The later checks mean something only on this screen size; on a larger one they could pass
    // without testing anything.
    QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(800, 600));
    qputenv("VISTRUM_LCD_SIMULATOR", sim.path().toUtf8());
    // A QSettings built without arguments finds its store by these two names, so they come before
    // the first one.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // Requests are answered with Ok here, so that no question waits for a user.
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });

    for (const char* plugin : {"VX_LgLcdMan.so", "VX_Logic.so"})
        QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/") + QLatin1String(plugin), folder.filePath(QLatin1String(plugin))));
    const QString layouts = folder.filePath(QStringLiteral("layouts"));
    QVERIFY(QDir().mkpath(layouts));
    // Each file is closed, and so written out, when its QFile leaves the loop body, well before
    // the window opens it.
    for (int boxes : {1, 1500}) {
        QFile layout(layouts + QStringLiteral("/logic%1.xml").arg(boxes));
        QVERIFY(layout.open(QIODevice::WriteOnly));
        layout.write(logicLayout(boxes));
    }
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    {
        // A first start: no window geometry kept.
        QSettings s;
        // Wipes what an earlier run left under the same names. The enclosing block then destroys
        // the QSettings, which writes the values out before the window is built.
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
    // A zero timer fires as soon as events are handled again, which the waits below do; the start
    // then goes on inside them.
    window->runTimer.start(0, window.get());
    // Three waits, as running, having the device and having the layout need not come together; the
    // tests use the device's and the layout's controls.
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(AppDevice::current()->devid), QStringLiteral("QVGA"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(window->instanceTree()->allInstances().size(), 2, 20000);
}

// Also called after a failed initTestCase(), when there may be no window yet.
void tst_SmallScreen::cleanupTestCase()
{
    if (window) {
        // The window is ended while it still exists and is still the host; only then is it deleted
        // and the host pointer cleared.
        window->term();
        window.reset();
    }
    setAppHost(nullptr);
}

// The window manager has framed and placed the window of the first start.
void tst_SmallScreen::opensInsideTheScreen()
{
    // Before the manager has added its frame both rectangles are the same, and the check below
    // would measure a window without its title bar.
    QTRY_VERIFY(window->frameGeometry() != window->geometry());
    QTRY_COMPARE(outside(window->frameGeometry(), freeArea()), QString());
}

void tst_SmallScreen::maximisedStaysInside()
{
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    // Settled once the manager's size is the window's.
    QTRY_COMPARE(outside(window->frameGeometry(), freeArea()), QString());
    // If the contents need more height than the maximised window has, the layout must squeeze or
    // cut them even though the frame fits.
    QVERIFY2(window->minimumSizeHint().height() <= window->height(),
             qPrintable(QStringLiteral("%1 px high at least, %2 px given")
                            .arg(window->minimumSizeHint().height()).arg(window->height())));
}

void tst_SmallScreen::pagesWhole_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("selected");
    for (const pagetable::Page& row : pagetable::pages())
        QTest::newRow(row.row) << QString::fromLatin1(row.page) << QString::fromLatin1(row.selected);
}

// Maximised on the small screen.
void tst_SmallScreen::pagesWhole()
{
    QFETCH(QString, page);
    QFETCH(QString, selected);
    // Holds only after maximisedStaysInside(), so this test cannot be run alone.
    QVERIFY(window->isMaximized());
    QVERIFY(pagetable::show(window.get(), page, selected));
    QWidget* shown = ui->tabWidget->currentWidget();
    // The samplers' figures are in once a second has passed.
    QTRY_VERIFY(!ui->memPhysTotal->text().isEmpty());
    // The faults are gathered anew at each try, since the layout may still be settling after the
    // page change.
    QTRY_VERIFY2(pagefaults::faults(shown).isEmpty(), qPrintable(pagefaults::faults(shown).join(QLatin1Char('\n'))));
}

// The Logic Box's rules and the items below them can be read without
// dragging the splitter.
void tst_SmallScreen::settingsAreaShowsItems()
{
    QVERIFY(window->isMaximized());
    QVERIFY(pagetable::show(window.get(), QStringLiteral("layoutTab"), QStringLiteral("Logic Box [1]")));
    // Three rows are asked for; the panel may be built late, and "no setup panel" simply leads to
    // another try.
    QTRY_COMPARE(hiddenRows(ui->instanceSettingsArea, 3), QString());
}

void tst_SmallScreen::dialogsFit_data()
{
    QTest::addColumn<QString>("dialog");
    for (const char* name : {"About", "Welcome", "Updates", "Debug", "Download", "Source", "Input device"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Opens the named dialog and returns it, or null if none turned up. The dialog is found by
// comparing the window's child dialogs before and after, because the menu actions give no pointer
// back.
QDialog* tst_SmallScreen::openDialog(const QString& name)
{
    const QList<QDialog*> before = window->findChildren<QDialog*>();
    if (name == QLatin1String("About"))
        ui->actionAbout->trigger();
    else if (name == QLatin1String("Welcome"))
        ui->actionWelcome->trigger();
    else if (name == QLatin1String("Updates"))
        ui->actionUpdates->trigger();
    else if (name == QLatin1String("Debug"))
        window->openDebugDialog();
    else if (name == QLatin1String("Download"))
        new AppDownloadUpdateDialog(window.get());
    else if (name == QLatin1String("Source")) {
        // The source dialog needs a setup item: the first one of a Logic Box. The loop runs on, so
        // among several boxes the last with items is taken.
        AppSetupItem* item = nullptr;
        for (AppInstance* inst : window->instanceTree()->allInstances()) {
            if (inst->classId == QLatin1String("VX_Logic/LogicBox") && !inst->findChildren<AppSetupItem*>().isEmpty())
                item = inst->findChildren<AppSetupItem*>().constFirst();
        }
        // The caller's QVERIFY turns the null into a failed row.
        if (!item)
            return nullptr;
        (new AppSourceDialog(item, window.get()))->show();
    } else if (name == QLatin1String("Input device")) {
        auto* dialog = new AppRawInputDialog(true, window.get(), Qt::WindowFlags());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    }
    // A hidden child or one that was there before is passed over; an unknown name thus ends in
    // null too.
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        if (!before.contains(dialog) && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Each whole on the screen, its buttons within reach.
void tst_SmallScreen::dialogsFit()
{
    QFETCH(QString, dialog);
    // Guarded, since a dialog may delete itself while the test still holds it.
    QPointer<QDialog> shown = openDialog(dialog);
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // As the window manager places it.
    QTRY_COMPARE_WITH_TIMEOUT(outside(shown->frameGeometry(), freeArea()), QString(), 20000);
    QStringList buttons;
    for (QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
        // Global coordinates, to match freeArea(). A button can lie outside the screen only if it
        // sticks out of the frame checked above or the dialog has moved since.
        const QRect at(button->mapToGlobal(QPoint()), button->size());
        if (button->isVisible() && !freeArea().contains(at))
            buttons << pagefaults::describe(button);
    }
    QVERIFY2(buttons.isEmpty(), qPrintable(buttons.join(QLatin1Char('\n'))));
    QVERIFY2(pagefaults::faults(shown).isEmpty(), qPrintable(pagefaults::faults(shown).join(QLatin1Char('\n'))));
    shown->close();
    // Removes dialogs that merely hide on close, so the next row starts without them. If the
    // dialog has gone already, the pointer is null and delete does nothing.
    delete shown.data();
}

void tst_SmallScreen::layerBoxKeepsItsWidth_data()
{
    QTest::addColumn<QString>("selected");
    // This row has to come first: it loads the large layout and measures the width the second row
    // compares with.
    QTest::newRow("first of 1,500") << "Logic Box [1]";
    QTest::newRow("last of 1,500") << "Logic Box [1500]";
}

// The Layer box's maximum follows the siblings; its width stays.
void tst_SmallScreen::layerBoxKeepsItsWidth()
{
    QFETCH(QString, selected);
    ui->tabWidget->setCurrentWidget(ui->layoutTab);
    // True for the first row only; afterwards the large layout stays loaded.
    if (window->layoutName() != QLatin1String("logic1500.xml")) {
        // Its width with two siblings.
        QVERIFY(pagetable::select(window.get(), QStringLiteral("Logic Box [1]")));
        // The maximum is the number of siblings less one: a box and a ticker give 1, and the 1501
        // instances of the large layout give 1500 below.
        QCOMPARE(ui->instanceDepth->maximum(), 1);
        smallLayerWidth = ui->instanceDepth->width();
        window->openLayout(folder.filePath(QStringLiteral("layouts/logic1500.xml")));
        QTRY_COMPARE_WITH_TIMEOUT(window->instanceTree()->allInstances().size(), 1501, 20000);
    }
    QVERIFY(pagetable::select(window.get(), selected));
    QCOMPARE(ui->instanceDepth->maximum(), 1500);
    // The maximum has grown from one digit to four, which would widen a spin box sized by its
    // range.
    QCOMPARE(ui->instanceDepth->width(), smallLayerWidth);
    QTRY_VERIFY2(pagefaults::faults(ui->layoutTab).isEmpty(), qPrintable(pagefaults::faults(ui->layoutTab).join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_SmallScreen)
#include "tst_smallscreen.moc"
