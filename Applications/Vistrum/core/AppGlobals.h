#ifndef APPGLOBALS_H
#define APPGLOBALS_H

#include <atomic>

class QDateTime;

// Extra load-tracing log lines; read without a lock by the library threads.
extern std::atomic<bool> verboseLoadLogging;

// Marks the layout as changed in the window; nothing without a host.
void markLayoutModified();

// Milliseconds from `from` to `to`, negative when `to` lies before `from`;
// the largest int when `to` is not valid. Clamped to the int range.
int msecsBetween(const QDateTime& from, const QDateTime& to);

#endif // APPGLOBALS_H
