#ifndef APPSELECTIONEDIT_H
#define APPSELECTIONEDIT_H

#include <QList>
#include <QString>

class AppInstance;
class AppInstanceTree;
class QObject;

// What the instance panel's controls do to the selected instances, for one
// axis where the panel has an x and a y (width and height) twin. Each
// change marks the layout modified; the panel shows the result.
class AppSelectionEdit
{
public:
    AppSelectionEdit(AppInstanceTree* tree, const QList<AppInstance*>& selection)
        : tree_(tree)
        , selection_(selection)
    {
    }

    // A whole-number offset from the origin, as the panel shows it.
    static int offsetOf(const AppInstance* inst, Qt::Orientation o);
    // The tree's root or one of its instances that object is, else null.
    static AppInstance* layoutInstance(const AppInstanceTree* tree, const QObject* object);

    void setClass(const QString& classId) const;
    // Raises (steps above 0) or lowers each among its siblings.
    void stepDepth(int steps) const;
    void setUnits(Qt::Orientation o, int index) const;
    // The position's reference, or with size set the size's; null clears it.
    void setReference(Qt::Orientation o, bool size, AppInstance* ref) const;
    void setMod(Qt::Orientation o, int value) const;
    // The instance's own alignment, or with refSide set the side of the
    // reference it aligns to.
    void setAlign(Qt::Orientation o, bool refSide, int index) const;
    void setOffset(Qt::Orientation o, int value) const;
    void moveBy(Qt::Orientation o, int steps) const;
    // Moves each under target, keeping its place in the scene.
    void reparent(AppInstance* target) const;
    // One name, numbered for several; an empty one gives each its class's
    // next default name.
    void rename(const QString& text) const;
    void setAlerts(bool alerts) const;

private:
    AppInstanceTree* tree_;
    QList<AppInstance*> selection_;
};

#endif // APPSELECTIONEDIT_H
