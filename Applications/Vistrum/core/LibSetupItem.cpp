#include "LibSetupItem.h"

LibSetupItem::LibSetupItem()
    : type(0)
    , param{0, 0, 0, 0}
    , flags(0)
    , extraInt(0)
{
}
