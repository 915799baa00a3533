#ifndef THREADMARKER_H
#define THREADMARKER_H

// Marks every QThread as it starts, whoever started it, through Qt's
// signal-spy hook, and gives it a stack of its own for the crash handler.
// The crash handler reads the mark: it may not ask Qt, which can allocate.
class ThreadMarker
{
public:
    // Takes the hook's slot, calling on what held it; repeating it is harmless.
    static void install();
    // Gives the slot back to what held it before.
    static void uninstall();
    // True on a thread that started as a QThread; async-signal-safe.
    static bool isQtThread();
};

#endif // THREADMARKER_H
