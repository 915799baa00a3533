/*
 * Answers window queries through one replaceable function pointer; the platform's own lookup,
 * which finds nothing, is the default.
 */
#include "VX_LgWindowLookup.h"

namespace VX_LgWindowLookup {

static bool platformLookup(const char*, const char*)
{
    return false;
}

static Lookup current = platformLookup;

bool exists(const char* windowClass, const char* title)
{
    return current(windowClass, title);
}

void setLookup(Lookup lookup)
{
    current = lookup ? lookup : platformLookup;
}

} // namespace VX_LgWindowLookup
