/*
 * Answers each LCD call with the next scripted result for it, or a default, and keeps enough
 * connection, display and frame state for a test to check what a driver did. The client calls
 * share one path: lock the mutex, take a result with next(), change the state, then log through
 * record(), which also wakes waiting threads. The waiting functions sleep on that same condition,
 * so the calls they wait for must come from another thread. Callbacks stored by connect() and the
 * open calls run outside the mutex.
 */
#include "LcdFakeClient.h"

#include <QElapsedTimer>

static QString typeName(int type)
{
    return type == LcdTypeBW ? QStringLiteral("BW")
         : type == LcdTypeQVGA ? QStringLiteral("QVGA")
         : QStringLiteral("type %1").arg(type);
}

// Results are appended, not replaced, and used up one per call. After script(Open, {5, 0}) the
// first open returns 5, the second 0 and the third the default.
void LcdFakeClient::script(Call call, const QList<int>& results)
{
    QMutexLocker lock(&mutex);
    scripts[call] += results;
}

void LcdFakeClient::setDefaultResult(Call call, int result)
{
    QMutexLocker lock(&mutex);
    defaults[call] = result;
}

int LcdFakeClient::next(Call call)
{
    QList<int>& queue = scripts[call];
    return queue.isEmpty() ? defaults.value(call, LcdOk) : queue.takeFirst();
}

// The caller holds the mutex until its state changes are done, so a thread woken here sees count,
// log and state together.
void LcdFakeClient::record(Call call, const QString& line)
{
    lines.append(line);
    ++counts[call];
    if (!clock.isValid())
        clock.start();
    callTimes[call].append(clock.elapsed());
    called.wakeAll();
}

QList<qint64> LcdFakeClient::times(Call call) const
{
    QMutexLocker lock(&mutex);
    return callTimes.value(call);
}

int LcdFakeClient::indexOfDevice(int device) const
{
    for (int i = 0; i < displays.size(); ++i) {
        if (displays[i].device == device)
            return i;
    }
    return -1;
}

// The caller holds the mutex. A handle that is not open is shown by number, for example "#7".
QString LcdFakeClient::displayName(int device) const
{
    const int i = indexOfDevice(device);
    return i >= 0 ? typeName(displays[i].type) : QStringLiteral("#%1").arg(device);
}

int LcdFakeClient::notify(unsigned code, unsigned p1, unsigned p2, unsigned p3, unsigned p4)
{
    LcdNotifyCallback cb;
    void* context;
    int conn;
    {
        // The callback is copied out and run after the mutex is released. QMutex is not recursive
        // by default, so a callback that called back into this client would deadlock if it were
        // still held.
        QMutexLocker lock(&mutex);
        cb = onNotify;
        context = notifyContext;
        conn = connection;
    }
    return cb ? cb(conn, context, code, p1, p2, p3, p4) : 0;
}

int LcdFakeClient::arrive(int type) { return notify(LcdNotifyArrival, unsigned(type)); }
int LcdFakeClient::depart(int type) { return notify(LcdNotifyRemoval, unsigned(type)); }
int LcdFakeClient::closeConnection() { return notify(LcdNotifyConnectionClosed); }

int LcdFakeClient::pressButtons(int type, unsigned mask)
{
    // Device -1 marks "no match", since handles are counted up from 1. With several displays of
    // one type open, the last opened is used.
    Display target{0, -1, nullptr, nullptr};
    {
        QMutexLocker lock(&mutex);
        for (const Display& d : qAsConst(displays)) {
            if (d.type == type)
                target = d;
        }
    }
    if (target.device == -1)
        return -1;
    return target.onButtons ? target.onButtons(target.device, mask, target.context) : 0;
}

QStringList LcdFakeClient::log() const
{
    QMutexLocker lock(&mutex);
    return lines;
}

// Only the lines go. Counts and times carry on, so a later waitFor() still needs a total that
// includes the earlier calls.
void LcdFakeClient::clearLog()
{
    QMutexLocker lock(&mutex);
    lines.clear();
}

int LcdFakeClient::count(Call call) const
{
    QMutexLocker lock(&mutex);
    return counts.value(call);
}

void LcdFakeClient::gateUpdate()
{
    if (!updatesHeld)
        return;
    ++updatesWaiting;
    called.wakeAll();
    // wait() gives up the mutex while asleep, so other calls and releaseUpdates() can proceed. The
    // loop is needed because record() wakes the same condition for every call.
    while (updatesHeld)
        called.wait(&mutex);
    --updatesWaiting;
}

void LcdFakeClient::holdUpdates()
{
    QMutexLocker lock(&mutex);
    updatesHeld = true;
}

void LcdFakeClient::releaseUpdates()
{
    QMutexLocker lock(&mutex);
    updatesHeld = false;
    called.wakeAll();
}

bool LcdFakeClient::waitForHeldUpdate(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker lock(&mutex);
    while (updatesWaiting == 0) {
        // Any recorded call can end the wait early, so the time left is worked out afresh: with a
        // limit of 100 ms, a wake after 30 ms leaves 70.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        called.wait(&mutex, ulong(left));
    }
    return true;
}

bool LcdFakeClient::waitFor(Call call, int n, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker lock(&mutex);
    // The count is tested before the clock, so a call already made succeeds even with a time-out
    // of 0.
    while (counts.value(call) < n) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        called.wait(&mutex, ulong(left));
    }
    return true;
}

bool LcdFakeClient::initialised() const { QMutexLocker l(&mutex); return isInitialised; }
bool LcdFakeClient::connected() const { QMutexLocker l(&mutex); return connection != -1; }
QString LcdFakeClient::appName() const { QMutexLocker l(&mutex); return name; }
unsigned LcdFakeClient::capabilities() const { QMutexLocker l(&mutex); return caps; }
quint32 LcdFakeClient::lastFormat(int type) const { QMutexLocker l(&mutex); return formats.value(type, LcdFormatNone); }
QByteArray LcdFakeClient::lastPixels(int type) const { QMutexLocker l(&mutex); return frames.value(type); }

int LcdFakeClient::device(int type) const
{
    QMutexLocker lock(&mutex);
    for (const Display& d : displays) {
        if (d.type == type)
            return d.device;
    }
    return -1;
}

const char* LcdFakeClient::backendName() const
{
    return "fake";
}

int LcdFakeClient::init()
{
    QMutexLocker lock(&mutex);
    const int result = next(Init);
    if (result == LcdOk)
        isInitialised = true;
    record(Init, QStringLiteral("init -> %1").arg(result));
    return result;
}

int LcdFakeClient::connect(LcdApplet* applet)
{
    QMutexLocker lock(&mutex);
    const int result = next(Connect);
    const QString app = applet && applet->appName
        ? QString::fromUtf16(applet->appName) : QString();
    const unsigned appCaps = applet ? applet->capabilities : 0;
    // A null applet or a scripted error leaves the previous connection and its callbacks in place.
    if (result == LcdOk && applet) {
        withNotifications = applet->onNotify != nullptr;
        connection = nextConnection++;
        applet->connection = connection;
        name = app;
        caps = appCaps;
        onNotify = applet->onNotify;
        notifyContext = applet->notifyContext;
    }
    const QString without = applet && !applet->onNotify ? QStringLiteral(" without notifications") : QString();
    record(Connect, QStringLiteral("connect \"%1\" caps %2%3 -> %4").arg(app).arg(appCaps).arg(without).arg(result));
    return result;
}

int LcdFakeClient::open(LcdOpenContext* ctx)
{
    QMutexLocker lock(&mutex);
    const int result = next(Open);
    const int type = ctx ? ctx->type : 0;
    if (result == LcdOk && ctx) {
        ctx->device = nextDevice++;
        displays.append({type, ctx->device, ctx->onButtons, ctx->buttonsContext});
    }
    record(Open, QStringLiteral("open %1 -> %2").arg(typeName(type)).arg(result));
    return result;
}

int LcdFakeClient::setForeground(int device, bool foreground)
{
    QMutexLocker lock(&mutex);
    const int result = next(Foreground);
    record(Foreground, QStringLiteral("foreground %1 %2 -> %3")
                           .arg(displayName(device)).arg(foreground ? 1 : 0).arg(result));
    return result;
}

int LcdFakeClient::update(int device, const LcdBitmap* bitmap, unsigned priority)
{
    QMutexLocker lock(&mutex);
    // The gate comes before next(), so a held update takes its scripted result and looks up its
    // display only on release. A display closed in the meantime stores no frame and is logged by
    // number.
    gateUpdate();
    const int result = next(Update);
    const quint32 format = bitmap ? bitmap->format : LcdFormatNone;
    const int i = indexOfDevice(device);
    if (result == LcdOk && bitmap && i >= 0) {
        const int type = displays[i].type;
        // The byte count follows from the format alone, so pixels must hold that many. An unknown
        // format is recorded with an empty frame.
        const int bytes = format == LcdFormatBW ? int(LcdBWBytes)
                        : format == LcdFormatQVGA ? int(LcdQVGABytes) : 0;
        // Keyed by type, not handle, so the last frame can still be read after the display is
        // closed.
        formats[type] = format;
        frames[type] = QByteArray(reinterpret_cast<const char*>(bitmap->pixels), bytes);
    }
    QString line = QStringLiteral("update %1 format %2").arg(displayName(device)).arg(format);
    if (priority != LcdPriorityNormal)
        line += QStringLiteral(" priority %1").arg(priority);
    record(Update, line + QStringLiteral(" -> %1").arg(result));
    return result;
}

int LcdFakeClient::resend(int device, const LcdBitmap* bitmap, unsigned priority)
{
    {
        // The lock ends with this block because update() takes the same mutex itself.
        QMutexLocker lock(&mutex);
        ++resendCount;
    }
    return update(device, bitmap, priority);
}

int LcdFakeClient::resends() const
{
    QMutexLocker lock(&mutex);
    return resendCount;
}

int LcdFakeClient::close(int device)
{
    QMutexLocker lock(&mutex);
    const int result = next(Close);
    // The name is taken before the display is removed; afterwards only its number could be logged.
    const QString what = displayName(device);
    const int i = indexOfDevice(device);
    if (i >= 0)
        displays.removeAt(i);
    record(Close, QStringLiteral("close %1 -> %2").arg(what).arg(result));
    return result;
}

int LcdFakeClient::disconnect(int conn)
{
    QMutexLocker lock(&mutex);
    const int result = next(Disconnect);
    QString line = QStringLiteral("disconnect");
    // A number other than the current connection's changes nothing but the log: disconnect(5)
    // while 1 is connected gives "disconnect #5 -> 0".
    if (conn != connection)
        line += QStringLiteral(" #%1").arg(conn);
    else {
        connection = -1;
        onNotify = nullptr;
        notifyContext = nullptr;
        displays.clear();
    }
    record(Disconnect, line + QStringLiteral(" -> %1").arg(result));
    return result;
}

int LcdFakeClient::deinit()
{
    QMutexLocker lock(&mutex);
    const int result = next(Deinit);
    // State is dropped whatever result was scripted. The name, capabilities, family mask, counts
    // and frames stay for the test to read.
    isInitialised = false;
    connection = -1;
    onNotify = nullptr;
    notifyContext = nullptr;
    displays.clear();
    record(Deinit, QStringLiteral("deinit -> %1").arg(result));
    return result;
}

void LcdFakeClient::setEnumeration(const QList<LcdDeviceDesc>& list)
{
    QMutexLocker lock(&mutex);
    enumeration = list;
}

unsigned LcdFakeClient::families() const { QMutexLocker l(&mutex); return familyMask; }
bool LcdFakeClient::notificationsRequested() const { QMutexLocker l(&mutex); return withNotifications; }

// openByIndex() is given no display type, so it is worked out from the exact size; a size other
// than these two gives 0.
static int typeOf(const LcdDeviceDesc& d)
{
    if (d.width == LcdBWWidth && d.height == LcdBWHeight)
        return LcdTypeBW;
    if (d.width == LcdQVGAWidth && d.height == LcdQVGAHeight)
        return LcdTypeQVGA;
    return 0;
}

int LcdFakeClient::setDeviceFamilies(int conn, unsigned mask)
{
    QMutexLocker lock(&mutex);
    const int result = next(Families);
    if (result == LcdOk && conn == connection)
        familyMask = mask;
    record(Families, QStringLiteral("families 0x%1 -> %2").arg(mask, 0, 16).arg(result));
    return result;
}

int LcdFakeClient::enumerate(int conn, int index, LcdDeviceDesc* desc)
{
    QMutexLocker lock(&mutex);
    int result = next(Enumerate);
    if (result == LcdOk) {
        // A scripted error wins over these checks, and desc is written only on success. With two
        // displays listed, indexes 0 and 1 succeed and 2 ends the enumeration.
        if (conn != connection || !desc)
            result = LcdErrInvalidParameter;
        else if (index < 0 || index >= enumeration.size())
            result = LcdErrNoMoreItems;
        else
            *desc = enumeration.at(index);
    }
    record(Enumerate, QStringLiteral("enumerate %1 -> %2").arg(index).arg(result));
    return result;
}

int LcdFakeClient::openByIndex(LcdOpenByIndexContext* ctx)
{
    QMutexLocker lock(&mutex);
    int result = next(OpenIndex);
    const int index = ctx ? ctx->index : -1;
    // Only a scripted success is checked against the state, and a null ctx counts as index -1.
    // Past this point LcdOk means that ctx is not null and index lies within the list.
    if (result == LcdOk && (!ctx || ctx->connection != connection || index < 0 || index >= enumeration.size()))
        result = LcdErrDeviceNotConnected;
    if (result == LcdOk) {
        ctx->device = nextDevice++;
        displays.append({typeOf(enumeration.at(index)), ctx->device, ctx->onButtons, ctx->buttonsContext});
    }
    record(OpenIndex, QStringLiteral("open index %1 -> %2").arg(index).arg(result));
    return result;
}
