#include "MainWindow.h"

// Output device panel, screenshots and the input panel: filled with the
// output devices and the input subsystem.

void MainWindow::refreshDeviceList()
{
}

void MainWindow::screenShot()
{
}

void MainWindow::on_actionScreenshot_triggered()
{
}

void MainWindow::on_outputRefresh_clicked()
{
}

void MainWindow::on_outputDeviceList_itemActivated(QListWidgetItem*)
{
}

void MainWindow::on_outputDeviceList_currentItemChanged(QListWidgetItem*, QListWidgetItem*)
{
}

void MainWindow::refreshInputDeviceDetails(QModelIndex)
{
}

void MainWindow::refreshInputDeviceDetails()
{
}

void MainWindow::rawInput(QByteArray, QString, int, int, int)
{
}

void MainWindow::on_inputDeviceMouseKeyButton_clicked()
{
}

void MainWindow::on_inputDeviceShowEvents_clicked(bool)
{
}

void MainWindow::on_inputDeviceRefreshButton_clicked()
{
}
