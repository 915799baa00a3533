#pragma once

#include "LcdManagerClient.h"

// No LCD Manager on this system: initialising fails without a word, so the
// driver's worker keeps retrying quietly and no display ever arrives.
class LcdNoneClient : public LcdManagerClient
{
public:
    const char* backendName() const override;
    int init() override;
    int connect(LcdApplet* applet) override;
    int open(LcdOpenContext* ctx) override;
    int setForeground(int device, bool foreground) override;
    int update(int device, const LcdBitmap* bitmap, unsigned priority) override;
    int close(int device) override;
    int disconnect(int connection) override;
    int deinit() override;
};
