/*
 * Reduces a selection to one value per panel field and a flag telling whether all instances share
 * it. The constructor runs a small getter for each field through shared(), and axisOf() does the
 * same for both orientations. The result is a snapshot: later changes to the instances need a new
 * summary.
 */
#include "AppSelectionSummary.h"

#include "AppInstance.h"
#include "AppSelectionEdit.h"

#include <algorithm>

namespace {

// The first instance's value, and whether every selected instance has it.
template <typename Value>
auto shared(const QList<AppInstance*>& selection, Value value)
{
    // Needs a first instance, hence the rule against empty selections. Offsets 10, 10 and 12 give
    // value 10 with agreed false. A null reference is a value like others, so instances that all
    // lack one agree.
    AppSelectionSummary::Shared<decltype(value(selection.first()))> s;
    s.value = value(selection.first());
    s.agreed = std::all_of(selection.cbegin(), selection.cend(),
                           [&](AppInstance* inst) { return value(inst) == s.value; });
    return s;
}

} // namespace

AppSelectionSummary::AppSelectionSummary(const QList<AppInstance*>& selection)
    : name(shared(selection, [](AppInstance* inst) { return inst->objectName(); }))
    , parent(shared(selection, [](AppInstance* inst) { return inst->parentInstance(); }))
    , classId(shared(selection, [](AppInstance* inst) { return inst->classId; }))
    , x(axisOf(selection, Qt::Horizontal))
    , y(axisOf(selection, Qt::Vertical))
    , alerts(shared(selection, [](AppInstance* inst) { return inst->alerts; }))
{
    // Agreement alone is not enough: a selection that agrees on false is not editable either.
    const Shared<bool> modifiable = shared(selection, [](AppInstance* inst) { return inst->modifiable; });
    editable = modifiable.agreed && modifiable.value;
}

AppSelectionSummary::Axis AppSelectionSummary::axisOf(const QList<AppInstance*>& selection, Qt::Orientation o)
{
    Axis a;
    a.ref = shared(selection, [o](AppInstance* inst) { return inst->axis(o).ref; });
    a.offset = shared(selection, [o](AppInstance* inst) { return AppSelectionEdit::offsetOf(inst, o); });
    a.align = shared(selection, [o](AppInstance* inst) { return inst->axis(o).align; });
    a.side = shared(selection, [o](AppInstance* inst) { return inst->axis(o).refAlign; });
    a.sizeRef = shared(selection, [o](AppInstance* inst) { return inst->axis(o).sizeRef; });
    a.mod = shared(selection, [o](AppInstance* inst) { return int(inst->axis(o).mod); });
    a.units = shared(selection, [o](AppInstance* inst) { return inst->axis(o).units; });
    return a;
}
