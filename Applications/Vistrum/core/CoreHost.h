#ifndef COREHOST_H
#define COREHOST_H

#include <QList>
#include <QStringList>

class AppLibrary;
class AppObject;
class QObject;

// What the plug-in objects ask of the program above them. The window is
// the one host; below it nothing knows the window itself.
class CoreHost
{
public:
    virtual ~CoreHost();

    // Receiver of the events objects post to the window, and the parent of
    // objects that live as long as it does.
    virtual QObject* eventTarget() = 0;

    // The layout: marked changed; a layout a plug-in asked for becomes the
    // current one and loads; the names its instances hold.
    virtual void setLayoutModified() = 0;
    virtual bool openRequestedLayout(const QString& folder, const QString& fileName) = 0;
    virtual QStringList instanceNames() const = 0;

    // Plug-ins: where libraries are listed, the running list, the host's
    // side of a new library, a web update of one.
    virtual AppObject* pluginRoot() const = 0;
    virtual QList<AppLibrary*> libraries() const = 0;
    // The same list as plain objects, for core, which knows no library.
    virtual QList<QObject*> libraryObjects() const = 0;
    virtual void attachLibrary(AppLibrary* library) = 0;
    virtual void webUpdatePlugin(const QString& pluginId) = 0;
};

// The current host: null before the program sets it and after its event loop.
CoreHost* coreHost();
void setCoreHost(CoreHost* host);

#endif // COREHOST_H
