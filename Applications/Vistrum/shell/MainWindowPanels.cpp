#include "MainWindow.h"

// System, log and layout-view panels, the instance panel, the about, welcome
// and debug dialogs: filled with the parts that build them.

void MainWindow::appendLogLine(const QDateTime&, int, const QString&)
{
}

void MainWindow::logged(uint msgtime, int msgtype, QString msgtext)
{
    appendLogLine(QDateTime::fromSecsSinceEpoch(msgtime), msgtype, msgtext);
}

void MainWindow::zoom(int)
{
}

void MainWindow::on_renderMethod_currentIndexChanged(int)
{
}

// Runs while loadSettings restores the rate, before init: it must reach
// nothing that init creates.
void MainWindow::on_cpuRefreshRate_valueChanged(int)
{
}

void MainWindow::on_netMaxRateOutComboBox_activated(int)
{
}

void MainWindow::on_netMaxRateInComboBox_activated(int)
{
}

void MainWindow::on_layoutZoomSlider_valueChanged(int)
{
}

void MainWindow::setFocusInstance(AppInstance*)
{
}

void MainWindow::setFocusInstance()
{
}

void MainWindow::sceneSelectionChanged()
{
}

void MainWindow::refreshInstanceDetails()
{
    detailsDirty = true;
}

void MainWindow::doRefreshInstanceDetails()
{
    detailsDirty = false;
}

void MainWindow::refreshInstanceUI(AppId)
{
}

void MainWindow::refreshInstanceUI()
{
}

void MainWindow::on_instanceClass_activated(QString)
{
}

void MainWindow::on_instanceDepth_stepping(int)
{
}

void MainWindow::on_instanceHeightUnits_activated(int)
{
}

void MainWindow::on_instanceWidthUnits_activated(int)
{
}

void MainWindow::on_instanceHRef_activated(int)
{
}

void MainWindow::on_instanceWRef_activated(int)
{
}

void MainWindow::on_instanceHeightMod_valueChanged(int)
{
}

void MainWindow::on_instanceWidthMod_valueChanged(int)
{
}

void MainWindow::on_instanceYRef_activated(int)
{
}

void MainWindow::on_instanceXRef_activated(int)
{
}

void MainWindow::on_instanceYSide_activated(int)
{
}

void MainWindow::on_instanceYAlign_activated(int)
{
}

void MainWindow::on_instanceXSide_activated(int)
{
}

void MainWindow::on_instanceXAlign_activated(int)
{
}

void MainWindow::on_instanceYOffset_editingFinished()
{
}

void MainWindow::on_instanceYOffset_stepping(int)
{
}

void MainWindow::on_instanceXOffset_editingFinished()
{
}

void MainWindow::on_instanceXOffset_stepping(int)
{
}

void MainWindow::on_instanceParent_activated(int)
{
}

void MainWindow::on_instanceName_editingFinished()
{
}

void MainWindow::on_instanceAlerts_stateChanged(int)
{
}

void MainWindow::on_instanceTreeView_selectionChange(QItemSelection, QItemSelection)
{
}

void MainWindow::openDebugDialog()
{
}

void MainWindow::on_actionWelcome_triggered()
{
}

void MainWindow::on_actionAbout_triggered()
{
}
