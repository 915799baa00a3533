/*
 * Relays a raw-input event synchronously to the application objects listed at that moment,
 * skipping null entries; install sets the route.
 */
#include "RawInputRouter.h"

#include "AppId.h"
#include "AppObject.h"
#include "AppRawInput.h"

bool RawInputRouter::install()
{
    AppRawInput::setRoute(&RawInputRouter::route);
    return true;
}

void RawInputRouter::route(EventRawInput* event)
{
    const QList<AppObject*> objects = AppId::appObjects();
    for (AppObject* obj : objects) {
        if (obj)
            obj->forwardRawInput(event);
    }
}
