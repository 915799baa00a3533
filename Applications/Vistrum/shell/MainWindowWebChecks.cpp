#include "MainWindow.h"

// Web update checks, plug-in updates and the update settings dialog: filled
// with the catalogue's update code.

void MainWindow::webUpdatePlugin(const QString&)
{
}

void MainWindow::webUpdateCheck()
{
}

void MainWindow::netGotPubkey()
{
}

void MainWindow::netGotPlugin()
{
}

void MainWindow::netGotVersion()
{
}

void MainWindow::netGotHeadReply()
{
}

void MainWindow::on_actionUpdates_triggered()
{
}
