#ifndef APPHOST_H
#define APPHOST_H

#include <QList>
#include <QString>

class AppClassTree;
class AppGraphicsScene;
class AppInstanceTree;
class AppLibrary;
class AppObject;
class AppVersionCache;
class QObject;
class QWidget;
class UpdateTransferManager;

// What the layers below the window ask of it. The main window implements
// this; nothing below the shell knows the window itself.
class AppHost
{
public:
    virtual ~AppHost();

    // Receiver of the events the lower layers post to the window, and the
    // parent of objects that live as long as it does.
    virtual QObject* eventTarget() = 0;

    // Layout: the tree and scene, the selection's detail panel, the marker.
    virtual AppInstanceTree* instanceTree() const = 0;
    virtual AppGraphicsScene* scene() const = 0;
    virtual void refreshInstanceDetails() = 0;
    virtual void setLayoutModified() = 0;
    // A layout a plug-in asked for: becomes the current layout and loads.
    virtual bool openRequestedLayout(const QString& folder, const QString& fileName) = 0;

    // Rendering: the chosen render method, and one instance render counted
    // (or several, for a frame's items at once).
    virtual int renderMethod() const = 0;
    virtual void countInstanceRender() = 0;
    virtual void countInstanceRenders(int count) = 0;

    // Plug-ins: where libraries are listed, the class tree they fill, the
    // running list, the window's side of a new library, a web update.
    virtual AppObject* pluginRoot() const = 0;
    virtual AppClassTree* classTree() const = 0;
    virtual QList<AppLibrary*> libraries() const = 0;
    virtual void attachLibrary(AppLibrary* library) = 0;
    virtual void webUpdatePlugin(const QString& pluginId) = 0;

    // Updates: what the feeds announced, the window's network access and
    // the User-Agent its requests carry, a check at once, and the three
    // update settings (changed at once, stored when the window saves).
    virtual AppVersionCache& versionCache() = 0;
    virtual UpdateTransferManager* networkManager() = 0;
    virtual QString userAgent() const = 0;
    virtual void webUpdateCheck() = 0;
    virtual bool webAutoCheck() const = 0;
    virtual void setWebAutoCheck(bool on) = 0;
    virtual bool webAutoUpdate() const = 0;
    virtual void setWebAutoUpdate(bool on) = 0;
    virtual int webCheckInterval() const = 0;
    virtual void setWebCheckInterval(int hours) = 0;

    // Editors and dialogs: the parent of the pickers and dialogs they open,
    // the canvas zoom factor (previews and drag outlines), and the current
    // layout's folder (file names are shown relative to it).
    virtual QWidget* dialogParent() = 0;
    virtual int zoomFactor() const = 0;
    virtual QString layoutFolder() const = 0;
};

// The current host: null before the program sets it and after its event loop.
AppHost* appHost();
void setAppHost(AppHost* host);

#endif // APPHOST_H
