#ifndef CRASHCHARGE_H
#define CRASHCHARGE_H

#include <QString>

#include <cstddef>
#include <cstdint>

// Which plug-in a crash the program cannot contain is charged to: the one
// whose image holds the faulting instruction, or the one that made the
// crashing thread (a thread carries its maker from its start, a crash in
// the C library on it is still its maker's). The crash handler reads it
// and writes the charge to a file named in advance, so that the next start
// leaves the plug-in out; everything the handler calls is
// async-signal-safe and allocates nothing.
class CrashCharge
{
public:
    // What a crash left in the file for the next start.
    struct Record
    {
        QString name;
        int signal = 0;
        // From the plug-in's start to the crash; negative when unknown.
        qint64 ms = -1;
        // Inside the dynamic loader, not on a thread of the plug-in's own.
        bool inLoader = false;
        // The program's end ran and counted the crash in the settings.
        bool counted = false;
    };

    // The file a charge is written to; set before any plug-in starts.
    static void setFile(const QString& path);
    // Reads and removes what the last run left; false when it left nothing.
    static bool take(Record* record);
    // The program's end has counted the charged crash.
    static void markCounted();

    // The plug-in starts running code of the image that holds address.
    static void enter(const char* name, const void* address);
    // The plug-in charged with code running at address: -1 for none.
    static int slotOf(std::uintptr_t address);
    // The plug-in whose code is on the calling thread's stack, else the
    // calling thread's own: for a thread being made. Not for the handler.
    static int slotOfCaller();
    static void setThreadSlot(int slot);
    static int threadSlot();
    // Of a slot: its name and the time of its start (monotonic ms).
    static const char* nameOf(int slot);
    static long startMsOf(int slot);
    // The file's name, for the handler; empty when none was set.
    static const char* file();
    static long monotonicMs();
};

#endif // CRASHCHARGE_H
