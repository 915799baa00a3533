/*
 * Keeps a boolean in the record's int: setValue() does nothing for an unchanged value, and
 * setup_change() reduces a written value such as 5 to 1 before it emits change() and calls the
 * base.
 */
#include "VX_Qt_bool.h"

VX_Qt_bool::VX_Qt_bool(VX_QtObject* parent, const QString& name, bool value, int flags)
    : VX_QtSetupItem(parent, name, VX_SETUP_BOOLEAN, flags)
{
    record_.data.integer = value ? 1 : 0;
}

VX_Qt_bool::~VX_Qt_bool() = default;

void VX_Qt_bool::setup_change()
{
    // The host may write any int; keep the record canonical.
    record_.data.integer = record_.data.integer != 0 ? 1 : 0;
    emit change(record_.data.integer);
    VX_QtSetupItem::setup_change();
}

void VX_Qt_bool::setValue(bool value)
{
    const int v = value ? 1 : 0;
    if (v == record_.data.integer)
        return;
    record_.data.integer = v;
    refresh();
    emit set();
}
