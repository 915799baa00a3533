/*
 * Plays the part of an LCD Manager by turning frames into PNG files in one folder. A caller goes
 * through init, connect and open before update or resend, and each step checks, under one mutex,
 * the state the earlier ones left. Handles come from running counters, so an old one does not
 * match a display opened later. The pixels last written for each display type decide whether a
 * frame reaches the disk; close, disconnect and deinit forget them, so the next frame is written
 * whatever it shows.
 */
#include "LcdSimulatorClient.h"

#include <QDebug>
#include <QDir>
#include <QImage>
#include <QSaveFile>

#include <cstring>

LcdSimulatorClient::LcdSimulatorClient(const QString& folder)
    : dir(folder)
{
    // A folder that cannot be made is not reported here; it shows later, when writeFrame cannot
    // open its file.
    QDir().mkpath(dir);
    qDebug() << "LCD simulator: frames go to" << QDir(dir).absolutePath();
}

QString LcdSimulatorClient::folder() const
{
    return dir;
}

const char* LcdSimulatorClient::backendName() const
{
    return "simulator";
}

int LcdSimulatorClient::init()
{
    QMutexLocker lock(&mutex);
    // A second init without a deinit between is refused and leaves a live connection and its
    // displays alone.
    if (initialised)
        return LcdErrAlreadyInitialised;
    initialised = true;
    return LcdOk;
}

int LcdSimulatorClient::connect(LcdApplet* applet)
{
    if (!applet)
        return LcdErrInvalidParameter;
    // Copies taken under the lock let the callbacks below run without it. An applet may call
    // open() from onNotify, and open() takes the same mutex, which is not recursive, so holding it
    // there would deadlock.
    int conn;
    unsigned caps;
    {
        QMutexLocker lock(&mutex);
        if (!initialised)
            return LcdErrNotInitialised;
        if (connection != -1)
            return LcdErrAlreadyExists;
        // The counter is not reset by disconnect or deinit, so a handle from an earlier connection
        // is refused. It starts at 1, which keeps -1 free to mean "not connected".
        connection = nextConnection++;
        capabilities = applet->capabilities;
        conn = connection;
        caps = capabilities;
    }
    // Set before the notifications, so a callback can already read its handle from the applet
    // record.
    applet->connection = conn;
    // Both displays are plugged in: announce those the applet can drive.
    if (applet->onNotify) {
        if (caps & LcdCapsBW)
            applet->onNotify(conn, applet->notifyContext, LcdNotifyArrival, LcdTypeBW, 0, 0, 0);
        if (caps & LcdCapsQVGA)
            applet->onNotify(conn, applet->notifyContext, LcdNotifyArrival, LcdTypeQVGA, 0, 0, 0);
    }
    return LcdOk;
}

int LcdSimulatorClient::indexOfDevice(int device) const
{
    // The list holds at most two entries, since open() admits one display of each known type.
    for (int i = 0; i < displays.size(); ++i) {
        if (displays[i].device == device)
            return i;
    }
    return -1;
}

int LcdSimulatorClient::open(LcdOpenContext* ctx)
{
    if (!ctx)
        return LcdErrInvalidParameter;
    QMutexLocker lock(&mutex);
    if (!initialised)
        return LcdErrNotInitialised;
    if (connection == -1 || ctx->connection != connection)
        return LcdErrInvalidParameter;
    // An unknown type gets 0, which fails the mask test just like a display the applet did not ask
    // for: capabilities 1 with type QVGA gives 1 & 2 = 0.
    const unsigned cap = ctx->type == LcdTypeBW ? unsigned(LcdCapsBW)
                       : ctx->type == LcdTypeQVGA ? unsigned(LcdCapsQVGA) : 0u;
    if (!(capabilities & cap))
        return LcdErrDeviceNotConnected;
    // One handle per type, because two would share a single file and a single remembered frame.
    for (const Display& d : qAsConst(displays)) {
        if (d.type == ctx->type)
            return LcdErrAlreadyExists;
    }
    ctx->device = nextDevice++;
    displays.append({ctx->type, ctx->device});
    return LcdOk;
}

int LcdSimulatorClient::setForeground(int device, bool)
{
    QMutexLocker lock(&mutex);
    // Being in the foreground changes nothing here; only the handle is checked.
    return indexOfDevice(device) >= 0 ? LcdOk : LcdErrInvalidParameter;
}

// The display's type for a frame of its format; 0 when either does not fit.
int LcdSimulatorClient::typeFor(int device, const LcdBitmap* bitmap) const
{
    // Takes no lock itself: update and resend call it with the mutex held. Display types start at
    // 1, so 0 is free to mean failure.
    const int i = indexOfDevice(device);
    if (i < 0 || !bitmap)
        return 0;
    const int type = displays[i].type;
    const quint32 wanted = type == LcdTypeBW ? LcdFormatBW : LcdFormatQVGA;
    return bitmap->format == wanted ? type : 0;
}

int LcdSimulatorClient::update(int device, const LcdBitmap* bitmap, unsigned)
{
    QMutexLocker lock(&mutex);
    const int type = typeFor(device, bitmap);
    if (!type)
        return LcdErrInvalidParameter;
    return writeFrame(type, bitmap);
}

int LcdSimulatorClient::resend(int device, const LcdBitmap* bitmap, unsigned)
{
    QMutexLocker lock(&mutex);
    const int type = typeFor(device, bitmap);
    if (!type)
        return LcdErrInvalidParameter;
    // A frame whose file could not be written is tried again.
    if ((type == LcdTypeBW ? lastBW : lastQVGA).isEmpty())
        return writeFrame(type, bitmap);
    return LcdOk;
}

int LcdSimulatorClient::writeFrame(int type, const LcdBitmap* bitmap)
{
    const bool bw = type == LcdTypeBW;
    const int bytes = bw ? int(LcdBWBytes) : int(LcdQVGABytes);
    // A reference, so the assignment and the clear below change the member. After a clear its size
    // is 0, not 6880 (BW) or 307200 (QVGA), so the comparison fails and the frame is written.
    QByteArray& last = bw ? lastBW : lastQVGA;
    // A new frame may still show what the file holds (a scene drawn again).
    if (last.size() == bytes && memcmp(last.constData(), bitmap->pixels, size_t(bytes)) == 0)
        return LcdOk;

    // The colour image wraps the caller's pixels without copying them, which holds because it is
    // used only within this call. The monochrome one is copied row by row, since QImage decides
    // how long its scan lines are.
    QImage image;
    if (bw) {
        image = QImage(LcdBWWidth, LcdBWHeight, QImage::Format_Grayscale8);
        for (int y = 0; y < LcdBWHeight; ++y)
            memcpy(image.scanLine(y), bitmap->pixels + y * LcdBWWidth, LcdBWWidth);
    } else {
        // The panel shows colour only; alpha plays no part.
        image = QImage(bitmap->pixels, LcdQVGAWidth, LcdQVGAHeight, LcdQVGAWidth * 4, QImage::Format_RGB32);
    }
    const QString path = QDir(dir).filePath(bw ? QStringLiteral("bw.png") : QStringLiteral("qvga.png"));
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failure at any of the three steps leaves
    // the previous picture in place.
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit()) {
        // A deep copy, made only after the commit, so that the caller may reuse the bitmap and the
        // remembered frame matches the file.
        last = QByteArray(reinterpret_cast<const char*>(bitmap->pixels), bytes);
        writeWarned = false;
        return LcdOk;
    }
    // Whatever the file holds now, the next frame or resend writes it anew.
    last.clear();
    // Warns once per run of failures; the next successful write arms the warning again.
    if (!writeWarned)
        qWarning() << "LCD simulator: cannot write" << path << file.errorString();
    writeWarned = true;
    return LcdErrAccessDenied;
}

int LcdSimulatorClient::close(int device)
{
    QMutexLocker lock(&mutex);
    const int i = indexOfDevice(device);
    if (i < 0)
        return LcdErrInvalidParameter;
    // A display opened anew shows its first frame even when it is the one
    // shown before: that frame is written again.
    (displays[i].type == LcdTypeBW ? lastBW : lastQVGA).clear();
    // Removed last, because the line above still needs the entry to know which frame to forget.
    displays.removeAt(i);
    return LcdOk;
}

int LcdSimulatorClient::disconnect(int conn)
{
    QMutexLocker lock(&mutex);
    if (connection == -1 || conn != connection)
        return LcdErrInvalidParameter;
    // Open displays are dropped without a close for each. The client stays initialised, so
    // connect() may follow directly.
    connection = -1;
    displays.clear();
    lastBW.clear();
    lastQVGA.clear();
    return LcdOk;
}

int LcdSimulatorClient::deinit()
{
    QMutexLocker lock(&mutex);
    if (!initialised)
        return LcdErrNotInitialised;
    // Also ends a connection that is still open, so a later init starts with no connection and no
    // displays.
    initialised = false;
    connection = -1;
    displays.clear();
    lastBW.clear();
    lastQVGA.clear();
    return LcdOk;
}
