/*
 * Runs the worker's side of a notifying connection. run() resets both open contexts and enters the
 * base class's connectAndRetry(); serve() is the loop for one connection, in which updateDevices()
 * closes, opens and feeds the displays according to the frames at hand. The two static callbacks
 * arrive on the LCD Manager's threads, so they work on atomics and leave the open contexts to the
 * worker.
 */
#include "VX_LgLcdCallbackThread.h"

#include "LcdManagerClient.h"
#include "VX_LgLcdMan.h"

#include <QCoreApplication>
#include <QDebug>

VX_LgLcdCallbackThread::VX_LgLcdCallbackThread(QObject* parent)
    : VX_LgLcdThread(parent)
{
}

VX_LgLcdCallbackThread::~VX_LgLcdCallbackThread()
{
    // Only once run() is over: the client is run()'s.
    wait();
}

void VX_LgLcdCallbackThread::closeDisplay(LcdManagerClient* client, LcdOpenContext& ctx,
                                          std::atomic<int>& handle)
{
    if (ctx.device == -1)
        return;
    client->close(ctx.device);
    // updateDevices() opens a display only when this is -1, and a second closeDisplay() then does
    // nothing.
    ctx.device = -1;
    handle.store(-1);
}

void VX_LgLcdCallbackThread::run()
{
    LcdOpenContext* contexts[2] = {&bwContext, &qvgaContext};
    const int types[2] = {LcdTypeBW, LcdTypeQVGA};
    for (int i = 0; i < 2; ++i) {
        contexts[i]->connection = -1;
        contexts[i]->type = types[i];
        contexts[i]->onButtons = VX_LogitechButtonsCB;
        contexts[i]->buttonsContext = this;
        contexts[i]->device = -1;
    }
    bwHandle.store(-1);
    qvgaHandle.store(-1);
    if (quit.load())
        return;

    // The worker owns its client, deleted with the worker once it has ended;
    // a function-local one would be left behind at every unload of the plug-in.
    LcdManagerClient* client = LcdManagerClient::testInstance();
    if (!client) {
        ownClient_ = LcdManagerClient::createFromEnvironment();
        client = ownClient_.get();
    }
    connectAndRetry(client);
}

void VX_LgLcdCallbackThread::prepareApplet(LcdApplet& applet)
{
    // Every connection announces its displays afresh.
    bwCount.store(0);
    qvgaCount.store(0);
    applet.onNotify = VX_LogitechCB;
    // VX_LogitechCB casts this pointer straight back, so it has to be of exactly this class.
    applet.notifyContext = this;
}

void VX_LgLcdCallbackThread::serve(LcdManagerClient* client, int connection)
{
    while (!quit.load() && connected.load()) {
        // An open display, or a frame waiting for one, gets its bitmap at
        // least every 100 ms. With nothing to send the worker sleeps until a
        // frame, the quit request or the end of the connection wakes it.
        if (hasSomethingToSend())
            wake.tryAcquire(1, 100);
        else
            wake.acquire();
        if (quit.load())
            break;
        updateDevices(client, connection);
    }
}

void VX_LgLcdCallbackThread::closeDisplays(LcdManagerClient* client)
{
    closeDisplay(client, bwContext, bwHandle);
    closeDisplay(client, qvgaContext, qvgaHandle);
}

bool VX_LgLcdCallbackThread::hasSomethingToSend() const
{
    // The contexts are the worker's own and need no lock; the pending bitmaps are shared under
    // bitmapMutex.
    if (bwContext.device != -1 || qvgaContext.device != -1)
        return true;
    QMutexLocker lock(&bitmapMutex);
    return bwBitmap.format != LcdFormatNone || qvgaBitmap.format != LcdFormatNone;
}

void VX_LgLcdCallbackThread::updateDevices(LcdManagerClient* client, int connection)
{
    struct Kind { LcdOpenContext& ctx; std::atomic<int>& handle; LcdBitmap& bitmap; quint64& taken; quint64& sent; };
    Kind kinds[2] = {{bwContext, bwHandle, bwFrame, bwTaken, bwSent},
                     {qvgaContext, qvgaHandle, qvgaFrame, qvgaTaken, qvgaSent}};
    // Closing, opening and sending are separate passes, so both closes precede any open and a
    // display opened here gets its frame in the same call.
    takeFrames();
    for (Kind& k : kinds) {
        if (k.bitmap.format == LcdFormatNone && k.ctx.device != -1)
            closeDisplay(client, k.ctx, k.handle);
    }
    for (Kind& k : kinds) {
        if (k.bitmap.format != LcdFormatNone && k.ctx.device == -1) {
            k.ctx.connection = connection;
            const int result = client->open(&k.ctx);
            if (!VX_LgLcdMan::lglcd_Err(result, __FILE__, __LINE__)) {
                k.handle.store(k.ctx.device);
                // A count left from an earlier handle must not pass for a frame sent to this one.
                k.sent = NoFrameSent;
                client->setForeground(k.ctx.device, true);
            } else {
                // Whatever open() left here, -1 makes the next call try again while a frame is
                // there.
                k.ctx.device = -1;
            }
        }
    }
    for (Kind& k : kinds) {
        if (k.ctx.device != -1 && k.bitmap.format != LcdFormatNone) {
            // A failed send drops the handle; with the frame still set, the next pass, after a
            // wait of at most 100 ms, opens the display anew.
            if (sendFrame(client, k.ctx.device, k.bitmap, k.taken, k.sent) != LcdOk)
                closeDisplay(client, k.ctx, k.handle);
        }
    }
}

int VX_LgLcdCallbackThread::VX_LogitechCB(int connection, void* context, unsigned code,
                                          unsigned p1, unsigned p2, unsigned p3, unsigned p4)
{
    Q_UNUSED(connection)
    Q_UNUSED(p2)
    Q_UNUSED(p3)
    Q_UNUSED(p4)
    VX_LgLcdCallbackThread* worker = static_cast<VX_LgLcdCallbackThread*>(context);
    if (!worker)
        return 1;
    switch (code) {
    case LcdNotifyArrival:
    case LcdNotifyRemoval: {
        // Displays are counted, not flagged: two B/W arrivals and one removal leave bwCount at 1,
        // and hasBW() stays true.
        const int step = code == LcdNotifyArrival ? 1 : -1;
        if (p1 == unsigned(LcdTypeBW))
            worker->bwCount += step;
        else if (p1 == unsigned(LcdTypeQVGA))
            worker->qvgaCount += step;
        break;
    }
    case LcdNotifyConnectionClosed:
        // Cleared before the wake-up: serve() may sleep without a time limit, and waking to a flag
        // still set it could go back to sleep.
        worker->connected.store(false);
        worker->wakeWorker();
        break;
    case LcdNotifyAppletDisabled:
    case LcdNotifyAppletEnabled:
        break;
    default:
        qWarning() << "Unknown notification from Logitech software:" << code;
        break;
    }
    return 1;
}

int VX_LgLcdCallbackThread::VX_LogitechButtonsCB(int device, unsigned buttons, void* context)
{
    VX_LgLcdCallbackThread* worker = static_cast<VX_LgLcdCallbackThread*>(context);
    if (!worker || !worker->parent())
        return 1;
    // Only the handle tells the displays apart; anything but the open B/W handle counts as QVGA.
    worker->postButtons(device == worker->bwHandle.load(), buttons);
    return 1;
}
