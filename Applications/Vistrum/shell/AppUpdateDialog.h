#ifndef APPUPDATEDIALOG_H
#define APPUPDATEDIALOG_H

#include <QDialog>

class Ui_AppUpdateDialog;

// The Tools menu's "Updates": a check at once, and the main window's three
// update settings, written straight into the window as they change.
class AppUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AppUpdateDialog(QWidget* parent);
    ~AppUpdateDialog() override;

private slots:
    void on_autoCheckForUpdatesCheckbox_clicked(bool checked);
    void on_autoInstallUpdatedPluginsCheckbox_clicked(bool checked);
    void on_updateCheckInterval_valueChanged(int value);

private:
    Ui_AppUpdateDialog* ui;
};

#endif // APPUPDATEDIALOG_H
