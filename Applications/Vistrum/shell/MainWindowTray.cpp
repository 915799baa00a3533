#include "MainWindow.h"

#include <QCloseEvent>

// System tray and closing: filled with the tray.

bool MainWindow::systrayStartup()
{
    return false;
}

bool MainWindow::trayIconVisible() const
{
    return trayIcon && trayIcon->isVisible();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}

void MainWindow::systrayActivated(QSystemTrayIcon::ActivationReason)
{
}

void MainWindow::on_actionSystrayRestore_triggered()
{
}

void MainWindow::on_actionSystrayQuit_triggered()
{
}

void MainWindow::on_actionSystrayOpen_triggered()
{
}
