#ifndef APPDEBUGDIALOG_H
#define APPDEBUGDIALOG_H

#include <QDialog>
#include <QString>

#include "AppId.h"

class AppObject;
class MainWindow;
class QTreeWidgetItem;
class Ui_AppDebugDialog;

// A developer's window: a live tree of the objects below the plug-in root
// with their setup items, a stress test that keeps reloading or saving the
// layout and stopping and starting libraries, and the verbose load logging
// switch. Not modal, deletes itself when closed; everything it reacts to is
// deferred through events posted to itself. GUI thread only.
class AppDebugDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AppDebugDialog(MainWindow* parent);
    ~AppDebugDialog() override;

    enum RowType { ObjectRow = 1, SetupItemRow = 2 };

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

public slots:
    void libraryStateChanged(AppId id);
    void signalLibraryStates();
    void loadLayout();
    void saveLayout();
    void layoutSaved(QString dir, QString name);
    void layoutChanged(QString dir, QString name);
    void onceASecond();
    void currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

private slots:
    void on_logLoad_clicked(bool checked);

private:
    void refreshState();
    void refreshObjects(QObject* parent, QTreeWidgetItem* row);
    void refreshSetupItems(AppObject* object, QTreeWidgetItem* row);
    void showObjectInfo(QTreeWidgetItem* row);

    MainWindow* window;
    Ui_AppDebugDialog* ui;
    bool refreshPending = false;
};

#endif // APPDEBUGDIALOG_H
