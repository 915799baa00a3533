/*
 * Fills the instance panel's boxes from the rows selected in the instance tree and passes what the
 * user enters there on to those instances. refresh summarises the selection and writes the boxes
 * with their signals blocked, so filling them starts no edit. The edit handlers gather the
 * selection anew, hand the change to an AppSelectionEdit, and many then set dirty_, so the refill
 * waits for refreshIfDirty. Tree and scene selection are copied into each other under mirroring_,
 * which stops the copy from echoing. A single selected instance is also the focus instance, whose
 * setup panel fills the settings area.
 */
#include "AppInstancePanel.h"
#include "AppTextFit.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QDebug>
#include <QGraphicsItem>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>

#include <array>
#include <memory>
#include <vector>

#include "AppClass.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppSelectionEdit.h"
#include "AppSelectionSummary.h"
#include "AppSetupItemWidgets.h"
#include "LayoutHost.h"

namespace {

// The layer the Layer box keeps room for: 10,000 siblings.
const int widestLayer = 9999;
// The rows of a setup panel that show without scrolling.
const int shownRows = 3;

// The least height of a setup panel's first rows.
int leastRowsHeight(QWidget* panel, int rows)
{
    // Without a grid layout there are no rows to measure, and 0 leaves just the scroll area's
    // frame as its least height.
    auto* grid = qobject_cast<QGridLayout*>(panel->layout());
    if (!grid)
        return 0;
    int height = grid->contentsMargins().top();
    // With a top margin of 9, spacing of 6 and rows 24, 20 and 24 high, the sum is 9 + 24 + 26 +
    // 30 = 89. A panel with fewer rows than asked for stops at its last one.
    for (int row = 0; row < qMin(rows, grid->rowCount()); ++row) {
        int tallest = 0;
        for (int column = 0; column < grid->columnCount(); ++column) {
            QLayoutItem* item = grid->itemAtPosition(row, column);
            // Hidden widgets take no part, so a row of them adds no height but its spacing.
            if (item && item->widget() && !item->widget()->isHidden())
                tallest = qMax(tallest, item->minimumSize().height());
        }
        height += tallest + (row > 0 ? grid->verticalSpacing() : 0);
    }
    return height;
}

// Sets a flag for the lifetime of the guard.
struct MirrorGuard
{
    // The flag must outlive the guard, which holds a reference to it. Guards on one flag don't
    // nest: the inner one's end would clear the flag for the outer one too.
    explicit MirrorGuard(bool& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~MirrorGuard() { flag_ = false; }
    bool& flag_;
};

// A blanked offset box holds a stale value: leaving it must not write that
// value into every selected instance. Typing into it clears the mark.
const char* const BlankMark = "vxBlank";

// Cuts towards zero rather than rounding: 12.8 gives 12 and -3.7 gives -3.
int truncated(double v)
{
    return int(v);
}

// Gives null for id 0 and for an id whose object is gone or is no AppInstance, so callers have to
// test the result.
AppInstance* instanceOfId(AppId id)
{
    return id == 0 ? nullptr : qobject_cast<AppInstance*>(id.appObject());
}

// An entry that carries no AppId, such as "<Plugin>", yields a default-constructed one.
AppId idOfEntry(const QComboBox* box, int index)
{
    return box->itemData(index).value<AppId>();
}

// Stores the id rather than the pointer: an entry can outlast its instance, and instanceOfId looks
// the id up again when the entry is picked.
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
    // Compares ids and not texts, since two instances may bear the same name.
    for (int i = 0; i < box->count(); ++i) {
        if (idOfEntry(box, i) == ref->id) {
            box->setCurrentIndex(i);
            return;
        }
    }
    addInstanceEntry(box, ref);
    box->setCurrentIndex(box->count() - 1);
}

// The mark is set along with the text because clear() empties only what is shown; value() still
// returns the old number, which offsetEdited must not pass on.
void showOffset(QSpinBox* box, bool common, int value)
{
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
    // Signals stay blocked as long as the returned vector lives, so the caller has to keep it in a
    // local until the last box is written.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* widget : std::initializer_list<QObject*>{
             ui->instanceName, ui->instanceParent, ui->instanceClass, ui->instanceDepth, ui->instanceAlerts,
             ui->instanceXAlign, ui->instanceXSide, ui->instanceXRef, ui->instanceXOffset, ui->instanceYAlign,
             ui->instanceYSide, ui->instanceYRef, ui->instanceYOffset, ui->instanceWRef, ui->instanceHRef,
             ui->instanceWidthMod, ui->instanceHeightMod, ui->instanceWidthUnits, ui->instanceHeightUnits})
        blockers.emplace_back(new QSignalBlocker(widget));
    return blockers;
}

// Expects the caller to have blocked the boxes' signals, as refresh does; otherwise the changes
// made here would reach the edit handlers. The reference boxes keep their entries and merely show
// none.
void blankInstancePanel(Ui_MainWindowClass* ui)
{
    ui->instanceGeneralBox->setEnabled(false);
    ui->instanceName->clear();
    ui->instanceParent->clear();
    ui->instanceClass->clear();
    ui->instancePosSize->clear();
    ui->instanceDepth->clear();
    // Partially checked stands for "no common value"; alertsChanged ignores that state.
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
    ui->instancePosSize->setText(QStringLiteral("%1,%2 %3x%4")
                                     .arg(truncated(at.x()))
                                     .arg(truncated(at.y()))
                                     .arg(truncated(inst->size.width()))
                                     .arg(truncated(inst->size.height())));
    // Counts the parent's child items, the instance among them: with 5 children the layers run
    // from 0 to 4. Without a parent item 0 is the sole layer.
    const QGraphicsItem* parentItem = inst->parentItem();
    const int siblings = parentItem ? parentItem->childItems().size() : 1;
    // The maximum goes first, or a layer above the previous selection's maximum would be clamped
    // to it.
    ui->instanceDepth->setMaximum(qMax(0, siblings - 1));
    ui->instanceDepth->setValue(truncated(inst->zValue()));
}

// Returned in the order X, Y, width, height; callers treat the four alike.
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
    // Added first after the clearing, so that "<Plugin>" is entry 0 of both size boxes; showAxis
    // selects it by that index.
    ui->instanceWRef->addItem(AppInstancePanel::tr("<Plugin>"));
    ui->instanceHRef->addItem(AppInstancePanel::tr("<Plugin>"));
}

// The parent and its children, as references; the children also as parents.
void addChildEntries(Ui_MainWindowClass* ui, const AppInstance* parentInst)
{
    for (QComboBox* box : referenceBoxes(ui))
        addInstanceEntry(box, parentInst);
    for (const AppInstance* child : parentInst->childInstances()) {
        addInstanceEntry(ui->instanceParent, child);
        for (QComboBox* box : referenceBoxes(ui))
            addInstanceEntry(box, child);
    }
}

// Lists the classes library by library. The search runs on after a match, so if two libraries hold
// the same id the later entry becomes current; without a common class none is.
void showClasses(Ui_MainWindowClass* ui, const QList<AppLibrary*>& libs, bool common, const QString& classId)
{
    ui->instanceClass->clear();
    for (const AppLibrary* lib : libs) {
        for (const AppClass* cls : lib->classes())
            ui->instanceClass->addItem(cls->id());
    }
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
    // axisBoxes fills these by position, and several share a type, so swapping two fields here
    // would still compile but wire the wrong boxes.
    QComboBox* ref;
    AppSpinBox* offset;
    QComboBox* align;
    QComboBox* side;
    QComboBox* sizeRef;
    QSpinBox* mod;
    QComboBox* units;
};

// The one place that maps an orientation to its boxes, which lets the handlers serve both axes
// with the same code.
AxisBoxes axisBoxes(Ui_MainWindowClass* ui, Qt::Orientation o)
{
    if (o == Qt::Horizontal)
        return {ui->instanceXRef,  ui->instanceXOffset,   ui->instanceXAlign,    ui->instanceXSide,
                ui->instanceWRef,  ui->instanceWidthMod,  ui->instanceWidthUnits};
    return {ui->instanceYRef,  ui->instanceYOffset,    ui->instanceYAlign,     ui->instanceYSide,
            ui->instanceHRef,  ui->instanceHeightMod,  ui->instanceHeightUnits};
}

// Needs the boxes' entries in place, so showReferences has to run first. Where the selection
// disagrees on a value, the box is left blank or without a current entry.
void showAxis(const AppSelectionSummary::Axis& a, const AppInstance* parentInst, const AxisBoxes& boxes)
{
    if (a.ref.agreed)
        showReference(boxes.ref, a.ref.value ? a.ref.value : parentInst);
    else
        boxes.ref->setCurrentIndex(-1);
    showOffset(boxes.offset, a.offset.agreed, a.offset.value);
    // The summary's value is used directly as the entry's index, and alignSelected hands the index
    // back the same way, so the order of the entries in the form is part of the data's meaning.
    boxes.align->setCurrentIndex(a.align.orNone(-1));
    boxes.side->setCurrentIndex(a.side.orNone(-1));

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

// Id 0 stands for no focus instance. The form's widgets must exist by now, as wire connects to
// them at once.
AppInstancePanel::AppInstancePanel(Ui_MainWindowClass* form, LayoutHost& host, QObject* parent)
    : QObject(parent)
    , ui(form)
    , host_(host)
    , focusInstanceId_(0)
{
    wire();
}

// The activated signals come from the user's choice alone, whereas stateChanged and valueChanged
// also follow a value set by code; for those refresh depends on its blockers.
void AppInstancePanel::wire()
{
    wireAxis(Qt::Horizontal);
    wireAxis(Qt::Vertical);
    connect(ui->instanceTreeView, &AppTreeView::selectionChange, this, &AppInstancePanel::treeSelectionChanged);
    connect(ui->instanceClass, &QComboBox::textActivated, this, &AppInstancePanel::classChosen);
    connect(ui->instanceDepth, &AppSpinBox::stepping, this, &AppInstancePanel::depthStepped);
    connect(ui->instanceParent, qOverload<int>(&QComboBox::activated), this, &AppInstancePanel::parentChosen);
    connect(ui->instanceName, &QLineEdit::editingFinished, this, &AppInstancePanel::nameEdited);
    connect(ui->instanceAlerts, &QCheckBox::stateChanged, this, &AppInstancePanel::alertsChanged);
    // The layer can't be typed, so it changes through steps, which arrive in depthStepped.
    if (QLineEdit* edit = ui->instanceDepth->findChild<QLineEdit*>())
        edit->setReadOnly(true);
}

void AppInstancePanel::keepLayerWidth()
{
    // Its maximum follows the number of siblings; up to that many its width
    // does not, or a large layout would push the fields beside it past the
    // panel's edge.
    AppSpinBox* depth = ui->instanceDepth;
    // The size hint follows the longest text the range allows, so the range is widened just for
    // measuring and then put back.
    const int maximum = depth->maximum();
    depth->setMaximum(widestLayer);
    depth->setMinimumWidth(depth->sizeHint().width());
    depth->setMaximum(maximum);
}

void AppInstancePanel::wireAxis(Qt::Orientation o)
{
    const AxisBoxes boxes = axisBoxes(ui, o);
    AppSpinBox* offset = boxes.offset;
    // textEdited follows typing but not setValue or clear, so a box blanked by showOffset keeps
    // its mark until the user enters something.
    if (QLineEdit* edit = offset->findChild<QLineEdit*>())
        connect(edit, &QLineEdit::textEdited, offset, [offset] { offset->setProperty(BlankMark, false); });
    connect(offset, &QAbstractSpinBox::editingFinished, this, [this, o] { offsetEdited(o); });
    connect(offset, &AppSpinBox::stepping, this, [this, o](int steps) { offsetStepped(o, steps); });
    const auto activated = qOverload<int>(&QComboBox::activated);
    connect(boxes.ref, activated, this, [this, o](int index) { referSelected(o, false, index); });
    connect(boxes.sizeRef, activated, this, [this, o](int index) { referSelected(o, true, index); });
    connect(boxes.align, activated, this, [this, o](int index) { alignSelected(o, false, index); });
    connect(boxes.side, activated, this, [this, o](int index) { alignSelected(o, true, index); });
    connect(boxes.units, activated, this, [this, o](int index) { unitsSelected(o, index); });
    // Each change of the value is an edit. With keyboard tracking on, QSpinBox's default, typing
    // 120 passes on 1, 12 and 120.
    connect(boxes.mod, qOverload<int>(&QSpinBox::valueChanged), this, [this, o](int value) { modSelected(o, value); });
}

QList<AppInstance*> AppInstancePanel::selectedInstances() const
{
    QList<AppInstance*> list;
    const QItemSelectionModel* selection = ui->instanceTreeView->selectionModel();
    AppInstanceTree* tree = host_.instanceTree();
    if (!selection || !tree)
        return list;
    for (const QModelIndex& index : selection->selectedIndexes()) {
        // A selected row has an index for each of its columns; taking column 0 alone lists its
        // instance once.
        if (index.column() != 0)
            continue;
        if (AppInstance* inst = tree->instanceFromIndex(index))
            list.append(inst);
    }
    return list;
}

// Walking up and prepending puts the root first and inst last, and showReferences relies on that
// last place to find the parent's entry. The data is a QObject pointer, unlike the ids other
// entries hold, because parentChosen reads it as one.
void AppInstancePanel::addInstancePath(AppInstance* inst)
{
    QList<AppInstance*> path;
    for (AppInstance* step = inst; step; step = step->parentInstance())
        path.prepend(step);
    for (AppInstance* step : path)
        ui->instanceParent->addItem(step->objectName(), QVariant::fromValue<QObject*>(step));
}

void AppInstancePanel::refreshIfDirty()
{
    if (dirty_)
        refresh();
}

void AppInstancePanel::refresh()
{
    // Cleared before the work, so a markDirty that comes during the refill is kept for the next
    // refreshIfDirty.
    dirty_ = false;
    const QList<AppInstance*> selection = selectedInstances();
    // Once the boxes are filled: those of names show the one chosen whole;
    // the page takes its narrow arrangement where that leaves too little room.
    struct FitNames {
        Ui_MainWindowClass* ui;
        ~FitNames()
        {
            for (QComboBox* box : {ui->instanceParent, ui->instanceClass, ui->instanceXRef, ui->instanceYRef,
                                   ui->instanceWRef, ui->instanceHRef})
                AppTextFit::fitCurrent(box);
        }
    } fitNames{ui};
    // Declared after fitNames and therefore destroyed before it: the signals are unblocked again
    // when the names are fitted. Both also happen on the early return below.
    const auto blockers = blockPanelSignals(ui);

    if (selection.isEmpty()) {
        blankInstancePanel(ui);
        setFocusInstance(nullptr);
        return;
    }

    AppInstance* first = selection.first();
    ui->instanceGeneralBox->setEnabled(true);
    ui->instancePositionBox->setEnabled(true);
    ui->instanceSizeBox->setEnabled(true);

    // Position, size and layer belong to one instance, so several selected ones leave these fields
    // empty and have no focus instance.
    if (selection.size() == 1) {
        setFocusInstance(first);
        showPlacement(ui, first);
    } else {
        setFocusInstance(nullptr);
        ui->instancePosSize->clear();
        ui->instanceDepth->clear();
    }

    const AppSelectionSummary summary(selection);
    if (summary.name.agreed)
        ui->instanceName->setText(summary.name.value);
    else
        ui->instanceName->clear();

    // Must precede showAxis, which looks for its references among the entries added here.
    showReferences(selection, summary.parent.agreed, summary.parent.value, summary.classId.agreed,
                   summary.classId.value);
    showAxis(summary.x, summary.parent.value, axisBoxes(ui, Qt::Horizontal));
    showAxis(summary.y, summary.parent.value, axisBoxes(ui, Qt::Vertical));

    // References are picked among the parent and its children, so instances with different parents
    // have no common list to choose from.
    for (QComboBox* box : referenceBoxes(ui))
        box->setEnabled(summary.parent.agreed);
    showAlerts(ui->instanceAlerts, summary.alerts.agreed, summary.alerts.value);

    ui->instanceGeneralBox->setEnabled(summary.editable);
    ui->instancePositionBox->setEnabled(summary.editable);
    ui->instanceSizeBox->setEnabled(summary.editable);
    // What the user types from here on is new.
    ui->instanceName->setModified(false);
}

// The parent, reference and class boxes' entries.
void AppInstancePanel::showReferences(const QList<AppInstance*>& selection, bool parent, AppInstance* parentInst,
                                      bool commonClass, const QString& classId)
{
    clearReferenceEntries(ui);
    if (parent && parentInst) {
        addInstancePath(parentInst);
        // Noted before addChildEntries appends the children, while the parent is still the last
        // entry.
        const int parentEntry = ui->instanceParent->count() - 1;
        addChildEntries(ui, parentInst);
        ui->instanceParent->setCurrentIndex(parentEntry);
        showClasses(ui, host_.libraries(), commonClass, classId);
        return;
    }
    // Without a common parent the box offers the root and the selected instances themselves, with
    // none current.
    AppInstanceTree* tree = host_.instanceTree();
    if (tree && tree->root())
        addInstanceEntry(ui->instanceParent, tree->root());
    for (const AppInstance* inst : selection)
        addInstanceEntry(ui->instanceParent, inst);
    ui->instanceParent->setCurrentIndex(-1);
    ui->instanceClass->setCurrentIndex(-1);
}

void AppInstancePanel::setFocusInstance(AppInstance* inst)
{
    // Keeps the present setup panel when the focus stays, so a refresh doesn't rebuild the widgets
    // the user may be working in.
    if (inst && inst->id == focusInstanceId_)
        return;
    // Nothing to clear: no focus instance and no panel left in the area.
    if (!inst && focusInstanceId_ == 0 && !ui->instanceSettingsArea->widget())
        return;
    // takeWidget hands over ownership, so the old panel has to be deleted here; with no panel this
    // deletes null, which does nothing.
    delete ui->instanceSettingsArea->takeWidget();
    ui->instanceSettingsArea->setWindowTitle(QStringLiteral("Settings - (No instance selected)"));
    focusInstanceId_ = 0;
    if (!inst)
        return;

    const AppId id = inst->id;
    // Set before refreshSetupPanel, which turns away an id other than the focus instance's.
    focusInstanceId_ = id;
    refreshSetupPanel(id);
    // Works with the id alone, since the AppInstance part is already gone when destroyed is
    // emitted. The comparison makes connections left from earlier focus instances do nothing.
    connect(inst, &QObject::destroyed, this, [this, id] {
        if (focusInstanceId_ == id)
            setFocusInstance(nullptr);
    });
}

void AppInstancePanel::refreshSetupPanel(AppId id)
{
    // Id 0 passes this test but finds no instance below, so it changes nothing either.
    if (id != 0 && id != focusInstanceId_)
        return;
    AppInstance* inst = instanceOfId(id);
    if (!inst)
        return;
    QScrollArea* area = ui->instanceSettingsArea;
    area->setWindowTitle(QStringLiteral("Settings - %1").arg(inst->classId));
    // setWidget deletes the panel it replaces, so pointers to the former panel's widgets are
    // invalid afterwards.
    QWidget* panel = AppSetupItemWidgets::setupPanel(inst, area);
    // A panel wider than the area scrolls sideways: the window's minimum
    // width does not follow the selection.
    area->setWidget(panel);
    // Its first items show without scrolling; the page around scrolls
    // where the window is too short for that.
    area->setMinimumHeight(leastRowsHeight(panel, shownRows) + 2 * area->frameWidth());
}

// The scene is updated only when the change began in the tree. The refill runs in both cases, so a
// selection made in the scene reaches the boxes this way too.
void AppInstancePanel::treeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    AppInstanceTree* tree = host_.instanceTree();
    if (!mirroring_ && tree) {
        // setSelected can make the scene report a change; sceneSelectionChanged returns at once
        // while the flag is set.
        MirrorGuard guard(mirroring_);
        for (const QModelIndex& index : deselected.indexes()) {
            if (AppInstance* inst = tree->instanceFromIndex(index))
                inst->setSelected(false);
        }
        for (const QModelIndex& index : selected.indexes()) {
            if (AppInstance* inst = tree->instanceFromIndex(index))
                inst->setSelected(true);
        }
    }
    refresh();
}

// Builds the complete new selection first and applies it in one step, rather than selecting row by
// row.
void AppInstancePanel::sceneSelectionChanged()
{
    if (mirroring_)
        return;
    ui->instancePositionBox->setEnabled(false);
    QItemSelectionModel* model = ui->instanceTreeView->selectionModel();
    AppGraphicsScene* scene = host_.scene();
    AppInstanceTree* tree = host_.instanceTree();
    if (!model || !scene || !tree)
        return;

    QItemSelection selection;
    for (QGraphicsItem* item : scene->selectedItems()) {
        if (AppInstance* inst = dynamic_cast<AppInstance*>(item)) {
            // One index is enough for an instance, as the Rows flag below extends it to the whole
            // row.
            const QModelIndex index = tree->indexFromInstance(inst);
            if (index.isValid())
                selection.select(index, index);
        }
    }
    // Hidden instances cannot be selected in the scene: they keep their row's selection.
    for (const QModelIndex& index : model->selectedRows(0)) {
        const AppInstance* inst = tree->instanceFromIndex(index);
        if (inst && !inst->isVisible())
            selection.select(index, index);
    }
    // treeSelectionChanged sees the flag and skips copying the selection back to the scene, but
    // still refreshes the panel.
    MirrorGuard guard(mirroring_);
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void AppInstancePanel::classChosen(const QString& id)
{
    if (id.isEmpty())
        return;
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).setClass(id);
}

// Steps are passed on as a difference, so they also work for several instances, whose layer box is
// blank.
void AppInstancePanel::depthStepped(int steps)
{
    if (steps == 0)
        return;
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).stepDepth(steps);
    dirty_ = true;
}

void AppInstancePanel::unitsSelected(Qt::Orientation o, int index)
{
    if (index < 0)
        return;
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).setUnits(o, index);
    dirty_ = true;
}

void AppInstancePanel::referSelected(Qt::Orientation o, bool size, int index)
{
    if (index < 0)
        return;
    const AxisBoxes boxes = axisBoxes(ui, o);
    // Reads from the box that was used; the id is resolved afresh because the instance may have
    // gone since the box was filled.
    const AppId id = idOfEntry(size ? boxes.sizeRef : boxes.ref, index);
    AppInstance* ref = instanceOfId(id);
    // "<Plugin>" clears a size reference, and so does a height entry whose
    // instance is gone; a width entry's must still be there.
    if (size && o == Qt::Horizontal && id != 0 && !ref) {
        qDebug() << "Unknown width reference" << id;
        return;
    }
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).setReference(o, size, ref);
    dirty_ = true;
}

void AppInstancePanel::modSelected(Qt::Orientation o, int value)
{
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).setMod(o, value);
    dirty_ = true;
}

// refSide tells the two boxes apart: false for the align box, true for the side box.
void AppInstancePanel::alignSelected(Qt::Orientation o, bool refSide, int index)
{
    if (index < 0)
        return;
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).setAlign(o, refSide, index);
    dirty_ = true;
}

// A box still marked blank writes nothing, so tabbing through it leaves differing offsets as they
// are. The panel is marked dirty either way.
void AppInstancePanel::offsetEdited(Qt::Orientation o)
{
    const AppSpinBox* box = axisBoxes(ui, o).offset;
    if (!box->property(BlankMark).toBool())
        AppSelectionEdit(host_.instanceTree(), selectedInstances()).setOffset(o, box->value());
    dirty_ = true;
}

// Passes the steps instead of the box's value, which is stale while the box is blank.
void AppInstancePanel::offsetStepped(Qt::Orientation o, int steps)
{
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).moveBy(o, steps);
    dirty_ = true;
}

// An entry that gives no layout instance changes nothing, because target is then null.
void AppInstancePanel::parentChosen(int index)
{
    AppInstanceTree* tree = host_.instanceTree();
    if (index < 0 || !tree)
        return;
    // Only the entries of the shown parent and its ancestors carry an
    // instance; it must still be one of the layout's.
    AppInstance* target = AppSelectionEdit::layoutInstance(tree, ui->instanceParent->itemData(index).value<QObject*>());
    if (target)
        AppSelectionEdit(tree, selectedInstances()).reparent(target);
}

void AppInstancePanel::nameEdited()
{
    // Leaving the field without typing renames nothing.
    if (!ui->instanceName->isModified())
        return;
    // Return and then leaving the field each emit editingFinished; clearing the mark makes the
    // second one do nothing. The text itself is unaffected.
    ui->instanceName->setModified(false);
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).rename(ui->instanceName->text());
}

void AppInstancePanel::alertsChanged(int state)
{
    if (state == Qt::PartiallyChecked)
        return;
    // After the user's first choice further clicks just switch between on and off, without passing
    // through the partial state.
    ui->instanceAlerts->setTristate(false);
    AppSelectionEdit(host_.instanceTree(), selectedInstances()).setAlerts(state == Qt::Checked);
}
