#include "CoreHost.h"

#include <atomic>

namespace {
// Read by plug-in threads when they post the watchdog answer.
std::atomic<CoreHost*> g_host{nullptr};
}

CoreHost::~CoreHost()
{
    // A host that goes away without being cleared leaves no dangling pointer.
    CoreHost* self = this;
    g_host.compare_exchange_strong(self, nullptr);
}

CoreHost* coreHost()
{
    return g_host.load();
}

void setCoreHost(CoreHost* host)
{
    g_host.store(host);
}
