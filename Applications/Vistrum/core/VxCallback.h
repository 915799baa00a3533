#ifndef VXCALLBACK_H
#define VXCALLBACK_H

#include "vx_api5plugin.h"

class QObject;

// The host callback handed to every plug-in object (vx_create, obj_init).
// Runs on the calling thread. Besides posting messages it handles logging,
// in-place text conversion, device arrival and departure, and the rate
// limiter (LibObject::rateLimit), which every call passes first. Calls are
// dispatched by id, the one its run handed out (RunIds); the plug-in's
// handle is not used.
void vx_callback(int id, const void* obj, vx_callbackcode_t code, void* param);

class VxCallback
{
public:
    // Where plug-in input (code 11) is posted: the raw-input model, unless
    // another receiver is set. Without either, such input is dropped.
    static void setRawInputReceiver(QObject* receiver);
    static QObject* rawInputReceiver();
};

#endif // VXCALLBACK_H
