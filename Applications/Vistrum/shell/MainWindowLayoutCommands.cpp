#include "MainWindow.h"

#include "AppState.h"

// The data folder's default layout folder.
QString MainWindow::defaultLayoutPath() const
{
    return (appState_ ? appState_->dirData() : QString()) + QStringLiteral("layouts/g19-default/");
}

// Layout loading, saving and the layout commands come with the layout file;
// until then there is never anything unsaved to ask about.
bool MainWindow::promptSave()
{
    return true;
}

void MainWindow::clearLayout()
{
}

bool MainWindow::loadLayout()
{
    return false;
}

void MainWindow::on_actionClean_layout_triggered()
{
}

void MainWindow::on_actionReload_triggered()
{
}

void MainWindow::on_actionNew_triggered()
{
}

void MainWindow::on_actionOpen_triggered()
{
}

void MainWindow::on_actionSave_As_triggered()
{
}

void MainWindow::on_actionSave_triggered()
{
}
