/*
 * Keeps the current layout host in one atomic pointer and reads the instance names from its tree.
 */
#include "LayoutHost.h"

#include "AppInstance.h"
#include "AppInstanceTree.h"

#include <atomic>

namespace {
std::atomic<LayoutHost*> g_host{nullptr};
}

LayoutHost::~LayoutHost()
{
    LayoutHost* self = this;
    // Clears the pointer only while it still names this host, so a replaced host does not
    // unregister its successor.
    g_host.compare_exchange_strong(self, nullptr);
}

QStringList LayoutHost::instanceNames() const
{
    QStringList names;
    // Without a tree the list stays empty.
    if (const AppInstanceTree* tree = instanceTree()) {
        for (const AppInstance* inst : tree->allInstances())
            names.append(inst->objectName());
    }
    return names;
}

LayoutHost* layoutHost()
{
    return g_host.load();
}

void setLayoutHost(LayoutHost* host)
{
    g_host.store(host);
    setCoreHost(host);
}
