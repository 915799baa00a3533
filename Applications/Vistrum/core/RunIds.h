#ifndef RUNIDS_H
#define RUNIDS_H

#include "AppId.h"

#include <QString>

// The ids a library's plug-in objects are handed at obj_init, fresh for
// every run of the library: a plug-in's own thread may outlive its run (a
// crash, an unload) and still call the host, and only the id it hands
// back tells which run it belongs to. Calls naming an id of an ended run
// are refused, said once per run. Any thread.
class RunIds
{
public:
    // A new run of the named library; run numbers are never reused.
    static int begin(const QString& library);
    // Nothing of the run is taken from now on.
    static void end(int run);
    static bool hasEnded(int run);
    // The id the plug-in object of target is handed in run: target itself
    // outside any run (0).
    static int issue(AppId target, int run);
    // The object handed id is gone: unless its run has ended (a crash, a
    // thread given up on), the id is forgotten and names nothing.
    static void retire(int id);
    // The object a host callback with this id is meant for, in target;
    // false, refused, when the id belongs to an ended run. code is named
    // in the refusal.
    static bool resolve(int id, int code, int* target);
    // Test seam: the object an id names, refused or not, without a word;
    // with keepRetiredForTests(true) also once its object is gone.
    static int targetForTests(int id);
    static void keepRetiredForTests(bool keep);
};

#endif // RUNIDS_H
