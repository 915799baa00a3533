#include "MainWindow.h"

// The running tick (sampling, frames, watchdog, web checks) comes with the
// frame composition; until then the running state idles once a second.
void MainWindow::setNextTimer()
{
    runTimer.start(1000, this);
}

void MainWindow::sceneChanged(QList<QRectF>)
{
}
