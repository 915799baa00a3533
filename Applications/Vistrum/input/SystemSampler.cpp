#include "SystemSampler.h"

SystemSampler::~SystemSampler() = default;
