/*
 * Runs the worker's side of a connection without notifications, by polling. serve() waits at most
 * 100 ms per pass, renews the display indexes through enumerateDevices() about once a second, and
 * lets updateDevices() close, open and feed the displays. The indexes link the two steps: a
 * display can be opened only once enumeration has found it, and hasBW() and hasQVGA() answer from
 * them. The button callback compares handles through atomics.
 */
#include "VX_LgLcdLegacyThread.h"

#include "LcdManagerClient.h"
#include "VX_LgLcdMan.h"

namespace {

// An LCD Manager that never reports the end of its list must not hold the
// worker: no keyboard has more displays than this.
const int kMaxEnumerated = 64;

} // namespace

// Each Display holds references to this object's atomics and frames, so later code handles both
// displays alike.
VX_LgLcdLegacyThread::VX_LgLcdLegacyThread(QObject* parent)
    : VX_LgLcdThread(parent)
    , bw{LcdOpenByIndexContext(), bwIndex, bwHandle, bwFrame}
    , qvga{LcdOpenByIndexContext(), qvgaIndex, qvgaHandle, qvgaFrame}
{
}

VX_LgLcdLegacyThread::~VX_LgLcdLegacyThread() = default;

void VX_LgLcdLegacyThread::closeDisplay(LcdManagerClient* client, Display& d)
{
    if (d.ctx.device == -1)
        return;
    client->close(d.ctx.device);
    d.ctx.device = -1;
    d.handle.store(-1);
}

quint64& VX_LgLcdLegacyThread::sentOf(const Display& d)
{
    // Told apart by address, so the argument has to be bw or qvga itself; a copy of bw would get
    // qvgaSent.
    return &d == &bw ? bwSent : qvgaSent;
}

void VX_LgLcdLegacyThread::run()
{
    for (Display* d : {&bw, &qvga}) {
        d->ctx.connection = -1;
        d->ctx.index = -1;
        d->ctx.onButtons = VX_LogitechButtonsCB;
        d->ctx.buttonsContext = this;
        d->ctx.device = -1;
        d->handle.store(-1);
    }
    if (quit.load())
        return;

    LcdManagerClient* client = LcdManagerClient::instance();
    connectAndRetry(client);
}

void VX_LgLcdLegacyThread::serve(LcdManagerClient* client, int connection)
{
    VX_LgLcdMan::lglcd_Err(client->setDeviceFamilies(connection, LcdFamiliesAll), __FILE__, __LINE__);
    // Every connection finds its displays afresh.
    bwIndex.store(-1);
    qvgaIndex.store(-1);
    // An invalid timer makes the first pass enumerate at once instead of after a second.
    sinceEnumeration.invalidate();
    while (!quit.load() && connected.load()) {
        wake.tryAcquire(1, 100);
        if (quit.load())
            break;
        if ((!sinceEnumeration.isValid() || sinceEnumeration.elapsed() > EnumerateAfterMs)
            && !enumerateDevices(client, connection))
            break;
        updateDevices(client, connection);
    }
}

void VX_LgLcdLegacyThread::closeDisplays(LcdManagerClient* client)
{
    closeDisplay(client, bw);
    closeDisplay(client, qvga);
}

bool VX_LgLcdLegacyThread::enumerateDevices(LcdManagerClient* client, int connection)
{
    // Started before the listing, so the interval also counts the time the listing takes.
    sinceEnumeration.start();
    int firstBW = -1;
    int firstQVGA = -1;
    for (int index = 0; index < kMaxEnumerated; ++index) {
        LcdDeviceDesc desc;
        const int result = client->enumerate(connection, index, &desc);
        if (result == LcdErrNoMoreItems)
            break;
        if (result != LcdOk) {
            // Anything but the end of the list ends the connection.
            VX_LgLcdMan::lglcd_Err(result, __FILE__, __LINE__);
            return false;
        }
        // The first match wins: for displays of 320x240, 160x43 and 160x43, firstQVGA is 0 and
        // firstBW is 1.
        if (firstBW == -1 && desc.width == LcdBWWidth && desc.height == LcdBWHeight)
            firstBW = index;
        if (firstQVGA == -1 && desc.width == LcdQVGAWidth && desc.height == LcdQVGAHeight)
            firstQVGA = index;
    }
    // An open display keeps the index it was opened by.
    if (bw.ctx.device == -1)
        bwIndex.store(firstBW);
    // So hasQVGA() stays true while the display is open, even when the list no longer has it.
    if (qvga.ctx.device == -1)
        qvgaIndex.store(firstQVGA);
    return true;
}

void VX_LgLcdLegacyThread::updateDevices(LcdManagerClient* client, int connection)
{
    Display* displays[2] = {&bw, &qvga};
    takeFrames();
    for (Display* d : displays) {
        if (d->bitmap.format == LcdFormatNone && d->ctx.device != -1)
            closeDisplay(client, *d);
    }
    for (Display* d : displays) {
        // Read once, so that the index tested is the index opened.
        const int index = d->index.load();
        if (d->bitmap.format != LcdFormatNone && d->ctx.device == -1 && index != -1) {
            d->ctx.connection = connection;
            d->ctx.index = index;
            const int result = client->openByIndex(&d->ctx);
            if (!VX_LgLcdMan::lglcd_Err(result, __FILE__, __LINE__)) {
                d->handle.store(d->ctx.device);
                // A new handle has been sent nothing, whatever its predecessor got.
                sentOf(*d) = NoFrameSent;
                client->setForeground(d->ctx.device, true);
            } else {
                d->ctx.device = -1;
            }
        }
    }
    for (Display* d : displays) {
        if (d->ctx.device != -1 && d->bitmap.format != LcdFormatNone) {
            // Closing after a failed send also frees the index for the next enumeration to renew.
            if (sendFrame(client, d->ctx.device, d->bitmap, d == &bw ? bwTaken : qvgaTaken, sentOf(*d)) != LcdOk)
                closeDisplay(client, *d);
        }
    }
}

int VX_LgLcdLegacyThread::VX_LogitechButtonsCB(int device, unsigned buttons, void* context)
{
    VX_LgLcdLegacyThread* worker = static_cast<VX_LgLcdLegacyThread*>(context);
    if (!worker || !worker->parent())
        return 1;
    worker->postButtons(device == worker->bwHandle.load(), buttons);
    return 1;
}
