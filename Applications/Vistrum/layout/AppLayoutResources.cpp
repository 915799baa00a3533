/*
 * Registers the layout resources once, however often ensure() is called.
 */
#include "AppLayoutResources.h"

#include <QtGlobal>

void AppLayoutResources::ensure()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(layout);
        return true;
    }();
    Q_UNUSED(done)
}
