#pragma once

#include <QtGlobal>

// Records, codes and callbacks of the LCD Manager client interface.

// Result codes (Win32 style, 0 = success).
enum : int {
    LcdOk = 0,
    LcdErrServiceNotRunning = 2,
    LcdErrAccessDenied = 5,
    LcdErrInvalidParameter = 87,
    LcdErrNotImplemented = 120,
    LcdErrAlreadyExists = 183,
    LcdErrPipeNotConnected = 233,
    LcdErrNoMoreItems = 259,
    LcdErrNotInitialised = 1062,
    LcdErrDeviceNotConnected = 1167,
    LcdErrAlreadyInitialised = 1247,
    LcdErrServiceUnavailable = 1722,
};

// Device families the older enumerating connection asks for: every family.
enum : unsigned { LcdFamiliesAll = 0x1FF };

// Display types (open by type) and the capability bits of an applet.
enum : int { LcdTypeBW = 1, LcdTypeQVGA = 2 };
enum : unsigned { LcdCapsBW = 1, LcdCapsQVGA = 2 };

// Notification codes; p1 of arrival and removal is the display type.
enum : unsigned {
    LcdNotifyArrival = 1,
    LcdNotifyRemoval = 2,
    LcdNotifyConnectionClosed = 3,
    LcdNotifyAppletDisabled = 4,
    LcdNotifyAppletEnabled = 5,
};

// Soft-button bits of the buttons callback's mask.
enum : unsigned {
    LcdButton0 = 0x0001, LcdButton1 = 0x0002, LcdButton2 = 0x0004, LcdButton3 = 0x0008,
    LcdButtonLeft = 0x0100, LcdButtonRight = 0x0200, LcdButtonOk = 0x0400,
    LcdButtonCancel = 0x0800, LcdButtonUp = 0x1000, LcdButtonDown = 0x2000,
    LcdButtonMenu = 0x4000,
};

// Bitmap formats and geometry.
enum : quint32 { LcdFormatNone = 0, LcdFormatBW = 1, LcdFormatQVGA = 3 };
enum : int {
    LcdBWWidth = 160, LcdBWHeight = 43, LcdBWBytes = 160 * 43,
    LcdQVGAWidth = 320, LcdQVGAHeight = 240, LcdQVGABytes = 320 * 240 * 4,
};

// Update priority of ordinary frames; updates never wait for the display.
enum : unsigned { LcdPriorityNormal = 128 };

// Called on the LCD Manager's threads; both return 1.
typedef int (*LcdNotifyCallback)(int connection, void* context, unsigned code,
                                 unsigned p1, unsigned p2, unsigned p3, unsigned p4);
typedef int (*LcdButtonsCallback)(int device, unsigned buttons, void* context);
typedef int (*LcdConfigureCallback)(int connection, void* context);

// Connect record of an applet.
struct LcdApplet
{
    const char16_t* appName = nullptr;  // NUL-terminated, owned by the caller
    int isPersistent = 0;
    int isAutostartable = 0;
    LcdConfigureCallback onConfigure = nullptr;
    void* configureContext = nullptr;
    int connection = -1;                // out
    unsigned capabilities = 0;          // LcdCapsBW | LcdCapsQVGA
    unsigned reserved = 0;
    LcdNotifyCallback onNotify = nullptr;
    void* notifyContext = nullptr;
};

// Open-by-type record of one display.
struct LcdOpenContext
{
    int connection = -1;
    int type = 0;                        // LcdTypeBW or LcdTypeQVGA
    LcdButtonsCallback onButtons = nullptr;
    void* buttonsContext = nullptr;
    int device = -1;                     // out: the display handle, -1 while closed
};

// What enumeration tells of the display at one index.
struct LcdDeviceDesc
{
    int width = 0;
    int height = 0;
    int bpp = 0;
    int softButtons = 0;
};

// Open-by-index record of one display (older interface).
struct LcdOpenByIndexContext
{
    int connection = -1;
    int index = -1;
    LcdButtonsCallback onButtons = nullptr;
    void* buttonsContext = nullptr;
    int device = -1;                     // out: the display handle, -1 while closed
};

// One frame: BW is 160x43 one byte per pixel (0xFF light, 0x00 dark), QVGA
// is 320x240 32-bit pixels as QImage's ARGB32 stores them.
struct LcdBitmap
{
    quint32 format = LcdFormatNone;
    quint8 pixels[LcdQVGABytes];
};
