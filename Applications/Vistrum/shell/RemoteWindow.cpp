#include "RemoteWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>

RemoteWindow::RemoteWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Created but never shown, so other processes can find it by its title.
    winId();
    setWindowTitle(QLatin1String("VistrumRemote"));
}

RemoteWindow::~RemoteWindow() = default;

void RemoteWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    QCoreApplication::quit();
}
