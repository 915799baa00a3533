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

    // Showing values must never write them back: a value outside a box's
    // range would be clamped and reach the instances through the box's signal.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QObject* widget : std::initializer_list<QObject*>{
             ui->instanceName, ui->instanceParent, ui->instanceClass, ui->instanceDepth, ui->instanceAlerts,
             ui->instanceXAlign, ui->instanceXSide, ui->instanceXRef, ui->instanceXOffset, ui->instanceYAlign,
             ui->instanceYSide, ui->instanceYRef, ui->instanceYOffset, ui->instanceWRef, ui->instanceHRef,
             ui->instanceWidthMod, ui->instanceHeightMod, ui->instanceWidthUnits, ui->instanceHeightUnits})
        blockers.emplace_back(new QSignalBlocker(widget));

    if (selection.isEmpty()) {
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
        setFocusInstance();
        return;
    }

    AppInstance* first = selection.first();
    ui->instanceGeneralBox->setEnabled(true);
    ui->instancePositionBox->setEnabled(true);
    ui->instanceSizeBox->setEnabled(true);

    if (selection.size() == 1) {
        setFocusInstance(first);
        const QPointF at = first->scenePos();
        ui->instancePosSize->setText(QStringLiteral("%1,%2 %3x%4")
                                         .arg(truncated(at.x()))
                                         .arg(truncated(at.y()))
                                         .arg(truncated(first->size.width()))
                                         .arg(truncated(first->size.height())));
        const QGraphicsItem* parentItem = first->parentItem();
        const int siblings = parentItem ? parentItem->childItems().size() : 1;
        ui->instanceDepth->setMaximum(qMax(0, siblings - 1));
        ui->instanceDepth->setValue(truncated(first->zValue()));
    } else {
        setFocusInstance();
        ui->instancePosSize->clear();
        ui->instanceDepth->clear();
    }

    bool name = true, xOffset = true, yOffset = true, parent = true, xRef = true, yRef = true;
    bool xAlign = true, yAlign = true, xSide = true, ySide = true, wRef = true, wMod = true, wUnits = true;
    bool hRef = true, hMod = true, hUnits = true, alerts = true, modifiable = true, classId = true;
    for (const AppInstance* inst : selection) {
        name = name && inst->objectName() == first->objectName();
        xOffset = xOffset && offsetOf(inst, Qt::Horizontal) == offsetOf(first, Qt::Horizontal);
        yOffset = yOffset && offsetOf(inst, Qt::Vertical) == offsetOf(first, Qt::Vertical);
        parent = parent && inst->parentInstance() == first->parentInstance();
        xRef = xRef && inst->xRef == first->xRef;
        yRef = yRef && inst->yRef == first->yRef;
        xAlign = xAlign && inst->xAlign == first->xAlign;
        yAlign = yAlign && inst->yAlign == first->yAlign;
        xSide = xSide && inst->xRefAlign == first->xRefAlign;
        ySide = ySide && inst->yRefAlign == first->yRefAlign;
        wRef = wRef && inst->wRef == first->wRef;
        wMod = wMod && truncated(inst->wMod) == truncated(first->wMod);
        wUnits = wUnits && inst->wUnits == first->wUnits;
        hRef = hRef && inst->hRef == first->hRef;
        hMod = hMod && truncated(inst->hMod) == truncated(first->hMod);
        hUnits = hUnits && inst->hUnits == first->hUnits;
        alerts = alerts && inst->alerts == first->alerts;
        modifiable = modifiable && inst->modifiable == first->modifiable;
        classId = classId && inst->classId == first->classId;
    }

    if (name)
        ui->instanceName->setText(first->objectName());
    else
        ui->instanceName->clear();

    QComboBox* const refBoxes[] = {ui->instanceXRef, ui->instanceYRef, ui->instanceWRef, ui->instanceHRef};
    ui->instanceParent->clear();
    for (QComboBox* box : refBoxes)
        box->clear();
    ui->instanceWRef->addItem(tr("<Plugin>"));
    ui->instanceHRef->addItem(tr("<Plugin>"));

    AppInstance* parentInst = first->parentInstance();
    if (parent && parentInst) {
        addInstancePath(parentInst);
        const int parentEntry = ui->instanceParent->count() - 1;
        for (QComboBox* box : refBoxes)
            addInstanceEntry(box, parentInst);
        for (const AppInstance* child : parentInst->childInstances()) {
            addInstanceEntry(ui->instanceParent, child);
            for (QComboBox* box : refBoxes)
                addInstanceEntry(box, child);
        }
        ui->instanceParent->setCurrentIndex(parentEntry);

        ui->instanceClass->clear();
        for (const AppLibrary* lib : libraries()) {
            for (const AppClass* cls : lib->classes())
                ui->instanceClass->addItem(cls->id());
        }
        int current = -1;
        if (classId) {
            for (int i = 0; i < ui->instanceClass->count(); ++i) {
                if (ui->instanceClass->itemText(i) == first->classId)
                    current = i;
            }
        }
        ui->instanceClass->setCurrentIndex(current);
    } else {
        if (instanceTree_ && instanceTree_->root())
            addInstanceEntry(ui->instanceParent, instanceTree_->root());
        for (const AppInstance* inst : selection)
            addInstanceEntry(ui->instanceParent, inst);
        ui->instanceParent->setCurrentIndex(-1);
        ui->instanceClass->setCurrentIndex(-1);
    }

    if (xRef)
        showReference(ui->instanceXRef, first->xRef ? first->xRef : parentInst);
    else
        ui->instanceXRef->setCurrentIndex(-1);
    showOffset(ui->instanceXOffset, xOffset, offsetOf(first, Qt::Horizontal));
    ui->instanceXAlign->setCurrentIndex(xAlign ? first->xAlign : -1);
    ui->instanceXSide->setCurrentIndex(xSide ? first->xRefAlign : -1);

    if (yRef)
        showReference(ui->instanceYRef, first->yRef ? first->yRef : parentInst);
    else
        ui->instanceYRef->setCurrentIndex(-1);
    showOffset(ui->instanceYOffset, yOffset, offsetOf(first, Qt::Vertical));
    ui->instanceYAlign->setCurrentIndex(yAlign ? first->yAlign : -1);
    ui->instanceYSide->setCurrentIndex(ySide ? first->yRefAlign : -1);

    if (!wRef)
        ui->instanceWRef->setCurrentIndex(-1);
    else if (!first->wRef)
        ui->instanceWRef->setCurrentIndex(0);
    else
        showReference(ui->instanceWRef, first->wRef);
    ui->instanceWidthMod->setEnabled(true);
    if (wMod)
        ui->instanceWidthMod->setValue(truncated(first->wMod));
    else
        ui->instanceWidthMod->clear();
    ui->instanceWidthUnits->setEnabled(true);
    ui->instanceWidthUnits->setCurrentIndex(wUnits ? first->wUnits : -1);

    if (!hRef)
        ui->instanceHRef->setCurrentIndex(-1);
    else if (!first->hRef)
        ui->instanceHRef->setCurrentIndex(0);
    else
        showReference(ui->instanceHRef, first->hRef);
    ui->instanceHeightMod->setEnabled(true);
    if (hMod)
        ui->instanceHeightMod->setValue(truncated(first->hMod));
    else
        ui->instanceHeightMod->clear();
    ui->instanceHeightUnits->setEnabled(true);
    ui->instanceHeightUnits->setCurrentIndex(hUnits ? first->hUnits : -1);

    for (QComboBox* box : refBoxes)
        box->setEnabled(parent);

    if (alerts) {
        ui->instanceAlerts->setTristate(false);
        ui->instanceAlerts->setChecked(first->alerts);
    } else {
        ui->instanceAlerts->setTristate(true);
        ui->instanceAlerts->setCheckState(Qt::PartiallyChecked);
    }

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
