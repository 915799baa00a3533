#ifndef VX_LGLCDCALLBACKTHREAD_H
#define VX_LGLCDCALLBACKTHREAD_H

#include "VX_LgLcdThread.h"

#include <memory>

class LcdManagerClient;

// The worker the plug-in runs: connects with notifications, so the LCD
// Manager tells it which displays are present.
class VX_LgLcdCallbackThread : public VX_LgLcdThread
{
    Q_OBJECT

public:
    explicit VX_LgLcdCallbackThread(QObject* parent);
    ~VX_LgLcdCallbackThread() override;

    bool hasBW() const override { return bwCount.load() > 0; }
    bool hasQVGA() const override { return qvgaCount.load() > 0; }

    // Called by the LCD Manager on its own threads; both return 1.
    static int VX_LogitechCB(int connection, void* context, unsigned code,
                             unsigned p1, unsigned p2, unsigned p3, unsigned p4);
    static int VX_LogitechButtonsCB(int device, unsigned buttons, void* context);

protected:
    void run() override;
    void prepareApplet(LcdApplet& applet) override;
    void serve(LcdManagerClient* client, int connection) override;
    void closeDisplays(LcdManagerClient* client) override;

private:
    void updateDevices(LcdManagerClient* client, int connection);
    // A display open, or a frame waiting to be shown (worker thread).
    bool hasSomethingToSend() const;
    void closeDisplay(LcdManagerClient* client, LcdOpenContext& ctx, std::atomic<int>& handle);

    std::unique_ptr<LcdManagerClient> ownClient_;
    std::atomic<int> bwCount{0};
    std::atomic<int> qvgaCount{0};

    LcdOpenContext bwContext;
    LcdOpenContext qvgaContext;
    // Copies of the open handles for the buttons callback's thread.
    std::atomic<int> bwHandle{-1};
    std::atomic<int> qvgaHandle{-1};
};

#endif // VX_LGLCDCALLBACKTHREAD_H
