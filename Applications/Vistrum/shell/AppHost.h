#ifndef APPHOST_H
#define APPHOST_H

#include "LayoutHost.h"

class AppVersionCache;
class UpdateTransferManager;

// What the window's dialogs ask of it, besides what the layers below ask.
// The main window implements this.
class AppHost : public LayoutHost
{
public:
    ~AppHost() override;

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
};

// The current host: null before the program sets it and after its event
// loop. Setting it sets the hosts of the layers below as well.
AppHost* appHost();
void setAppHost(AppHost* host);

#endif // APPHOST_H
