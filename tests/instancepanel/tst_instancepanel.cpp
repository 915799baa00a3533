/*
 * Checks the details panel of a real MainWindow while three instances are selected together.
 * init() makes the window the application host, prepares the instance tree and inserts the three;
 * a test then changes them, selects them all and compares what the panel shows or writes back. The
 * selection lives in the tree view, so that view needs its model first. cleanup() ends the tree
 * while its window still exists and clears the host last.
 */
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QSpinBox>
#include <QtTest>

#include <memory>

#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

class tst_InstancePanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sharedValuesOnly_data();
    void sharedValuesOnly();
    void widthUnitsEditAppliesToAll();
    void refillWritesNothing();
    void pluginWidthRefClears();

private:
    void selectAll();
    std::unique_ptr<MainWindow> window;
    // Filled anew by init() for each test. Nothing here deletes them; cleanup() leaves their end
    // to the tree and the window.
    AppInstance* inst[3] = {};
};

void tst_InstancePanel::init()
{
    window.reset(new MainWindow);
    setAppHost(window.get());
    window->scene()->setSceneRect(0, 0, 320, 240);
    window->instanceTree()->init();
    // The view gets its model in the window's full start-up; the panel only needs the view.
    if (!window->form()->instanceTreeView->model())
        window->form()->instanceTreeView->setModel(window->instanceTree());
    for (int i = 0; i < 3; ++i) {
        inst[i] = new AppInstance(QStringLiteral("Nowhere/I%1").arg(i));
        QVERIFY(window->instanceTree()->insert(inst[i], QModelIndex(), QPointF(10, 10)));
    }
}

void tst_InstancePanel::cleanup()
{
    window->instanceTree()->term();
    window.reset();
    setAppHost(nullptr);
}

// Replaces the selection by all three rows in one step and refreshes the panel directly, so a test
// can check the fields without waiting for the event loop.
void tst_InstancePanel::selectAll()
{
    QItemSelectionModel* model = window->form()->instanceTreeView->selectionModel();
    QItemSelection sel;
    for (AppInstance* i : inst) {
        const QModelIndex index = window->instanceTree()->indexFromInstance(i);
        sel.select(index, index);
    }
    model->select(sel, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window->doRefreshInstanceDetails();
}

// The field numbers choose the branch in the test: 0 x offset, 1 width units, 2 height reference.
// With "differ" exactly one of the three instances gets another value.
void tst_InstancePanel::sharedValuesOnly_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("differ");
    QTest::newRow("x offset shared") << 0 << false;
    QTest::newRow("x offset differs") << 0 << true;
    QTest::newRow("width units shared") << 1 << false;
    QTest::newRow("width units differ") << 1 << true;
    QTest::newRow("height ref shared") << 2 << false;
    QTest::newRow("height ref differs") << 2 << true;
}

void tst_InstancePanel::sharedValuesOnly()
{
    QFETCH(int, field);
    QFETCH(bool, differ);
    Ui_MainWindowClass* ui = window->form();
    // A fourth instance that serves as the reference; selectAll() leaves it out of the selection.
    AppInstance* refA = new AppInstance(QStringLiteral("Nowhere/RefA"));
    QVERIFY(window->instanceTree()->insert(refA, QModelIndex(), QPointF(0, 0)));
    for (int i = 0; i < 3; ++i) {
        // The shown offset is the position less the origin. The positions below give offsets 7, 7,
        // 7 when shared and 7, 7, 12 when not, and the second set must leave the field empty.
        if (field == 0)
            inst[i]->setPos(7 + (differ && i == 2 ? 5 : 0) + inst[i]->origin.x(), inst[i]->pos().y());
        else if (field == 1)
            inst[i]->setWUnits(differ && i == 1 ? 2 : 1);
        else
            inst[i]->setHRef(differ && i == 0 ? nullptr : refA);
    }
    selectAll();
    if (field == 0) {
        QCOMPARE(ui->instanceXOffset->text().isEmpty(), differ);
        if (!differ)
            QCOMPARE(ui->instanceXOffset->value(), 7);
    } else if (field == 1) {
        // Units 1, 2, 1 have no common entry, which the box shows as index -1.
        QCOMPARE(ui->instanceWidthUnits->currentIndex(), differ ? -1 : 1);
    } else {
        QCOMPARE(ui->instanceHRef->currentIndex() == -1, differ);
        if (!differ)
            QCOMPARE(ui->instanceHRef->currentText(), refA->objectName());
    }
}

// Starts from mixed units, where the box shows no entry, and picks one. The edit has to reach each
// selected instance, not just the one that differed.
void tst_InstancePanel::widthUnitsEditAppliesToAll()
{
    Ui_MainWindowClass* ui = window->form();
    inst[1]->setWUnits(1);
    selectAll();
    QCOMPARE(ui->instanceWidthUnits->currentIndex(), -1);
    ui->instanceWidthUnits->show();
    // Drive the box as a user would: pick the entry, which emits activated.
    QMetaObject::invokeMethod(ui->instanceWidthUnits, "activated", Q_ARG(int, 2));
    for (AppInstance* i : inst)
        QCOMPARE(i->wUnits, 2);
    window->doRefreshInstanceDetails();
    QCOMPARE(ui->instanceWidthUnits->currentIndex(), 2);
}

// The modifier lies 1000 above what the spin box can hold, so the box shows its maximum instead.
// If filling it counted as an edit, that smaller number would be written back to the instances.
void tst_InstancePanel::refillWritesNothing()
{
    Ui_MainWindowClass* ui = window->form();
    const int tooBig = ui->instanceWidthMod->maximum() + 1000;
    for (AppInstance* i : inst)
        i->setWMod(tooBig);
    selectAll();
    window->doRefreshInstanceDetails();
    for (AppInstance* i : inst)
        QCOMPARE(int(i->wMod), tooBig);
}

void tst_InstancePanel::pluginWidthRefClears()
{
    Ui_MainWindowClass* ui = window->form();
    // No instance may be its own size reference, so the first one points at the second and the
    // others at the first.
    for (AppInstance* i : inst)
        i->setWRef(inst[0] == i ? inst[1] : inst[0]);
    // Makes the width references differ from the height references before both are cleared.
    inst[0]->setWRef(inst[2]);
    for (AppInstance* i : inst)
        i->setHRef(inst[0] == i ? inst[1] : inst[0]);
    selectAll();
    QCOMPARE(ui->instanceWRef->itemText(0), QStringLiteral("<Plugin>"));
    // Entry 0 stands for no reference. Picking it clears all three, although they pointed at
    // different instances.
    QMetaObject::invokeMethod(ui->instanceWRef, "activated", Q_ARG(int, 0));
    QMetaObject::invokeMethod(ui->instanceHRef, "activated", Q_ARG(int, 0));
    for (AppInstance* i : inst) {
        QCOMPARE(i->wRef, static_cast<AppInstance*>(nullptr));
        QCOMPARE(i->hRef, static_cast<AppInstance*>(nullptr));
    }
}

QTEST_MAIN(tst_InstancePanel)
#include "tst_instancepanel.moc"
