#ifndef APPCOMMANDLINE_H
#define APPCOMMANDLINE_H

#include <QString>
#include <QStringList>

// What the program's command line asks for. Switches are compared
// case-sensitively and whole; anything else is a layout path, the last one wins.
class AppCommandLine
{
public:
    enum ShowMode { ShowNormal, ShowMinimized, ShowNone };

    // arguments as QCoreApplication::arguments() gives them: the program's path first.
    static AppCommandLine parse(const QStringList& arguments);

    // A layout path splits at its last "/": without one only the file name changes.
    bool hasLayoutFolder() const;
    QString layoutFolder() const;
    QString layoutFile() const;

    ShowMode showMode(bool trayAvailable) const;

    bool hidden = false;
    bool trayDisabled = false;
    QString layoutPath;
};

#endif // APPCOMMANDLINE_H
