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

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"

// The instance panel: the selected layout objects' position, size, depth and
// references, and the focus instance's setup panel.

namespace {

// Set while one selection is copied into the other, so the copy does not
// come back as a change of the first.
bool g_mirroring = false;

struct MirrorGuard
{
    MirrorGuard() { g_mirroring = true; }
    ~MirrorGuard() { g_mirroring = false; }
};

// A blanked offset box holds a stale value: leaving it must not write that
// value into every selected instance. Typing into it clears the mark.
const char* const BlankMark = "vxBlank";

int truncated(double v)
{
    return int(v);
}

int offsetOf(const AppInstance* inst, Qt::Orientation o)
{
    const QPointF offset = inst->pos() - inst->origin;
    return truncated(o == Qt::Horizontal ? offset.x() : offset.y());
}

AppInstance* instanceOfId(AppId id)
{
    return id == 0 ? nullptr : qobject_cast<AppInstance*>(id.appObject());
}

AppId idOfEntry(const QComboBox* box, int index)
{
    return box->itemData(index).value<AppId>();
}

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
    box->setProperty(BlankMark, !common);
    if (common)
        box->setValue(value);
    else
        box->clear();
}

// Whether every selected instance shows the first one's value.
template <typename Value>
bool agree(const QList<AppInstance*>& selection, Value value)
{
    const auto common = value(selection.first());
    return std::all_of(selection.cbegin(), selection.cend(),
                       [&](const AppInstance* inst) { return value(inst) == common; });
}

// Showing values must never write them back: a value outside a box's
// range would be clamped and reach the instances through the box's signal.
std::vector<std::unique_ptr<QSignalBlocker>> blockPanelSignals(Ui_MainWindowClass* ui)
{
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* widget : std::initializer_list<QObject*>{
             ui->instanceName, ui->instanceParent, ui->instanceClass, ui->instanceDepth, ui->instanceAlerts,
             ui->instanceXAlign, ui->instanceXSide, ui->instanceXRef, ui->instanceXOffset, ui->instanceYAlign,
             ui->instanceYSide, ui->instanceYRef, ui->instanceYOffset, ui->instanceWRef, ui->instanceHRef,
             ui->instanceWidthMod, ui->instanceHeightMod, ui->instanceWidthUnits, ui->instanceHeightUnits})
        blockers.emplace_back(new QSignalBlocker(widget));
    return blockers;
}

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
    ui->instancePosSize->setText(QStringLiteral("%1,%2 %3x%4")
                                     .arg(truncated(at.x()))
                                     .arg(truncated(at.y()))
                                     .arg(truncated(inst->size.width()))
                                     .arg(truncated(inst->size.height())));
    const QGraphicsItem* parentItem = inst->parentItem();
    const int siblings = parentItem ? parentItem->childItems().size() : 1;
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
    ui->instanceWRef->addItem(MainWindow::tr("<Plugin>"));
    ui->instanceHRef->addItem(MainWindow::tr("<Plugin>"));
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

// One axis of the position: the instance's fields and the boxes showing them.
struct AxisView
{
    Qt::Orientation orientation;
    AppInstance* AppInstance::*ref;
    int AppInstance::*align;
    int AppInstance::*side;
    QComboBox* refBox;
    QSpinBox* offsetBox;
    QComboBox* alignBox;
    QComboBox* sideBox;
};

void showAxis(const AxisView& v, const QList<AppInstance*>& selection, AppInstance* parentInst)
{
    const AppInstance* first = selection.first();
    if (agree(selection, [&](const AppInstance* inst) { return inst->*v.ref; }))
        showReference(v.refBox, first->*v.ref ? first->*v.ref : parentInst);
    else
        v.refBox->setCurrentIndex(-1);
    const bool offset = agree(selection, [&](const AppInstance* inst) { return offsetOf(inst, v.orientation); });
    showOffset(v.offsetBox, offset, offsetOf(first, v.orientation));
    const bool align = agree(selection, [&](const AppInstance* inst) { return inst->*v.align; });
    v.alignBox->setCurrentIndex(align ? first->*v.align : -1);
    const bool side = agree(selection, [&](const AppInstance* inst) { return inst->*v.side; });
    v.sideBox->setCurrentIndex(side ? first->*v.side : -1);
}

// One side of the size: the instance's fields and the boxes showing them.
struct ExtentView
{
    AppInstance* AppInstance::*ref;
    double AppInstance::*mod;
    int AppInstance::*units;
    QComboBox* refBox;
    QSpinBox* modBox;
    QComboBox* unitsBox;
};

void showExtent(const ExtentView& v, const QList<AppInstance*>& selection)
{
    const AppInstance* first = selection.first();
    if (!agree(selection, [&](const AppInstance* inst) { return inst->*v.ref; }))
        v.refBox->setCurrentIndex(-1);
    else if (!(first->*v.ref))
        v.refBox->setCurrentIndex(0);
    else
        showReference(v.refBox, first->*v.ref);
    v.modBox->setEnabled(true);
    if (agree(selection, [&](const AppInstance* inst) { return truncated(inst->*v.mod); }))
        v.modBox->setValue(truncated(first->*v.mod));
    else
        v.modBox->clear();
    v.unitsBox->setEnabled(true);
    const bool units = agree(selection, [&](const AppInstance* inst) { return inst->*v.units; });
    v.unitsBox->setCurrentIndex(units ? first->*v.units : -1);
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

void MainWindow::wireInstancePanel()
{
    for (AppSpinBox* box : {ui->instanceXOffset, ui->instanceYOffset}) {
        if (QLineEdit* edit = box->findChild<QLineEdit*>())
            connect(edit, &QLineEdit::textEdited, box, [box] { box->setProperty(BlankMark, false); });
    }
}

QList<AppInstance*> MainWindow::selectedInstances() const
{
    QList<AppInstance*> list;
    const QItemSelectionModel* selection = ui->instanceTreeView->selectionModel();
    if (!selection || !instanceTree_)
        return list;
    for (const QModelIndex& index : selection->selectedIndexes()) {
        if (index.column() != 0)
            continue;
        if (AppInstance* inst = instanceTree_->instanceFromIndex(index))
            list.append(inst);
    }
    return list;
}

void MainWindow::addInstancePath(AppInstance* inst)
{
    QList<AppInstance*> path;
    for (AppInstance* step = inst; step; step = step->parentInstance())
        path.prepend(step);
    for (AppInstance* step : path)
        ui->instanceParent->addItem(step->objectName(), QVariant::fromValue<QObject*>(step));
}

void MainWindow::refreshInstanceDetails()
{
    detailsDirty = true;
}

void MainWindow::doRefreshInstanceDetails()
{
    detailsDirty = false;
    const QList<AppInstance*> selection = selectedInstances();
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

    if (selection.size() == 1) {
        setFocusInstance(first);
        showPlacement(ui, first);
    } else {
        setFocusInstance();
        ui->instancePosSize->clear();
        ui->instanceDepth->clear();
    }

    if (agree(selection, [](const AppInstance* inst) { return inst->objectName(); }))
        ui->instanceName->setText(first->objectName());
    else
        ui->instanceName->clear();

    clearReferenceEntries(ui);

    const bool parent = agree(selection, [](const AppInstance* inst) { return inst->parentInstance(); });
    AppInstance* parentInst = first->parentInstance();
    if (parent && parentInst) {
        addInstancePath(parentInst);
        const int parentEntry = ui->instanceParent->count() - 1;
        addChildEntries(ui, parentInst);
        ui->instanceParent->setCurrentIndex(parentEntry);
        showClasses(ui, libraries(), agree(selection, [](const AppInstance* inst) { return inst->classId; }),
                    first->classId);
    } else {
        if (instanceTree_ && instanceTree_->root())
            addInstanceEntry(ui->instanceParent, instanceTree_->root());
        for (const AppInstance* inst : selection)
            addInstanceEntry(ui->instanceParent, inst);
        ui->instanceParent->setCurrentIndex(-1);
        ui->instanceClass->setCurrentIndex(-1);
    }

    showAxis({Qt::Horizontal, &AppInstance::xRef, &AppInstance::xAlign, &AppInstance::xRefAlign, ui->instanceXRef,
              ui->instanceXOffset, ui->instanceXAlign, ui->instanceXSide},
             selection, parentInst);
    showAxis({Qt::Vertical, &AppInstance::yRef, &AppInstance::yAlign, &AppInstance::yRefAlign, ui->instanceYRef,
              ui->instanceYOffset, ui->instanceYAlign, ui->instanceYSide},
             selection, parentInst);
    showExtent({&AppInstance::wRef, &AppInstance::wMod, &AppInstance::wUnits, ui->instanceWRef,
                ui->instanceWidthMod, ui->instanceWidthUnits},
               selection);
    showExtent({&AppInstance::hRef, &AppInstance::hMod, &AppInstance::hUnits, ui->instanceHRef,
                ui->instanceHeightMod, ui->instanceHeightUnits},
               selection);

    for (QComboBox* box : referenceBoxes(ui))
        box->setEnabled(parent);
    showAlerts(ui->instanceAlerts, agree(selection, [](const AppInstance* inst) { return inst->alerts; }),
               first->alerts);

    const bool modifiable = agree(selection, [](const AppInstance* inst) { return inst->modifiable; });
    const bool editable = first->modifiable && modifiable;
    ui->instanceGeneralBox->setEnabled(editable);
    ui->instancePositionBox->setEnabled(editable);
    ui->instanceSizeBox->setEnabled(editable);
    // What the user types from here on is new.
    ui->instanceName->setModified(false);
}

void MainWindow::setFocusInstance(AppInstance* inst)
{
    if (inst && inst->id == focusInstanceId)
        return;
    if (!inst && focusInstanceId == 0 && !ui->instanceSettingsArea->widget())
        return;
    delete ui->instanceSettingsArea->takeWidget();
    ui->instanceSettingsArea->setMinimumWidth(0);
    ui->instanceSettingsArea->setWindowTitle(QStringLiteral("Settings - (No instance selected)"));
    focusInstanceId = 0;
    if (!inst)
        return;

    const AppId id = inst->id;
    focusInstanceId = id;
    refreshInstanceUI(id);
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
    area->setWidget(panel);
    // The area never scrolls sideways: it takes the width its panel needs
    // from its neighbours, so no editor is cut off at its right edge.
    const int frame = 2 * area->frameWidth();
    const int bar = area->verticalScrollBar()->sizeHint().width();
    area->setMinimumWidth(panel ? panel->minimumSizeHint().width() + bar + frame : 0);
}

void MainWindow::refreshInstanceUI()
{
    refreshInstanceUI(AppId(0));
}

void MainWindow::on_instanceTreeView_selectionChange(QItemSelection selected, QItemSelection deselected)
{
    if (!g_mirroring && instanceTree_) {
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
    detailsDirty = true;
}

void MainWindow::sceneSelectionChanged()
{
    if (!ui || g_mirroring)
        return;
    ui->instancePositionBox->setEnabled(false);
    QItemSelectionModel* model = ui->instanceTreeView->selectionModel();
    if (!model || !scene_ || !instanceTree_)
        return;

    QItemSelection selection;
    for (QGraphicsItem* item : scene_->selectedItems()) {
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
    MirrorGuard guard;
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::on_instanceClass_activated(QString id)
{
    if (id.isEmpty())
        return;
    markLayoutModified();
    for (AppInstance* inst : selectedInstances())
        inst->setClassId(id);
}

void MainWindow::on_instanceDepth_stepping(int steps)
{
    if (steps == 0)
        return;
    for (AppInstance* inst : selectedInstances()) {
        for (int i = 0; i < qAbs(steps); ++i) {
            if (steps > 0)
                instanceTree_->raise(inst);
            else
                instanceTree_->lower(inst);
        }
    }
    markLayoutModified();
    detailsDirty = true;
}

void MainWindow::unitsSelected(Qt::Orientation o, int index)
{
    if (index < 0)
        return;
    for (AppInstance* inst : selectedInstances()) {
        if (inst->axis(o).units != index) {
            inst->setSizeUnits(o, index);
            markLayoutModified();
        }
    }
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

void MainWindow::referSelected(Qt::Orientation o, bool size, AppInstance* ref)
{
    for (AppInstance* inst : selectedInstances()) {
        if (size)
            inst->setSizeRef(o, ref);
        else
            inst->setRef(o, ref);
    }
    markLayoutModified();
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
    for (AppInstance* inst : selectedInstances()) {
        if (truncated(inst->axis(o).mod) != value) {
            inst->setSizeMod(o, value);
            markLayoutModified();
        }
    }
    detailsDirty = true;
}

void MainWindow::on_instanceHeightMod_valueChanged(int value)
{
    modSelected(Qt::Vertical, value);
}

void MainWindow::on_instanceWidthMod_valueChanged(int value)
{
    modSelected(Qt::Horizontal, value);
}

void MainWindow::alignSelected(Qt::Orientation o, bool refSide, int index)
{
    if (index < 0)
        return;
    for (AppInstance* inst : selectedInstances()) {
        const AppInstance::Axis a = inst->axis(o);
        int& align = refSide ? a.refAlign : a.align;
        if (align != index) {
            align = index;
            inst->layoutAxis(o);
            markLayoutModified();
        }
    }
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
    const bool horizontal = o == Qt::Horizontal;
    AppSpinBox* box = horizontal ? ui->instanceXOffset : ui->instanceYOffset;
    if (!box->property(BlankMark).toBool()) {
        const int v = box->value();
        for (AppInstance* inst : selectedInstances()) {
            if (v != offsetOf(inst, o)) {
                const QPointF at = inst->pos();
                if (horizontal)
                    inst->setPos(v + inst->origin.x(), at.y());
                else
                    inst->setPos(at.x(), v + inst->origin.y());
                inst->layoutAxis(o);
                markLayoutModified();
            }
        }
    }
    detailsDirty = true;
}

void MainWindow::offsetStepped(Qt::Orientation o, int steps)
{
    const QPointF by = o == Qt::Horizontal ? QPointF(steps, 0) : QPointF(0, steps);
    for (AppInstance* inst : selectedInstances())
        inst->setPos(inst->pos() + by);
    markLayoutModified();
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
    QObject* data = ui->instanceParent->itemData(index).value<QObject*>();
    AppInstance* target = nullptr;
    if (data) {
        if (data == static_cast<QObject*>(instanceTree_->root())) {
            target = instanceTree_->root();
        } else {
            for (AppInstance* inst : instanceTree_->allInstances()) {
                if (static_cast<QObject*>(inst) == data)
                    target = inst;
            }
        }
    }
    if (!target)
        return;

    for (AppInstance* inst : selectedInstances()) {
        if (inst->parentInstance() == target)
            continue;
        const QPointF at = inst->scenePos();
        const bool wasSelected = inst->isSelected();
        markLayoutModified();
        instanceTree_->remove(inst);
        if (!instanceTree_->insert(inst, instanceTree_->indexFromInstance(target), QPointF(-999, -999)))
            instanceTree_->insert(inst, QModelIndex(), QPointF(-999, -999));
        inst->setScenePos(at);
        inst->setSelected(wasSelected);
    }
}

void MainWindow::on_instanceName_editingFinished()
{
    // Leaving the field without typing renames nothing.
    if (!ui->instanceName->isModified())
        return;
    ui->instanceName->setModified(false);
    const QString text = ui->instanceName->text();
    const QList<AppInstance*> selection = selectedInstances();

    auto defaultName = [](const AppInstance* inst) {
        AppClass* cls = AppLibrary::findClass(inst->classId);
        // A class that is not loaded has no default name: the name stays.
        return cls ? cls->nextInstanceName() : inst->objectName();
    };
    if (selection.size() == 1) {
        AppInstance* inst = selection.first();
        inst->setObjectName(text.isEmpty() ? defaultName(inst) : text);
    } else {
        int n = 1;
        for (AppInstance* inst : selection) {
            if (text.isEmpty())
                inst->setObjectName(defaultName(inst));
            else
                inst->setObjectName(QStringLiteral("%1 (%2)").arg(text).arg(n++));
        }
    }
    markLayoutModified();
}

void MainWindow::on_instanceAlerts_stateChanged(int state)
{
    if (state == Qt::PartiallyChecked)
        return;
    ui->instanceAlerts->setTristate(false);
    for (AppInstance* inst : selectedInstances())
        inst->alerts = (state == Qt::Checked);
}
