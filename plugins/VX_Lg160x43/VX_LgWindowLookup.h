#ifndef VX_LGWINDOWLOOKUP_H
#define VX_LGWINDOWLOOKUP_H

// Whether a top-level window of the given class and title exists: how the
// driver tells that the vendor's LCD software runs. On Linux that software
// does not exist, so the answer is no. Tests set their own answer.
namespace VX_LgWindowLookup {

typedef bool (*Lookup)(const char* windowClass, const char* title);

bool exists(const char* windowClass, const char* title);
// Null puts the platform's answer back.
void setLookup(Lookup lookup);

} // namespace VX_LgWindowLookup

#endif // VX_LGWINDOWLOOKUP_H
