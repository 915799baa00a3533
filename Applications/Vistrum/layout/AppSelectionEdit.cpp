/*
 * Applies one change from the panel to a selection, instance by instance. The list is copied at
 * construction, so the loops keep their instances even if the scene's selection changes meanwhile.
 * Units, size modifier, alignment and offset are compared first, so entering the value already
 * shown does not mark the layout modified. Moves work on the position within the parent, while a
 * change of parent goes through the tree.
 */
#include "AppSelectionEdit.h"

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"

int AppSelectionEdit::offsetOf(const AppInstance* inst, Qt::Orientation o)
{
    // The conversion to int cuts toward zero: a position of 12.5 with an origin of 5 gives 7.
    const QPointF offset = inst->pos() - inst->origin;
    return int(o == Qt::Horizontal ? offset.x() : offset.y());
}

AppInstance* AppSelectionEdit::layoutInstance(const AppInstanceTree* tree, const QObject* object)
{
    if (!object)
        return nullptr;
    // The root is tested apart from the list. Instances are cast up to QObject and compared as
    // pointers, so object may be of any class.
    if (object == static_cast<QObject*>(tree->root()))
        return tree->root();
    AppInstance* found = nullptr;
    for (AppInstance* inst : tree->allInstances()) {
        if (static_cast<QObject*>(inst) == object)
            found = inst;
    }
    return found;
}

void AppSelectionEdit::setClass(const QString& classId) const
{
    markLayoutModified();
    for (AppInstance* inst : selection_)
        inst->setClassId(classId);
}

void AppSelectionEdit::stepDepth(int steps) const
{
    for (AppInstance* inst : selection_) {
        for (int i = 0; i < qAbs(steps); ++i) {
            if (steps > 0)
                tree_->raise(inst);
            else
                tree_->lower(inst);
        }
    }
    markLayoutModified();
}

void AppSelectionEdit::setUnits(Qt::Orientation o, int index) const
{
    for (AppInstance* inst : selection_) {
        if (inst->axis(o).units != index) {
            inst->setSizeUnits(o, index);
            markLayoutModified();
        }
    }
}

void AppSelectionEdit::setReference(Qt::Orientation o, bool size, AppInstance* ref) const
{
    for (AppInstance* inst : selection_) {
        if (size)
            inst->setSizeRef(o, ref);
        else
            inst->setRef(o, ref);
    }
    markLayoutModified();
}

void AppSelectionEdit::setMod(Qt::Orientation o, int value) const
{
    for (AppInstance* inst : selection_) {
        if (int(inst->axis(o).mod) != value) {
            inst->setSizeMod(o, value);
            markLayoutModified();
        }
    }
}

void AppSelectionEdit::setAlign(Qt::Orientation o, bool refSide, int index) const
{
    for (AppInstance* inst : selection_) {
        const AppInstance::Axis a = inst->axis(o);
        // The Axis is const, yet a plain int& binds to its member: the members refer to the
        // instance's own fields, so the assignment below changes the instance and not a copy.
        int& align = refSide ? a.refAlign : a.align;
        if (align != index) {
            align = index;
            inst->layoutAxis(o);
            markLayoutModified();
        }
    }
}

void AppSelectionEdit::setOffset(Qt::Orientation o, int value) const
{
    const bool horizontal = o == Qt::Horizontal;
    for (AppInstance* inst : selection_) {
        // Compared as whole numbers: at 12.5 with an origin of 5, entering 7 is no change and
        // keeps the fraction, while 20 moves the instance to 25.
        if (value != offsetOf(inst, o)) {
            const QPointF at = inst->pos();
            if (horizontal)
                inst->setPos(value + inst->origin.x(), at.y());
            else
                inst->setPos(at.x(), value + inst->origin.y());
            inst->layoutAxis(o);
            markLayoutModified();
        }
    }
}

void AppSelectionEdit::moveBy(Qt::Orientation o, int steps) const
{
    const QPointF by = o == Qt::Horizontal ? QPointF(steps, 0) : QPointF(0, steps);
    for (AppInstance* inst : selection_)
        inst->setPos(inst->pos() + by);
    markLayoutModified();
}

void AppSelectionEdit::reparent(AppInstance* target) const
{
    for (AppInstance* inst : selection_) {
        if (inst->parentInstance() == target)
            continue;
        // Scene position and selected state are read before the removal and put back after the
        // insertion, since the instance goes in at a placeholder position and under another
        // parent's coordinates.
        const QPointF at = inst->scenePos();
        const bool wasSelected = inst->isSelected();
        markLayoutModified();
        tree_->remove(inst);
        // Where the tree refuses target as the parent, the instance is offered at the invalid
        // index instead.
        if (!tree_->insert(inst, tree_->indexFromInstance(target), QPointF(-999, -999)))
            tree_->insert(inst, QModelIndex(), QPointF(-999, -999));
        inst->setScenePos(at);
        inst->setSelected(wasSelected);
    }
}

void AppSelectionEdit::rename(const QString& text) const
{
    auto defaultName = [](const AppInstance* inst) {
        AppClass* cls = AppLibrary::findClass(inst->classId);
        // A class that is not loaded has no default name: the name stays.
        return cls ? cls->nextInstanceName() : inst->objectName();
    };
    if (selection_.size() == 1) {
        AppInstance* inst = selection_.first();
        inst->setObjectName(text.isEmpty() ? defaultName(inst) : text);
    } else {
        int n = 1;
        // With several selected, "Knob" gives "Knob (1)", "Knob (2)" and so on, in the order of
        // the selection.
        for (AppInstance* inst : selection_) {
            if (text.isEmpty())
                inst->setObjectName(defaultName(inst));
            else
                inst->setObjectName(QStringLiteral("%1 (%2)").arg(text).arg(n++));
        }
    }
    markLayoutModified();
}

void AppSelectionEdit::setAlerts(bool alerts) const
{
    for (AppInstance* inst : selection_)
        inst->alerts = alerts;
}
