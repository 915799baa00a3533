#pragma once

#include "LcdTypes.h"

#include <memory>

// The calls the LCD driver makes, in the order of one connection. Every call
// returns LcdOk or an error code. Callbacks may come on any thread.
class LcdManagerClient
{
public:
    virtual ~LcdManagerClient();

    virtual const char* backendName() const = 0;

    virtual int init() = 0;
    // Connects with notifications; writes applet->connection.
    virtual int connect(LcdApplet* applet) = 0;
    // Opens the display of ctx->type; writes ctx->device.
    virtual int open(LcdOpenContext* ctx) = 0;
    virtual int setForeground(int device, bool foreground) = 0;
    virtual int update(int device, const LcdBitmap* bitmap, unsigned priority) = 0;
    // The bitmap last sent to this display, unchanged, sent again to keep it
    // shown. By default an update; a backend that keeps the last frame itself
    // need not look at it again.
    virtual int resend(int device, const LcdBitmap* bitmap, unsigned priority);
    virtual int close(int device) = 0;
    virtual int disconnect(int connection) = 0;
    virtual int deinit() = 0;

    // The older, enumerating interface: a connection made without
    // notifications picks its displays by index. Backends without it
    // answer LcdErrNotImplemented.
    virtual int setDeviceFamilies(int connection, unsigned families);
    // LcdErrNoMoreItems past the last display.
    virtual int enumerate(int connection, int index, LcdDeviceDesc* desc);
    // Writes ctx->device.
    virtual int openByIndex(LcdOpenByIndexContext* ctx);

    // The client in use: the one a test set, else the default for this
    // process (createFromEnvironment, chosen once).
    static LcdManagerClient* instance();
    // For tests; null goes back to the default. The caller keeps ownership.
    static void setInstance(LcdManagerClient* client);

    // The simulator when VISTRUM_LCD_SIMULATOR names a folder, else "none".
    static std::unique_ptr<LcdManagerClient> createFromEnvironment();
    // The one a test set, else null.
    static LcdManagerClient* testInstance();
    // Clients alive in this copy of the layer.
    static int liveCount();

protected:
    LcdManagerClient();
};
