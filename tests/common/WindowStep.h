#ifndef WINDOWSTEP_H
#define WINDOWSTEP_H

#include <QCoreApplication>
#include <QTimerEvent>

#include "MainWindow.h"

// One step of the main window's run states, as one tick of its timer makes
// it. Between steps the timer is pushed an hour away, so nothing else ticks.
inline void runStep(MainWindow& w)
{
    if (!w.runTimer.isActive())
        w.runTimer.start(3600 * 1000, &w);
    QTimerEvent tick(w.runTimer.timerId());
    QCoreApplication::sendEvent(&w, &tick);
    if (w.runTimer.isActive())
        w.runTimer.start(3600 * 1000, &w);
}

#endif // WINDOWSTEP_H
