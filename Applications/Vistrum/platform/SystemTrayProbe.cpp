/*
 * Tells whether a system tray exists: the fixed answer given to setAnswer(), or, without one, what
 * Qt reports at each call.
 */
#include "SystemTrayProbe.h"

#include <QSystemTrayIcon>

namespace {

SystemTrayProbe::Answer g_answer = SystemTrayProbe::AskPlatform;

} // namespace

bool SystemTrayProbe::available()
{
    switch (g_answer) {
    case Present:
        return true;
    case Absent:
        return false;
    default:
        return QSystemTrayIcon::isSystemTrayAvailable();
    }
}

void SystemTrayProbe::setAnswer(Answer answer)
{
    g_answer = answer;
}
