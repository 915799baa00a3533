#pragma once

#include "LcdManagerClient.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

// An LCD Manager with one monochrome 160x43 and one colour 320x240 display.
// Each display's latest frame is written to the folder as bw.png or qvga.png
// (only when it changed, replaced atomically), so a person can watch it. A
// resend leaves the file alone without comparing the frame again, unless
// the last write failed. A failed write is reported as LcdErrAccessDenied.
class LcdSimulatorClient : public LcdManagerClient
{
public:
    explicit LcdSimulatorClient(const QString& folder);

    QString folder() const;

    const char* backendName() const override;
    int init() override;
    int connect(LcdApplet* applet) override;
    int open(LcdOpenContext* ctx) override;
    int setForeground(int device, bool foreground) override;
    int update(int device, const LcdBitmap* bitmap, unsigned priority) override;
    int resend(int device, const LcdBitmap* bitmap, unsigned priority) override;
    int close(int device) override;
    int disconnect(int connection) override;
    int deinit() override;

private:
    struct Display { int type; int device; };

    int indexOfDevice(int device) const;
    int typeFor(int device, const LcdBitmap* bitmap) const;
    // LcdOk, or LcdErrAccessDenied when the file could not be written.
    int writeFrame(int type, const LcdBitmap* bitmap);

    mutable QMutex mutex;
    QString dir;
    bool initialised = false;
    int connection = -1;
    int nextConnection = 1;
    int nextDevice = 1;
    unsigned capabilities = 0;
    QList<Display> displays;  // the open ones
    QByteArray lastBW, lastQVGA;
    bool writeWarned = false;
};
