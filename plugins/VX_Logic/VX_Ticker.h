#ifndef VX_TICKER_H
#define VX_TICKER_H

#include "VX_QtCFInstance.h"
#include "vx_plugin_frame.h"

class VX_Qt_int;

// Invisible layout object: "Ticks" advances by "Increment" every
// "Rate (ms)", stopping at the ends of the int range.
class VX_Ticker : public VX_QtCFInstance
{
    Q_OBJECT
    VX_CLASS_DECL

public:
    static constexpr int minimumRate = 50;
    static constexpr int maximumRate = 60000;

    VX_Ticker();
    ~VX_Ticker() override;

public slots:
    int polling() override;
    const char* userInit() override;
    QImage* render_qimage(int width, int height) override;
    void changePolling();

private:
    VX_Qt_int* ticks = nullptr;
    VX_Qt_int* rate = nullptr;
    VX_Qt_int* increment = nullptr;
};

#endif // VX_TICKER_H
