#ifndef VX_LGLCDLEGACYTHREAD_H
#define VX_LGLCDLEGACYTHREAD_H

#include "VX_LgLcdThread.h"

#include <QElapsedTimer>

class LcdManagerClient;

// The worker for the older LCD Manager interface: connects without
// notifications and finds its displays by enumerating them, at most once
// a second. The plug-in runs the notifying worker instead.
class VX_LgLcdLegacyThread : public VX_LgLcdThread
{
    Q_OBJECT

public:
    explicit VX_LgLcdLegacyThread(QObject* parent);
    ~VX_LgLcdLegacyThread() override;

    bool hasBW() const override { return bwIndex.load() != -1; }
    bool hasQVGA() const override { return qvgaIndex.load() != -1; }

    // Called by the LCD Manager on its own threads; returns 1.
    static int VX_LogitechButtonsCB(int device, unsigned buttons, void* context);

    // Enumeration runs again once this much time has passed (ms).
    static constexpr int EnumerateAfterMs = 999;

protected:
    void run() override;
    void serve(LcdManagerClient* client, int connection) override;
    void closeDisplays(LcdManagerClient* client) override;

private:
    struct Display {
        LcdOpenByIndexContext ctx;
        std::atomic<int>& index;
        std::atomic<int>& handle;
        LcdBitmap& bitmap;
    };

    // False on an error that ends the connection.
    bool enumerateDevices(LcdManagerClient* client, int connection);
    void updateDevices(LcdManagerClient* client, int connection);
    void closeDisplay(LcdManagerClient* client, Display& d);
    quint64& sentOf(const Display& d);

    // Indexes of the first 160x43 and the first 320x240 display, -1 if none.
    std::atomic<int> bwIndex{-1};
    std::atomic<int> qvgaIndex{-1};
    // Copies of the open handles for the buttons callback's thread.
    std::atomic<int> bwHandle{-1};
    std::atomic<int> qvgaHandle{-1};
    Display bw;
    Display qvga;
    QElapsedTimer sinceEnumeration;
};

#endif // VX_LGLCDLEGACYTHREAD_H
