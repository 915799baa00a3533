/*
 * Passes display frames from the thread that calls setBW and setQVGA to a worker that talks to the
 * LCD Manager. The setters check the size, convert the pixels and raise a serial under
 * bitmapMutex. On the worker side, takeFrames copies a bitmap whose serial has moved on, and
 * sendFrame compares serials to choose between an update and a resend. connectAndRetry wraps the
 * subclass's serve and closeDisplays in the life of a connection. The bitmaps and serials are
 * static, so all instances share them.
 */
#include "VX_LgLcdThread.h"

#include <QCoreApplication>

#include "EventLgLcdButton.h"
#include "LcdManagerClient.h"
#include "VX_LgLcdMan.h"

#include <cstring>

LcdBitmap VX_LgLcdThread::bwBitmap;
LcdBitmap VX_LgLcdThread::qvgaBitmap;
QMutex VX_LgLcdThread::bitmapMutex;
quint64 VX_LgLcdThread::bwSerial = 0;
quint64 VX_LgLcdThread::qvgaSerial = 0;

// pixel() semantics: 32-bit pixels as stored, anything else through its
// colour table or conversion (so a Mono frame reads as its colours).
static QImage as32Bit(const QImage& frame)
{
    // These three formats keep a pixel in four bytes, so the callers can read a scan line as QRgb
    // or copy it whole.
    switch (frame.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return frame;
    default:
        return frame.convertToFormat(QImage::Format_ARGB32);
    }
}

VX_LgLcdThread::VX_LgLcdThread(QObject* parent)
    : QThread(parent)
{
    const QString name = QCoreApplication::applicationName();
    // One unit more than the name holds the closing zero, so "abc" takes four. The copy is needed
    // because the pointer from utf16() does not outlive the local string.
    appName = new char16_t[size_t(name.size()) + 1];
    std::memcpy(appName, name.utf16(), size_t(name.size()) * sizeof(char16_t));
    appName[name.size()] = 0;
}

VX_LgLcdThread::~VX_LgLcdThread()
{
    delete[] appName;
}

void VX_LgLcdThread::requestQuit()
{
    // The flag is set before either semaphore is released, so a worker woken by one of them
    // already finds it true.
    quit.store(true);
    if (quitSignal.available() == 0)
        quitSignal.release();
    wakeWorker();
}

void VX_LgLcdThread::connectAndRetry(LcdManagerClient* client)
{
    for (;;) {
        if (client->init() == LcdOk) {
            LcdApplet applet;
            applet.appName = appName;
            applet.isPersistent = 0;
            applet.isAutostartable = 0;
            applet.onConfigure = nullptr;
            applet.connection = -1;
            applet.capabilities = LcdCapsBW | LcdCapsQVGA;
            applet.reserved = 0;
            applet.onNotify = nullptr;
            applet.notifyContext = nullptr;
            // Runs after the defaults are filled in and before connect reads them, so an override
            // has the last word.
            prepareApplet(applet);
            const int result = client->connect(&applet);
            if (result == LcdOk) {
                const int connection = applet.connection;
                connected.store(true);
                serve(client, connection);
                closeDisplays(client);
                // Disconnecting is skipped when serve or closeDisplays has already cleared the
                // flag.
                if (connected.load()) {
                    const int closed = client->disconnect(connection);
                    if (closed != LcdOk && closed != LcdErrPipeNotConnected)
                        VX_LgLcdMan::lglcd_Err(closed, __FILE__, __LINE__);
                    connected.store(false);
                }
            } else if (result != -1 && result != LcdErrServiceNotRunning && result != LcdErrAlreadyExists) {
                VX_LgLcdMan::lglcd_Err(result, __FILE__, __LINE__);
            }
            // Pairs with the init that succeeded, whether or not connect did; the next round
            // starts again from init.
            client->deinit();
        }
        // The pause before the next attempt, cut short by the quit request.
        if (quit.load() || waitForQuit(retryMs.load()))
            return;
    }
}

void VX_LgLcdThread::prepareApplet(LcdApplet& applet)
{
    Q_UNUSED(applet)
}

bool VX_LgLcdThread::waitForQuit(int ms)
{
    if (quitSignal.tryAcquire(1, ms)) {
        quitSignal.release(); // for every later wait
        return true;
    }
    return quit.load();
}

void VX_LgLcdThread::wakeWorker()
{
    // One pending wake-up is enough; frames that come while the worker has
    // no connection must not pile up counts.
    if (wake.available() == 0)
        wake.release();
}

void VX_LgLcdThread::postButtons(bool isBW, unsigned buttons)
{
    if (QObject* target = parent())
        QCoreApplication::postEvent(target, new EventLgLcdButton(isBW, buttons), Qt::HighEventPriority);
}

static void copyFrame(LcdBitmap& to, const LcdBitmap& from, size_t bytes)
{
    to.format = from.format;
    if (from.format != LcdFormatNone)
        std::memcpy(to.pixels, from.pixels, bytes);
}

void VX_LgLcdThread::takeFrames()
{
    // Every pass sends the current frames, mostly the ones it sent last
    // time: 300 KB of colour frame are copied only when a new one came.
    QMutexLocker lock(&bitmapMutex);
    // The serial starts at 0 and the taken one at all ones, so the first pass copies even if no
    // frame was ever set.
    if (bwTaken != bwSerial || bwFrame.format != bwBitmap.format) {
        copyFrame(bwFrame, bwBitmap, LcdBWBytes);
        bwTaken = bwSerial;
    }
    if (qvgaTaken != qvgaSerial || qvgaFrame.format != qvgaBitmap.format) {
        copyFrame(qvgaFrame, qvgaBitmap, LcdQVGABytes);
        qvgaTaken = qvgaSerial;
    }
}

int VX_LgLcdThread::sendFrame(LcdManagerClient* client, int device, const LcdBitmap& frame, quint64 taken,
                              quint64& sent)
{
    // Call takeFrames first: before it, taken equals NoFrameSent and a new display would get a
    // resend. With sent 4 and taken 5 the frame goes as an update; once that succeeds, sent is 5
    // and the next pass resends. A failure resets sent, which forces a full update next time.
    const int result = sent == taken ? client->resend(device, &frame, LcdPriorityNormal)
                                     : client->update(device, &frame, LcdPriorityNormal);
    sent = result == LcdOk ? taken : NoFrameSent;
    return result;
}

void VX_LgLcdThread::setBW(const QImage& frame)
{
    if (frame.isNull() || frame.width() != LcdBWWidth || frame.height() != LcdBWHeight) {
        QMutexLocker lock(&bitmapMutex);
        bwBitmap.format = LcdFormatNone;
        ++bwSerial;
        return;
    }
    // Converted before the lock is taken, so the worker is not held up by it.
    const QImage src = as32Bit(frame);
    {
        QMutexLocker lock(&bitmapMutex);
        quint8* out = bwBitmap.pixels;
        for (int y = 0; y < LcdBWHeight; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
            // The weights add up to 32: grey 129 gives 4128 and is light, grey 128 gives 4096 and
            // is dark. Pure green reaches only 4080 and stays dark.
            for (int x = 0; x < LcdBWWidth; ++x)
                *out++ = isLight(line[x]) ? 0xFF : 0x00;
        }
        bwBitmap.format = LcdFormatBW;
        ++bwSerial;
    }
    wakeWorker();
}

void VX_LgLcdThread::setQVGA(const QImage& frame)
{
    // Another size cannot be shown as it is: refused like a withdrawn frame,
    // never read past its end.
    if (frame.isNull() || frame.width() != LcdQVGAWidth || frame.height() != LcdQVGAHeight) {
        QMutexLocker lock(&bitmapMutex);
        qvgaBitmap.format = LcdFormatNone;
        ++qvgaSerial;
        return;
    }
    const QImage src = as32Bit(frame);
    {
        QMutexLocker lock(&bitmapMutex);
        // Rows are copied one at a time because the source image has its own line stride, while
        // the target is packed.
        const size_t row = size_t(LcdQVGAWidth) * 4;
        for (int y = 0; y < LcdQVGAHeight; ++y)
            std::memcpy(qvgaBitmap.pixels + size_t(y) * row, src.constScanLine(y), row);
        qvgaBitmap.format = LcdFormatQVGA;
        ++qvgaSerial;
    }
    wakeWorker();
}
