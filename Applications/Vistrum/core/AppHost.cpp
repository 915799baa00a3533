#include "AppHost.h"

#include <atomic>

namespace {
// Read by plug-in threads when they post the watchdog answer.
std::atomic<AppHost*> g_host{nullptr};
}

AppHost::~AppHost()
{
    // A host that goes away without being cleared leaves no dangling pointer.
    AppHost* self = this;
    g_host.compare_exchange_strong(self, nullptr);
}

AppHost* appHost()
{
    return g_host.load();
}

void setAppHost(AppHost* host)
{
    g_host.store(host);
}
