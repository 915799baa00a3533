#ifndef VX_LGLCDTHREAD_H
#define VX_LGLCDTHREAD_H

#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>

#include "LcdTypes.h"

class LcdManagerClient;

// Worker base of the LCD Manager driver: holds the connection on its own
// thread. The library thread hands frames over with setBW / setQVGA; the
// worker sends the current bitmaps.
class VX_LgLcdThread : public QThread
{
    Q_OBJECT

public:
    explicit VX_LgLcdThread(QObject* parent);
    ~VX_LgLcdThread() override;

    virtual bool hasBW() const = 0;
    virtual bool hasQVGA() const = 0;

    void setBW(const QImage& frame);
    void setQVGA(const QImage& frame);

    // Asks run() to end; it returns as soon as the call it is in returns.
    void requestQuit();
    bool quitRequested() const { return quit.load(); }
    bool isConnected() const { return connected.load(); }
    // The pause between attempts (two seconds); tests lengthen it.
    void setRetryInterval(int ms) { retryMs.store(ms); }

    const char16_t* applicationName() const { return appName; }

    // Threshold of the monochrome conversion: light when the weighted sum
    // of the components is above this (half of 11*255 + 16*255 + 5*255).
    static constexpr int LightThreshold = 4127;
    static bool isLight(QRgb pixel)
    {
        return 11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel) > LightThreshold;
    }

    // The shared bitmaps; hold bitmapMutex while reading or filling them.
    static LcdBitmap bwBitmap;
    static LcdBitmap qvgaBitmap;
    static QMutex bitmapMutex;
    // Raised with every frame handed over (or withdrawn), under bitmapMutex.
    static quint64 bwSerial;
    static quint64 qvgaSerial;

protected:
    // The life of a worker: initialise, connect, serve the connection until
    // it ends or quit is asked, close, disconnect, de-initialise, and try
    // again after the retry interval. Returns once quit is asked.
    void connectAndRetry(LcdManagerClient* client);
    // Sets the applet's notifications before each connect (none here).
    virtual void prepareApplet(LcdApplet& applet);
    // Sends frames over a connection made, until it ends or quit is asked.
    virtual void serve(LcdManagerClient* client, int connection) = 0;
    // Closes the displays open on the connection that ends.
    virtual void closeDisplays(LcdManagerClient* client) = 0;

    // Copies the latest shared bitmaps into bwFrame and qvgaFrame. The lock
    // is held for the copy only, never across a call into the LCD Manager,
    // so a slow call does not hold up the thread handing the next frame.
    void takeFrames();
    // What the worker sends (worker thread only).
    LcdBitmap bwFrame;
    LcdBitmap qvgaFrame;
    // The serials of the bitmaps last copied: an unchanged one is not copied again.
    quint64 bwTaken = ~quint64(0);
    quint64 qvgaTaken = ~quint64(0);
    // The serials of the frames each open display was sent last; NoFrameSent
    // for one just opened.
    static constexpr quint64 NoFrameSent = ~quint64(0);
    quint64 bwSent = NoFrameSent;
    quint64 qvgaSent = NoFrameSent;
    // Sends an open display its current frame (serial taken): the one it was
    // sent last goes as a resend, which the LCD Manager need not look at again.
    static int sendFrame(LcdManagerClient* client, int device, const LcdBitmap& frame, quint64 taken, quint64& sent);

    void wakeWorker();
    // Waits up to ms for the quit request; true when it has been made.
    bool waitForQuit(int ms);
    // A soft-button change, as an event for the plug-in object (the parent).
    void postButtons(bool isBW, unsigned buttons);

    std::atomic<bool> quit{false};
    std::atomic<bool> connected{false};
    std::atomic<int> retryMs{2000};
    QSemaphore wake{1};
    QSemaphore quitSignal{0};
    char16_t* appName = nullptr;
};

#endif // VX_LGLCDTHREAD_H
