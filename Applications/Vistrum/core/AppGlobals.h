#ifndef APPGLOBALS_H
#define APPGLOBALS_H

#include <atomic>

class MainWindow;
class QDateTime;

// The one main window; null before main sets it and again after the event loop.
// Every reader tests it for null first.
extern MainWindow* mainWindowInstance;

// Extra load-tracing log lines; read without a lock by the library threads.
extern std::atomic<bool> verboseLoadLogging;

// Sets the main window's window-modified mark; nothing without a main window.
void markLayoutModified();

// Milliseconds from `from` to `to`, negative when `to` lies before `from`;
// the largest int when `to` is not valid. Clamped to the int range.
int msecsBetween(const QDateTime& from, const QDateTime& to);

#endif // APPGLOBALS_H
