/*
 * Has no work at start or end; a null from userInit means success.
 */
#include "VX_QtPlugin_Logic.h"

VX_QtPlugin_Logic::VX_QtPlugin_Logic() = default;

VX_QtPlugin_Logic::~VX_QtPlugin_Logic() = default;

const char* VX_QtPlugin_Logic::userInit()
{
    return nullptr;
}

void VX_QtPlugin_Logic::userTerm()
{
}
