/* Calls the host's callback entry the way a plug-in written in C would with
 * a code outside the enumeration: in C that is an ordinary int value. */
#include "vx_api5plugin.h"

void vx_call_with_raw_code(vx_callback_t callback, int id, const void *obj, int code, void *param)
{
    callback(id, obj, (vx_callbackcode_t)code, param);
}
