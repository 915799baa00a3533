/*
 * Loads a real plug-in into the window at its default size and checks that the setup panel of each
 * class it offers fits the settings area. For one class after another, an instance is added to the
 * layout and selected in the tree, which makes the window build the panel. The panel and its
 * visible children are then measured against the area's viewport, and the instance is removed
 * before the next class.
 */
#include <QAbstractButton>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QtTest>

#include "AppTreeView.h"
#include "LayoutRig.h"
#include "ui_MainWindow.h"

using layoutrig::Rig;
using layoutrig::settle;

// The Layout tab's Settings area with the setup panels of the shipped
// classes, in the window at its default size.
class tst_settingsarea : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shippedPanelsFit();

private:
    // Holds the window's data and has to outlive it, so it is declared first and cleanup() drops
    // only the rig.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Rig> rig;
};

void tst_settingsarea::init()
{
    data.reset(new QTemporaryDir);
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
}

void tst_settingsarea::cleanup()
{
    rig.reset();
}

void tst_settingsarea::shippedPanelsFit()
{
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    MainWindow* w = rig->window.get();
    Ui_MainWindowClass* ui = w->form();
    ui->tabWidget->setCurrentWidget(ui->layoutTab);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(w->size(), QSize(1003, 642));
    QScrollArea* area = ui->instanceSettingsArea;

    const QList<AppClass*> classes = rig->library->classes();
    // Fixes the number of classes, so the loop below cannot pass by having nothing to check.
    QCOMPARE(classes.size(), 2);
    for (const AppClass* cls : classes) {
        AppInstance* inst = rig->add(rig->root(), cls->objectName());
        // The new instance has to be settled in the tree before its index is looked up for the
        // selection.
        QVERIFY(settle(rig->tree()));
        ui->instanceTreeView->selectionModel()->select(
            rig->tree()->indexFromInstance(inst), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The panel appears some time after the selection, so this waits until it has children;
        // the event pass that follows lets the layout assign their sizes.
        QTRY_VERIFY(area->widget() && !area->widget()->findChildren<QWidget*>().isEmpty());
        QCoreApplication::processEvents();
        QWidget* panel = area->widget();
        // Room taken from the neighbours, not from outside the window.
        QCOMPARE(w->size(), QSize(1003, 642));
        const int room = area->viewport()->width();
        QVERIFY2(panel->width() <= room, qPrintable(QStringLiteral("%1: panel %2 wide, area %3")
                                                         .arg(cls->objectName())
                                                         .arg(panel->width())
                                                         .arg(room)));
        // Every editor, button and title lies within the area, none cut off.
        for (QWidget* child : panel->findChildren<QWidget*>()) {
            // Hidden widgets, such as titles left out of a row, have no meaningful place.
            if (!child->isVisible())
                continue;
            // Positions are taken relative to the viewport, whatever the nesting. QRect::right()
            // is left + width - 1, so a child at 200 that is 100 wide ends at 299 and just fits a
            // room of 300.
            const QRect r(child->mapTo(area->viewport(), QPoint(0, 0)), child->size());
            QVERIFY2(r.left() >= 0 && r.right() < room,
                     qPrintable(QStringLiteral("%1: %2 \"%3\" at %4..%5, area %6 wide")
                                    .arg(cls->objectName(), QLatin1String(child->metaObject()->className()),
                                         qobject_cast<QAbstractButton*>(child)
                                             ? qobject_cast<QAbstractButton*>(child)->text()
                                             : child->objectName())
                                    .arg(r.left())
                                    .arg(r.right())
                                    .arg(room)));
        }
        // The instance leaves the tree before it is terminated and deleted, so the tree never
        // holds a deleted one.
        rig->tree()->remove(inst);
        inst->term();
        delete inst;
    }
}

QTEST_MAIN(tst_settingsarea)
#include "tst_settingsarea.moc"
