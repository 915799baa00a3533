#include "VX_HidBackend.h"

VX_HidBackend::~VX_HidBackend() = default;
