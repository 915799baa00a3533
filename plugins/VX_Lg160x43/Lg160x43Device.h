#ifndef LG160X43DEVICE_H
#define LG160X43DEVICE_H

#include "VX_QtDevice.h"

#include <QImage>

class QTimer;
class VX_HidDevice;

// One 160x43 panel as an output device, from its HID device's online notice
// to its offline notice.
class Lg160x43Device : public VX_QtDevice
{
    Q_OBJECT

public:
    Lg160x43Device(VX_HidDevice* hd, int reportId, VX_QtObject* parent);
    ~Lg160x43Device() override;

    // The frame as the panel's one-bit source: 160x43 in QImage's Mono
    // layout, a set bit for a dark pixel whatever the frame's colour table.
    // Null for a frame of another size.
    static QImage monoSource(const QImage& frame);

    VX_HidDevice* hd;
    quint8 reportId;

public slots:
    const char* open() override;
    const char* render_qimage(QImage* frame) override;
    const char* render_argb32(int width, int height, const void* bits) override;
    const char* render_mono(int width, int height, const void* bits) override;
    const char* get_backlight(void* value) override;
    const char* set_backlight(void* value) override;
    const char* close() override;
    void onlineChanged(bool online);

private slots:
    void announceAgain();

private:
    QTimer* announceTimer = nullptr;
    int announceTries = 0;
};

#endif // LG160X43DEVICE_H
