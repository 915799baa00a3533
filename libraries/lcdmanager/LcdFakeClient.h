#pragma once

#include "LcdManagerClient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

// A scripted LCD Manager for tests. Each call returns the next code scripted
// for it, else its default (LcdOk). Successful init, connect and open change
// the fake's state (open assigns a device handle); close, disconnect and
// deinit always forget what they name. Every call is logged, e.g.
// "connect \"Vistrum\" caps 3 -> 0", "open BW -> 0", "update QVGA format 3 -> 0".
// Notifications and soft buttons are injected from the test's thread.
class LcdFakeClient : public LcdManagerClient
{
public:
    enum Call { Init, Connect, Open, Foreground, Update, Close, Disconnect, Deinit, Families, Enumerate, OpenIndex };

    void script(Call call, const QList<int>& results);
    void setDefaultResult(Call call, int result);

    // What enumeration reports, index by index (160x43 is a B/W display,
    // 320x240 a QVGA one); a scripted Enumerate result replaces one answer.
    void setEnumeration(const QList<LcdDeviceDesc>& displays);
    unsigned families() const;
    bool notificationsRequested() const;

    // Through the callback of the last successful connect; returns its result,
    // or 0 when there is none.
    int notify(unsigned code, unsigned p1 = 0, unsigned p2 = 0, unsigned p3 = 0, unsigned p4 = 0);
    int arrive(int type);
    int depart(int type);
    int closeConnection();
    // Through the buttons callback of the open display of that type; -1 when
    // it is not open.
    int pressButtons(int type, unsigned mask);

    QStringList log() const;
    void clearLog();
    int count(Call call) const;
    // When each call of that kind came, in ms of a clock started with the fake.
    QList<qint64> times(Call call) const;
    // Waits until count(call) >= n; false on time-out.
    bool waitFor(Call call, int n, int timeoutMs) const;
    // A slow LCD Manager: while updates are held, an update waits on entry
    // until they are released. waitForHeldUpdate waits until one is waiting.
    void holdUpdates();
    void releaseUpdates();
    bool waitForHeldUpdate(int timeoutMs) const;

    bool initialised() const;
    bool connected() const;
    QString appName() const;
    unsigned capabilities() const;
    int device(int type) const;  // handle of the open display, -1 if closed
    // Format and pixels of the last successful update of that display type.
    quint32 lastFormat(int type) const;
    QByteArray lastPixels(int type) const;

    const char* backendName() const override;
    int init() override;
    int connect(LcdApplet* applet) override;
    int open(LcdOpenContext* ctx) override;
    int setForeground(int device, bool foreground) override;
    int update(int device, const LcdBitmap* bitmap, unsigned priority) override;
    // Counted, then taken as an update (logged and scripted as one).
    int resend(int device, const LcdBitmap* bitmap, unsigned priority) override;
    int resends() const;
    int close(int device) override;
    int disconnect(int connection) override;
    int deinit() override;
    int setDeviceFamilies(int connection, unsigned families) override;
    int enumerate(int connection, int index, LcdDeviceDesc* desc) override;
    int openByIndex(LcdOpenByIndexContext* ctx) override;

private:
    struct Display { int type; int device; LcdButtonsCallback onButtons; void* context; };

    int next(Call call);  // caller holds mutex
    void gateUpdate(); // caller holds mutex
    void record(Call call, const QString& line);
    QString displayName(int device) const;
    int indexOfDevice(int device) const;

    mutable QMutex mutex;
    mutable QWaitCondition called;
    QHash<int, QList<int>> scripts;
    QHash<int, int> defaults;
    QHash<int, int> counts;
    bool updatesHeld = false;
    int resendCount = 0;
    int updatesWaiting = 0;
    QHash<int, QList<qint64>> callTimes;
    QElapsedTimer clock;
    QStringList lines;
    bool isInitialised = false;
    int connection = -1;
    int nextConnection = 1;
    int nextDevice = 1;
    QString name;
    unsigned caps = 0;
    LcdNotifyCallback onNotify = nullptr;
    void* notifyContext = nullptr;
    QList<Display> displays;
    QHash<int, quint32> formats;
    QHash<int, QByteArray> frames;
    QList<LcdDeviceDesc> enumeration;
    unsigned familyMask = 0;
    bool withNotifications = false;
};
