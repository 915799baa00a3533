/*
 * Default for backends that cannot tell cheaply whether devices changed.
 */
#include "VX_HidBackend.h"

VX_HidBackend::~VX_HidBackend() = default;

bool VX_HidBackend::mayHaveChanged()
{
    return true;
}
