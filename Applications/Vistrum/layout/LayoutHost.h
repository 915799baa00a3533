#ifndef LAYOUTHOST_H
#define LAYOUTHOST_H

#include "CoreHost.h"

#include <QString>

class AppClassTree;
class AppGraphicsScene;
class AppInstanceTree;
class QWidget;

// What the layout's tree, canvas and editors ask of the window, besides
// what the objects ask.
class LayoutHost : public CoreHost
{
public:
    ~LayoutHost() override;

    // The tree and scene, the selection's detail panel.
    virtual AppInstanceTree* instanceTree() const = 0;
    virtual AppGraphicsScene* scene() const = 0;
    virtual void refreshInstanceDetails() = 0;
    // The classes the libraries offer.
    virtual AppClassTree* classTree() const = 0;

    // Rendering: the chosen render method, and one instance render counted
    // (or several, for a frame's items at once).
    virtual int renderMethod() const = 0;
    virtual void countInstanceRender() = 0;
    virtual void countInstanceRenders(int count) = 0;

    // Editors and dialogs: the parent of the pickers and dialogs they open,
    // the canvas zoom factor (previews and drag outlines), and the current
    // layout's folder (file names are shown relative to it).
    virtual QWidget* dialogParent() = 0;
    virtual int zoomFactor() const = 0;
    virtual QString layoutFolder() const = 0;

    // CoreHost: the names in the instance tree.
    QStringList instanceNames() const override;
};

LayoutHost* layoutHost();
void setLayoutHost(LayoutHost* host);

#endif // LAYOUTHOST_H
