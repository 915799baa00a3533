/*
 * Holds the current host in one atomic pointer.
 */
#include "AppHost.h"

#include <atomic>

namespace {
std::atomic<AppHost*> g_host{nullptr};
}

AppHost::~AppHost()
{
    AppHost* self = this;
    // Clears only its own registration; a host set since then stays.
    g_host.compare_exchange_strong(self, nullptr);
}

AppHost* appHost()
{
    return g_host.load();
}

void setAppHost(AppHost* host)
{
    g_host.store(host);
    setLayoutHost(host);
}
