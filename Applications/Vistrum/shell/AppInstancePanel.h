#ifndef APPINSTANCEPANEL_H
#define APPINSTANCEPANEL_H

#include <QItemSelection>
#include <QList>
#include <QObject>

#include "AppId.h"

class AppInstance;
class LayoutHost;
class Ui_MainWindowClass;

// The instance panel of the window's form: the selected layout objects'
// name, parent, class, position, size, depth and references, the edits the
// user makes there, and the focus instance's setup panel. It mirrors the
// instance tree's selection into the scene and back.
class AppInstancePanel : public QObject
{
    Q_OBJECT

public:
    AppInstancePanel(Ui_MainWindowClass* ui, LayoutHost& host, QObject* parent = nullptr);

    // The panel is refilled at the next refreshIfDirty.
    void markDirty() { dirty_ = true; }
    void refreshIfDirty();
    // The Layer box's least width, for up to 10,000 siblings; set once its
    // fields scroll sideways in the window.
    void keepLayerWidth();
    // Fills the panel from the selection now.
    void refresh();
    // Replaces the setup panel when id is the focus instance's.
    void refreshSetupPanel(AppId id);

public slots:
    void sceneSelectionChanged();

private:
    // The instances of the rows selected in the instance tree, in selection order.
    QList<AppInstance*> selectedInstances() const;
    void treeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void setFocusInstance(AppInstance* inst);
    void wire();
    void wireAxis(Qt::Orientation o);
    // The parent box's entries for an instance and its ancestors, root first.
    void addInstancePath(AppInstance* inst);
    void showReferences(const QList<AppInstance*>& selection, bool parent, AppInstance* parentInst,
                        bool commonClass, const QString& classId);

    // What the panel's boxes do to the selected instances, for one axis.
    void alignSelected(Qt::Orientation o, bool refSide, int index);
    void referSelected(Qt::Orientation o, bool size, int index);
    void modSelected(Qt::Orientation o, int value);
    void unitsSelected(Qt::Orientation o, int index);
    void offsetEdited(Qt::Orientation o);
    void offsetStepped(Qt::Orientation o, int steps);
    void classChosen(const QString& id);
    void depthStepped(int steps);
    void parentChosen(int index);
    void nameEdited();
    void alertsChanged(int state);

    Ui_MainWindowClass* ui;
    LayoutHost& host_;
    AppId focusInstanceId_;
    bool dirty_ = false;
    // Set while one selection is copied into the other, so the copy does not
    // come back as a change of the first.
    bool mirroring_ = false;
};

#endif // APPINSTANCEPANEL_H
