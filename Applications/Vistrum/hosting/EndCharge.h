#ifndef ENDCHARGE_H
#define ENDCHARGE_H

#include <QString>

class PluginInfo;

// The next start after an end charged to a plug-in (a crash the program
// could not contain): an update on probation is rolled back, any other
// plug-in is left out, with the reason in the log and on its row, until it
// is loaded by hand.
class EndCharge
{
public:
    // Where the crash handler writes the charge: beside the settings.
    static QString filePath();
    // At start-up, before anything loads: names the file for this run and
    // settles what the last one left, updates of folder included.
    static void settle(const QString& folder);
    // Why the plug-in was left out; empty when it was not.
    static QString reasonOf(const PluginInfo& info);
};

#endif // ENDCHARGE_H
