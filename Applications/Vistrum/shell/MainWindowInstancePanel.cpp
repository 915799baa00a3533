/*
 * Shows the selected instances in the panel and writes the user's edits back to them. A selection
 * made in the tree or in the scene is copied to the other, and a flag shared by the file stops the
 * echo. Tree selection changes and many edits only set detailsDirty; doRefreshInstanceDetails
 * clears it, summarises the selection and fills the boxes with their signals blocked. In the other
 * direction the slots build an AppSelectionEdit over the selection of that moment. A single
 * selected instance also gets its setup panel, tracked by focusInstanceId.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QGraphicsItem>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <array>
#include <memory>
#include <vector>

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppSelectionEdit.h"
#include "AppSelectionSummary.h"

// The instance panel: the selected layout objects' position, size, depth and
// references, and the focus instance's setup panel.

namespace {

// Set while one selection is copied into the other, so the copy does not
// come back as a change of the first.
bool g_mirroring = false;

// Holds the flag for one scope and clears it on every way out. It does not nest: the end of an
// inner guard would clear the flag for the outer one, so both users test g_mirroring before making
// one.
struct MirrorGuard
{
    MirrorGuard() { g_mirroring = true; }
    ~MirrorGuard() { g_mirroring = false; }
};

// A blanked offset box holds a stale value: leaving it must not write that
// value into every selected instance. Typing into it clears the mark.
const char* const BlankMark = "vxBlank";

// Cuts towards zero instead of rounding: 12.9 gives 12 and -0.5 gives 0.
int truncated(double v)
{
    return int(v);
}

// Null for id 0, and also when the id's object is gone or is not an AppInstance, so callers must
// test the result.
AppInstance* instanceOfId(AppId id)
{
    return id == 0 ? nullptr : qobject_cast<AppInstance*>(id.appObject());
}

// An entry without item data, such as "<Plugin>", gives a default-constructed AppId. Entries made
// by addInstancePath hold a QObject pointer instead and must not be read with this.
AppId idOfEntry(const QComboBox* box, int index)
{
    return box->itemData(index).value<AppId>();
}

// Stores the id, not the pointer: an entry may outlive its instance, and instanceOfId resolves it
// only when it is used.
void addInstanceEntry(QComboBox* box, const AppInstance* inst)
{
    box->addItem(inst->objectName(), QVariant::fromValue(inst->id));
}

// Makes the entry of ref current, appending it when the box has none.
void showReference(QComboBox* box, const AppInstance* ref)
{
    if (!ref) {
        box->setCurrentIndex(-1);
        return;
    }
    for (int i = 0; i < box->count(); ++i) {
        // Entries are matched by id; the shown name plays no part.
        if (idOfEntry(box, i) == ref->id) {
            box->setCurrentIndex(i);
            return;
        }
    }
    addInstanceEntry(box, ref);
    box->setCurrentIndex(box->count() - 1);
}

void showOffset(QSpinBox* box, bool common, int value)
{
    // The mark is set on every call, so showing a common value also lifts it. Otherwise an offset
    // shown after a blank one could not be committed by leaving the box.
    box->setProperty(BlankMark, !common);
    if (common)
        box->setValue(value);
    else
        box->clear();
}

// Showing values must never write them back: a value outside a box's
// range would be clamped and reach the instances through the box's signal.
std::vector<std::unique_ptr<QSignalBlocker>> blockPanelSignals(Ui_MainWindowClass* ui)
{
    // The caller must keep the returned vector in a named variable for as long as it fills the
    // panel. The signals come back when the vector is destroyed, so a discarded result would block
    // nothing.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* widget : std::initializer_list<QObject*>{
             ui->instanceName, ui->instanceParent, ui->instanceClass, ui->instanceDepth, ui->instanceAlerts,
             ui->instanceXAlign, ui->instanceXSide, ui->instanceXRef, ui->instanceXOffset, ui->instanceYAlign,
             ui->instanceYSide, ui->instanceYRef, ui->instanceYOffset, ui->instanceWRef, ui->instanceHRef,
             ui->instanceWidthMod, ui->instanceHeightMod, ui->instanceWidthUnits, ui->instanceHeightUnits})
        blockers.emplace_back(new QSignalBlocker(widget));
    return blockers;
}

// Expects the caller to hold the signal blockers. The parent and class boxes lose their entries,
// while the reference boxes keep theirs and merely have none current.
void blankInstancePanel(Ui_MainWindowClass* ui)
{
    ui->instanceGeneralBox->setEnabled(false);
    ui->instanceName->clear();
    ui->instanceParent->clear();
    ui->instanceClass->clear();
    ui->instancePosSize->clear();
    ui->instanceDepth->clear();
    ui->instanceAlerts->setTristate(true);
    ui->instanceAlerts->setCheckState(Qt::PartiallyChecked);
    ui->instancePositionBox->setEnabled(false);
    showOffset(ui->instanceXOffset, false, 0);
    ui->instanceXAlign->setCurrentIndex(-1);
    ui->instanceXSide->setCurrentIndex(-1);
    ui->instanceXRef->setCurrentIndex(-1);
    showOffset(ui->instanceYOffset, false, 0);
    ui->instanceYAlign->setCurrentIndex(-1);
    ui->instanceYSide->setCurrentIndex(-1);
    ui->instanceYRef->setCurrentIndex(-1);
    ui->instanceSizeBox->setEnabled(false);
    ui->instanceWRef->setCurrentIndex(-1);
    ui->instanceWidthMod->clear();
    ui->instanceWidthUnits->setCurrentIndex(-1);
    ui->instanceHRef->setCurrentIndex(-1);
    ui->instanceHeightMod->clear();
    ui->instanceHeightUnits->setCurrentIndex(-1);
}

// Scene position, size and depth, which only a single selection has.
void showPlacement(Ui_MainWindowClass* ui, const AppInstance* inst)
{
    const QPointF at = inst->scenePos();
    // A position of 10.7, 20.2 and a size of 100 by 50.9 read "10,20 100x50".
    ui->instancePosSize->setText(QStringLiteral("%1,%2 %3x%4")
                                     .arg(truncated(at.x()))
                                     .arg(truncated(at.y()))
                                     .arg(truncated(inst->size.width()))
                                     .arg(truncated(inst->size.height())));
    const QGraphicsItem* parentItem = inst->parentItem();
    // The parent's child items include the instance itself, so four children give a depth range of
    // 0 to 3. An item without a parent can only have depth 0.
    const int siblings = parentItem ? parentItem->childItems().size() : 1;
    // The maximum goes first: with an old maximum of 2, a depth of 5 would be clamped to 2.
    ui->instanceDepth->setMaximum(qMax(0, siblings - 1));
    ui->instanceDepth->setValue(truncated(inst->zValue()));
}

std::array<QComboBox*, 4> referenceBoxes(Ui_MainWindowClass* ui)
{
    return {{ui->instanceXRef, ui->instanceYRef, ui->instanceWRef, ui->instanceHRef}};
}

// Empties the parent and reference boxes; a size may also follow the plug-in's.
void clearReferenceEntries(Ui_MainWindowClass* ui)
{
    ui->instanceParent->clear();
    for (QComboBox* box : referenceBoxes(ui))
        box->clear();
    // "<Plugin>" must be the first entry of both size boxes, because showAxis selects entry 0 for
    // a size without a reference.
    ui->instanceWRef->addItem(MainWindow::tr("<Plugin>"));
    ui->instanceHRef->addItem(MainWindow::tr("<Plugin>"));
}

// The parent and its children, as references; the children also as parents.
void addChildEntries(Ui_MainWindowClass* ui, const AppInstance* parentInst)
{
    // The parent is not added to the parent box here, since addInstancePath has already put it
    // there.
    for (QComboBox* box : referenceBoxes(ui))
        addInstanceEntry(box, parentInst);
    for (const AppInstance* child : parentInst->childInstances()) {
        addInstanceEntry(ui->instanceParent, child);
        for (QComboBox* box : referenceBoxes(ui))
            addInstanceEntry(box, child);
    }
}

void showClasses(Ui_MainWindowClass* ui, const QList<AppLibrary*>& libs, bool common, const QString& classId)
{
    ui->instanceClass->clear();
    for (const AppLibrary* lib : libs) {
        for (const AppClass* cls : lib->classes())
            ui->instanceClass->addItem(cls->id());
    }
    // Stays -1, no current class, when the selection disagrees or no library has the class. If
    // several entries have the same id, the last one is chosen.
    int current = -1;
    if (common) {
        for (int i = 0; i < ui->instanceClass->count(); ++i) {
            if (ui->instanceClass->itemText(i) == classId)
                current = i;
        }
    }
    ui->instanceClass->setCurrentIndex(current);
}

// The boxes of one axis of the position and the side of the size along it.
struct AxisBoxes
{
    // Both showAxis calls fill this by position, so the order of the fields matters: swapping two
    // combo boxes would still compile.
    QComboBox* ref;
    QSpinBox* offset;
    QComboBox* align;
    QComboBox* side;
    QComboBox* sizeRef;
    QSpinBox* mod;
    QComboBox* units;
};

void showAxis(const AppSelectionSummary::Axis& a, const AppInstance* parentInst, const AxisBoxes& boxes)
{
    // An agreed null reference stands for the parent, so the parent's entry is shown. Without a
    // parent either, showReference leaves the box with no current entry.
    if (a.ref.agreed)
        showReference(boxes.ref, a.ref.value ? a.ref.value : parentInst);
    else
        boxes.ref->setCurrentIndex(-1);
    showOffset(boxes.offset, a.offset.agreed, a.offset.value);
    boxes.align->setCurrentIndex(a.align.orNone(-1));
    boxes.side->setCurrentIndex(a.side.orNone(-1));

    // Three cases: differing references leave the box blank, an agreed null shows "<Plugin>" at
    // entry 0, and an agreed instance shows its own entry.
    if (!a.sizeRef.agreed)
        boxes.sizeRef->setCurrentIndex(-1);
    else if (!a.sizeRef.value)
        boxes.sizeRef->setCurrentIndex(0);
    else
        showReference(boxes.sizeRef, a.sizeRef.value);
    boxes.mod->setEnabled(true);
    if (a.mod.agreed)
        boxes.mod->setValue(a.mod.value);
    else
        boxes.mod->clear();
    boxes.units->setEnabled(true);
    boxes.units->setCurrentIndex(a.units.orNone(-1));
}

// The third state is used only to show a mixed selection. With a common value it is switched off,
// so that clicks toggle between on and off.
void showAlerts(QCheckBox* box, bool common, bool alerts)
{
    if (common) {
        box->setTristate(false);
        box->setChecked(alerts);
    } else {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
    }
}

} // namespace

void MainWindow::wireInstancePanel()
{
    for (AppSpinBox* box : {ui->instanceXOffset, ui->instanceYOffset}) {
        // textEdited comes only from the user's typing, not from values set by code, so showOffset
        // can blank the box without lifting its own mark. Call this once: every call adds another
        // connection.
        if (QLineEdit* edit = box->findChild<QLineEdit*>())
            connect(edit, &QLineEdit::textEdited, box, [box] { box->setProperty(BlankMark, false); });
    }
}

// In the order the selection model reports, and empty when the tree has no selection model or
// there is no instance tree.
QList<AppInstance*> MainWindow::selectedInstances() const
{
    QList<AppInstance*> list;
    const QItemSelectionModel* selection = ui->instanceTreeView->selectionModel();
    if (!selection || !instanceTree_)
        return list;
    for (const QModelIndex& index : selection->selectedIndexes()) {
        // The selection lists every cell of a row. Keeping column 0 alone stops an instance from
        // appearing once per column and being edited repeatedly.
        if (index.column() != 0)
            continue;
        if (AppInstance* inst = instanceTree_->instanceFromIndex(index))
            list.append(inst);
    }
    return list;
}

// Lists the outermost ancestor first and inst itself last: for C inside B inside A the entries are
// A, B, C. They carry QObject pointers, which is what on_instanceParent_activated reads back.
void MainWindow::addInstancePath(AppInstance* inst)
{
    QList<AppInstance*> path;
    for (AppInstance* step = inst; step; step = step->parentInstance())
        path.prepend(step);
    for (AppInstance* step : path)
        ui->instanceParent->addItem(step->objectName(), QVariant::fromValue<QObject*>(step));
}

// Only marks the panel as stale, so several changes in a row can share one rebuild.
void MainWindow::refreshInstanceDetails()
{
    detailsDirty = true;
}

void MainWindow::doRefreshInstanceDetails()
{
    // Cleared before the work, so that a change marked during the refresh is not lost.
    detailsDirty = false;
    const QList<AppInstance*> selection = selectedInstances();
    // Lives until the method returns, so everything below fills the panel without starting an
    // edit.
    const auto blockers = blockPanelSignals(ui);

    if (selection.isEmpty()) {
        blankInstancePanel(ui);
        setFocusInstance();
        return;
    }

    AppInstance* first = selection.first();
    ui->instanceGeneralBox->setEnabled(true);
    ui->instancePositionBox->setEnabled(true);
    ui->instanceSizeBox->setEnabled(true);

    // Placement and the setup panel belong to one instance; with several selected they are emptied
    // instead.
    if (selection.size() == 1) {
        setFocusInstance(first);
        showPlacement(ui, first);
    } else {
        setFocusInstance();
        ui->instancePosSize->clear();
        ui->instanceDepth->clear();
    }

    const AppSelectionSummary summary(selection);
    if (summary.name.agreed)
        ui->instanceName->setText(summary.name.value);
    else
        ui->instanceName->clear();

    // Must come before any entry is added, since it also empties the parent box.
    clearReferenceEntries(ui);

    const bool parent = summary.parent.agreed;
    AppInstance* parentInst = summary.parent.value;
    if (parent && parentInst) {
        addInstancePath(parentInst);
        // Taken after the path and before the children: a path of three entries gives 2, and the
        // children follow from 3.
        const int parentEntry = ui->instanceParent->count() - 1;
        addChildEntries(ui, parentInst);
        ui->instanceParent->setCurrentIndex(parentEntry);
        showClasses(ui, libraries(), summary.classId.agreed, summary.classId.value);
    } else {
        // With differing parents, or none, the box offers the root and the selected instances but
        // has no current entry.
        if (instanceTree_ && instanceTree_->root())
            addInstanceEntry(ui->instanceParent, instanceTree_->root());
        for (const AppInstance* inst : selection)
            addInstanceEntry(ui->instanceParent, inst);
        ui->instanceParent->setCurrentIndex(-1);
        ui->instanceClass->setCurrentIndex(-1);
    }

    // Needs the reference boxes filled already: showReference searches them and appends what it
    // does not find.
    showAxis(summary.x, parentInst,
             {ui->instanceXRef, ui->instanceXOffset, ui->instanceXAlign, ui->instanceXSide, ui->instanceWRef,
              ui->instanceWidthMod, ui->instanceWidthUnits});
    showAxis(summary.y, parentInst,
             {ui->instanceYRef, ui->instanceYOffset, ui->instanceYAlign, ui->instanceYSide, ui->instanceHRef,
              ui->instanceHeightMod, ui->instanceHeightUnits});

    for (QComboBox* box : referenceBoxes(ui))
        box->setEnabled(parent);
    showAlerts(ui->instanceAlerts, summary.alerts.agreed, summary.alerts.value);

    // Overrides the enabling above: a selection that is not editable is still shown, but its boxes
    // are off.
    ui->instanceGeneralBox->setEnabled(summary.editable);
    ui->instancePositionBox->setEnabled(summary.editable);
    ui->instanceSizeBox->setEnabled(summary.editable);
    // What the user types from here on is new.
    ui->instanceName->setModified(false);
}

void MainWindow::setFocusInstance(AppInstance* inst)
{
    // The same instance keeps its panel, so refreshing the details does not rebuild the editors
    // the user may be working in.
    if (inst && inst->id == focusInstanceId)
        return;
    if (!inst && focusInstanceId == 0 && !ui->instanceSettingsArea->widget())
        return;
    // takeWidget hands ownership back from the area, so the old panel has to be deleted here.
    delete ui->instanceSettingsArea->takeWidget();
    ui->instanceSettingsArea->setMinimumWidth(0);
    ui->instanceSettingsArea->setWindowTitle(QStringLiteral("Settings - (No instance selected)"));
    focusInstanceId = 0;
    if (!inst)
        return;

    const AppId id = inst->id;
    // Set before the panel is built, because refreshInstanceUI ignores an id that is not the
    // focus.
    focusInstanceId = id;
    refreshInstanceUI(id);
    // Captures the id, not the pointer, which is no longer usable as an AppInstance by then.
    // Regaining the focus adds another connection, but the first to run clears focusInstanceId and
    // the others then find no match.
    connect(inst, &QObject::destroyed, this, [this, id] {
        if (focusInstanceId == id)
            setFocusInstance();
    });
}

void MainWindow::setFocusInstance()
{
    setFocusInstance(nullptr);
}

void MainWindow::refreshInstanceUI(AppId id)
{
    if (id != 0 && id != focusInstanceId)
        return;
    AppInstance* inst = instanceOfId(id);
    if (!inst)
        return;
    QScrollArea* area = ui->instanceSettingsArea;
    area->setWindowTitle(QStringLiteral("Settings - %1").arg(inst->classId));
    QWidget* panel = setupPanelFor(inst, area);
    // The area takes ownership of the panel and deletes the one it replaces.
    area->setWidget(panel);
    // The area never scrolls sideways: it takes the width its panel needs
    // from its neighbours, so no editor is cut off at its right edge.
    const int frame = 2 * area->frameWidth();
    const int bar = area->verticalScrollBar()->sizeHint().width();
    // The scroll bar's width is counted even while the bar is hidden, so its appearance cuts
    // nothing off. A panel of 200 with a bar of 16 and a frame of 1 on each side gives 218; no
    // panel gives 0.
    area->setMinimumWidth(panel ? panel->minimumSizeHint().width() + bar + frame : 0);
}

void MainWindow::refreshInstanceUI()
{
    refreshInstanceUI(AppId(0));
}

void MainWindow::on_instanceTreeView_selectionChange(QItemSelection selected, QItemSelection deselected)
{
    if (!g_mirroring && instanceTree_) {
        // setSelected makes the scene report a change; the guard makes sceneSelectionChanged
        // ignore it instead of rewriting the tree's selection halfway through this copy.
        MirrorGuard guard;
        for (const QModelIndex& index : deselected.indexes()) {
            if (AppInstance* inst = instanceTree_->instanceFromIndex(index))
                inst->setSelected(false);
        }
        for (const QModelIndex& index : selected.indexes()) {
            if (AppInstance* inst = instanceTree_->instanceFromIndex(index))
                inst->setSelected(true);
        }
    }
    // Outside the test on purpose of order: a selection copied in from the scene skips the loops
    // but must still mark the details stale.
    detailsDirty = true;
}

void MainWindow::sceneSelectionChanged()
{
    if (!ui || g_mirroring)
        return;
    // Stays off until doRefreshInstanceDetails has looked at the new selection and enabled it
    // again.
    ui->instancePositionBox->setEnabled(false);
    QItemSelectionModel* model = ui->instanceTreeView->selectionModel();
    if (!model || !scene_ || !instanceTree_)
        return;

    QItemSelection selection;
    for (QGraphicsItem* item : scene_->selectedItems()) {
        // Scene items that are not instances have no row in the tree and are passed over.
        if (AppInstance* inst = dynamic_cast<AppInstance*>(item)) {
            const QModelIndex index = instanceTree_->indexFromInstance(inst);
            if (index.isValid())
                selection.select(index, index);
        }
    }
    // Hidden instances cannot be selected in the scene: they keep their row's selection.
    for (const QModelIndex& index : model->selectedRows(0)) {
        const AppInstance* inst = instanceTree_->instanceFromIndex(index);
        if (inst && !inst->isVisible())
            selection.select(index, index);
    }
    // Keeps the tree's slot from pushing this selection back into the scene.
    MirrorGuard guard;
    // Replaces the whole selection, so the rows of hidden instances had to be collected before
    // this call. The Rows flag widens each column 0 index to its full row.
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::on_instanceClass_activated(QString id)
{
    if (id.isEmpty())
        return;
    // The selection is read at the moment of the edit, not taken from the details last shown.
    AppSelectionEdit(instanceTree_, selectedInstances()).setClass(id);
}

void MainWindow::on_instanceDepth_stepping(int steps)
{
    if (steps == 0)
        return;
    AppSelectionEdit(instanceTree_, selectedInstances()).stepDepth(steps);
    detailsDirty = true;
}

// The entry's position in the box is itself the unit value, as showAxis reads it back, so the
// order of the entries must match on both sides.
void MainWindow::unitsSelected(Qt::Orientation o, int index)
{
    if (index < 0)
        return;
    AppSelectionEdit(instanceTree_, selectedInstances()).setUnits(o, index);
    detailsDirty = true;
}

void MainWindow::on_instanceHeightUnits_activated(int index)
{
    unitsSelected(Qt::Vertical, index);
}

void MainWindow::on_instanceWidthUnits_activated(int index)
{
    unitsSelected(Qt::Horizontal, index);
}

// The flag size picks the width or height reference instead of the position's; a null ref clears
// it.
void MainWindow::referSelected(Qt::Orientation o, bool size, AppInstance* ref)
{
    AppSelectionEdit(instanceTree_, selectedInstances()).setReference(o, size, ref);
    detailsDirty = true;
}

void MainWindow::on_instanceHRef_activated(int index)
{
    if (index < 0)
        return;
    // "<Plugin>", and an entry whose instance is gone, clear the reference.
    referSelected(Qt::Vertical, true, instanceOfId(idOfEntry(ui->instanceHRef, index)));
}

void MainWindow::on_instanceWRef_activated(int index)
{
    if (index < 0)
        return;
    const AppId id = idOfEntry(ui->instanceWRef, index);
    AppInstance* ref = instanceOfId(id);
    // An id other than 0 without an instance belongs to an entry that outlived its instance; the
    // selection then keeps its reference.
    if (id != 0 && !ref) {
        qDebug() << "Unknown width reference" << id;
        return;
    }
    // "<Plugin>" clears the reference, as it does for the height.
    referSelected(Qt::Horizontal, true, ref);
}

void MainWindow::on_instanceYRef_activated(int index)
{
    if (index >= 0)
        referSelected(Qt::Vertical, false, instanceOfId(idOfEntry(ui->instanceYRef, index)));
}

void MainWindow::on_instanceXRef_activated(int index)
{
    if (index >= 0)
        referSelected(Qt::Horizontal, false, instanceOfId(idOfEntry(ui->instanceXRef, index)));
}

void MainWindow::modSelected(Qt::Orientation o, int value)
{
    AppSelectionEdit(instanceTree_, selectedInstances()).setMod(o, value);
    detailsDirty = true;
}

// valueChanged also fires when code sets the value, so this slot and the width's rely on
// blockPanelSignals during a refresh. Without it, showing a size would write it to the selection.
void MainWindow::on_instanceHeightMod_valueChanged(int value)
{
    modSelected(Qt::Vertical, value);
}

void MainWindow::on_instanceWidthMod_valueChanged(int value)
{
    modSelected(Qt::Horizontal, value);
}

// The two side boxes pass true for refSide and the two align boxes pass false; the index is the
// entry's position in its box.
void MainWindow::alignSelected(Qt::Orientation o, bool refSide, int index)
{
    if (index < 0)
        return;
    AppSelectionEdit(instanceTree_, selectedInstances()).setAlign(o, refSide, index);
    detailsDirty = true;
}

void MainWindow::on_instanceYSide_activated(int index)
{
    alignSelected(Qt::Vertical, true, index);
}

void MainWindow::on_instanceYAlign_activated(int index)
{
    alignSelected(Qt::Vertical, false, index);
}

void MainWindow::on_instanceXSide_activated(int index)
{
    alignSelected(Qt::Horizontal, true, index);
}

void MainWindow::on_instanceXAlign_activated(int index)
{
    alignSelected(Qt::Horizontal, false, index);
}

void MainWindow::offsetEdited(Qt::Orientation o)
{
    const AppSpinBox* box = o == Qt::Horizontal ? ui->instanceXOffset : ui->instanceYOffset;
    // editingFinished also comes when the box merely loses the focus. With offsets 10 and 30 the
    // box is blank and marked, so tabbing through writes nothing; typing 20 lifts the mark and the
    // edit is applied with 20.
    if (!box->property(BlankMark).toBool())
        AppSelectionEdit(instanceTree_, selectedInstances()).setOffset(o, box->value());
    detailsDirty = true;
}

void MainWindow::offsetStepped(Qt::Orientation o, int steps)
{
    // Moves relative to where the instances are and does not read the box, so stepping also works
    // while the box is blank.
    AppSelectionEdit(instanceTree_, selectedInstances()).moveBy(o, steps);
    detailsDirty = true;
}

void MainWindow::on_instanceYOffset_editingFinished()
{
    offsetEdited(Qt::Vertical);
}

void MainWindow::on_instanceYOffset_stepping(int steps)
{
    offsetStepped(Qt::Vertical, steps);
}

void MainWindow::on_instanceXOffset_editingFinished()
{
    offsetEdited(Qt::Horizontal);
}

void MainWindow::on_instanceXOffset_stepping(int steps)
{
    offsetStepped(Qt::Horizontal, steps);
}

void MainWindow::on_instanceParent_activated(int index)
{
    if (index < 0 || !instanceTree_)
        return;
    // Only the entries of the shown parent and its ancestors carry an
    // instance; it must still be one of the layout's.
    AppInstance* target =
        AppSelectionEdit::layoutInstance(instanceTree_, ui->instanceParent->itemData(index).value<QObject*>());
    // Child entries carry an AppId, so they read as a null object here and picking one changes
    // nothing.
    if (target)
        AppSelectionEdit(instanceTree_, selectedInstances()).reparent(target);
}

void MainWindow::on_instanceName_editingFinished()
{
    // Leaving the field without typing renames nothing.
    if (!ui->instanceName->isModified())
        return;
    // Cleared before renaming: Return and the later loss of focus both end the editing, and the
    // second must not rename again.
    ui->instanceName->setModified(false);
    AppSelectionEdit(instanceTree_, selectedInstances()).rename(ui->instanceName->text());
}

void MainWindow::on_instanceAlerts_stateChanged(int state)
{
    // The partial state only displays a mixed selection and is no value to write. The first click
    // on it leads to checked, which turns the alerts on for the whole selection.
    if (state == Qt::PartiallyChecked)
        return;
    ui->instanceAlerts->setTristate(false);
    AppSelectionEdit(instanceTree_, selectedInstances()).setAlerts(state == Qt::Checked);
}
