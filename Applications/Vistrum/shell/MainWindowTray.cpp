/*
 * Sets up the tray icon and decides whether closing the window hides it or ends the program.
 * systrayStartup() reports success only with a visible icon, and closeEvent() checks that
 * visibility again, since a window hidden without an icon could not be brought back from the tray.
 * The tray's menu and clicks run through the window's actions, so quitting from the tray takes the
 * same path as Exit.
 */
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include "AppMessageBox.h"
#include "SystemTrayProbe.h"

// System tray and closing the main window.

bool MainWindow::systrayStartup()
{
    if (trayDisabled)
        return false;
    if (!SystemTrayProbe::available())
        return false;

    // Menu and icon are made only while their pointers are null, so a repeated call reuses them.
    if (!trayMenu) {
        trayMenu = new QMenu(this);
        trayMenu->addAction(ui->actionSystrayRestore);
        trayMenu->addAction(ui->actionSystrayOpen);
        trayMenu->addAction(ui->actionSystrayQuit);
    }
    if (!trayIcon) {
        const QImage picture(QStringLiteral(":/vistrum/images/vistrum128.png"));
        const QPixmap small = QPixmap::fromImage(picture, Qt::ColorOnly | Qt::DiffuseAlphaDither)
                                  .scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        trayIcon = new QSystemTrayIcon(QIcon(small), this);
        trayIcon->setToolTip(tr("Vistrum"));
        trayIcon->setContextMenu(trayMenu);
        connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::systrayActivated);
        trayIcon->setVisible(true);
    }
    if (!trayDisabled && trayIcon->isVisible())
        return true;

    // Both are deleted and their pointers cleared, so a later call starts afresh. The icon goes
    // first because it refers to the menu, which it does not own.
    if (trayIcon) {
        qDebug() << "System tray failed, geometry " << trayIcon->geometry();
        delete trayIcon;
        trayIcon = nullptr;
    }
    if (trayMenu) {
        delete trayMenu;
        trayMenu = nullptr;
    }
    return false;
}

bool MainWindow::trayIconVisible() const
{
    return trayIcon && trayIcon->isVisible();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (trayDisabled || !trayIconVisible()) {
        // Without a tray, closing the window ends the program, through the
        // save prompt. A cancelled prompt cancels the close too: the program
        // neither quits unsaved nor runs on without a window.
        on_actionExit_triggered();
        // A state still at or below RunRunning means the exit did not go ahead.
        if (runState <= RunRunning)
            event->ignore();
        else
            event->accept();
        return;
    }

    if (systrayWarning) {
        hide();
    } else {
        const QMessageBox::StandardButton answer = AppMessageBox::information(
            this, tr("Notice"),
            tr("Vistrum will keep running in the system notification area.\nTo show the main window again, click "
               "it's icon there.\nTo exit the application, select Exit from the File menu."),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
        if (answer == QMessageBox::Ok) {
            // Set only on OK and stored by saveSettings(), so the notice stays away in later runs.
            // After Cancel the window remains and the next close asks again.
            systrayWarning = true;
            hide();
        }
    }
    // Accepting would really close the window; here it is at most hidden.
    event->ignore();
}

void MainWindow::systrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        ui->actionSystrayRestore->trigger();
}

void MainWindow::on_actionSystrayRestore_triggered()
{
    show();
    raise();
    activateWindow();
}

void MainWindow::on_actionSystrayQuit_triggered()
{
    on_actionExit_triggered();
}

void MainWindow::on_actionSystrayOpen_triggered()
{
    on_actionOpen_triggered();
}
