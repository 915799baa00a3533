/*
 * Writes integer values straight into the record: setValue() then asks the host to read again,
 * while setup_change() reports a value the host wrote.
 */
#include "VX_Qt_int.h"

VX_Qt_int::VX_Qt_int(VX_QtObject* parent, const QString& name, int value, int min, int max, int flags)
    : VX_QtSetupItem(parent, name, VX_SETUP_INTEGER, flags)
{
    record_.data.integer = value;
    record_.param.integer.min = min;
    record_.param.integer.max = max;
}

VX_Qt_int::~VX_Qt_int() = default;

void VX_Qt_int::setRange(int min, int max)
{
    record_.param.integer.min = min;
    record_.param.integer.max = max;
}

void VX_Qt_int::setup_resize(size_t size)
{
    // An integer needs no buffer.
    Q_UNUSED(size)
}

void VX_Qt_int::setup_change()
{
    emit change(record_.data.integer);
    VX_QtSetupItem::setup_change();
}

void VX_Qt_int::setValue(int value)
{
    // An equal value ends here, without refresh or signal.
    if (value == record_.data.integer)
        return;
    record_.data.integer = value;
    refresh();
    emit set();
}
