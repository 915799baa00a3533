/*
 * Turns the argument list into two flags and a layout path, and derives from them the path's parts
 * and how the window first shows.
 */
#include "AppCommandLine.h"

#include <QDir>

AppCommandLine AppCommandLine::parse(const QStringList& arguments)
{
    AppCommandLine cmd;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // The later of two tray switches wins; an unknown switch such as "--foo" ends up as the
        // layout path.
        if (arg == QLatin1String("--hidden"))
            cmd.hidden = true;
        else if (arg == QLatin1String("--disable-systray"))
            cmd.trayDisabled = true;
        else if (arg == QLatin1String("--enable-systray"))
            cmd.trayDisabled = false;
        else
            cmd.layoutPath = QDir::cleanPath(arg);
    }
    return cmd;
}

bool AppCommandLine::hasLayoutFolder() const
{
    return layoutPath.lastIndexOf(QLatin1Char('/')) >= 0;
}

QString AppCommandLine::layoutFolder() const
{
    const int slash = layoutPath.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? layoutPath.left(slash) : QString();
}

QString AppCommandLine::layoutFile() const
{
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole path.
    return layoutPath.mid(layoutPath.lastIndexOf(QLatin1Char('/')) + 1);
}

AppCommandLine::ShowMode AppCommandLine::showMode(bool trayAvailable) const
{
    if (!hidden)
        return ShowNormal;
    // ShowNone needs a tray that is both available and not disabled.
    if (trayDisabled || !trayAvailable)
        return ShowMinimized;
    return ShowNone;
}
