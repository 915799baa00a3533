#include "MainWindow.h"

// Plug-in scan and loading, and the plug-in panel: filled with the plug-in
// libraries and the catalogue.

bool MainWindow::loadPlugin()
{
    return false;
}

void MainWindow::stateChanged(AppId)
{
}

void MainWindow::refreshPluginList()
{
}

void MainWindow::refreshPluginDetails()
{
}

void MainWindow::on_AutoVerifyCheckbox_clicked(bool)
{
}

void MainWindow::on_pluginList_activated(QModelIndex)
{
}

void MainWindow::on_TrustCheckBox_clicked(bool)
{
}

void MainWindow::on_VerifyButton_clicked()
{
}

void MainWindow::on_LoadButton_clicked()
{
}

void MainWindow::on_checkForPluginsButton_clicked()
{
}
