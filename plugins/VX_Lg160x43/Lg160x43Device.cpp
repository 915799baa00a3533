#include "Lg160x43Device.h"

#include <cstring>

#include "Lg160x43Report.h"
#include "VX_HidDevice.h"

#include <QTimer>

namespace {
// How often, and how long, an announcement the host has not taken up yet is
// repeated (the host ignores it while it still tears down a device of the
// same id that left a moment ago).
const int AnnounceInterval = 250;
const int AnnounceTries = 40;
}

Lg160x43Device::Lg160x43Device(VX_HidDevice* hd, int reportId, VX_QtObject* parent)
    : VX_QtDevice(parent)
    , hd(hd)
    , reportId(quint8(reportId))
{
    setDevid(hd->objectName());
    setObjectName(hd->productName());
    width = Lg160x43Report::Width;
    height = Lg160x43Report::Height;
    depth = 1;
    noauto = 0;
    connect(hd, &VX_HidDevice::onlineChanged, this, &Lg160x43Device::onlineChanged);
    // An offline notice sent before the connection was made is missed.
    if (!hd->online()) {
        this->hd = nullptr;
        deleteLater();
        return;
    }
    arrive();
    if (hasArrived() && id() == 0) {
        announceTimer = new QTimer(this);
        announceTimer->setInterval(AnnounceInterval);
        connect(announceTimer, &QTimer::timeout, this, &Lg160x43Device::announceAgain);
        announceTimer->start();
    }
}

Lg160x43Device::~Lg160x43Device() = default;

void Lg160x43Device::announceAgain()
{
    // Taken up: the host has set the device up through its record.
    if (id() != 0 || !hd || !hasArrived() || ++announceTries > AnnounceTries) {
        announceTimer->stop();
        return;
    }
    // A repeated announcement of a device the host has is ignored by it.
    if (VX_QtObject* announcer = qobject_cast<VX_QtObject*>(parent()))
        announcer->callback(vx_cb_arrive, deviceRecord());
}

void Lg160x43Device::onlineChanged(bool online)
{
    if (online || !hd)
        return;
    hd = nullptr;
    if (announceTimer)
        announceTimer->stop();
    leave();
    deleteLater();
}

QImage Lg160x43Device::monoSource(const QImage& frame)
{
    if (frame.width() != Lg160x43Report::Width || frame.height() != Lg160x43Report::Height)
        return QImage();
    const QImage::Format format = frame.format();
    // The window's 32-bit frames (premultiplied ones are left to Qt, whose
    // own un-premultiplying the threshold has to follow).
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32) {
        // Straight to 1 for light, in one pass: what the threshold
        // conversion below and its inversion give together.
        QImage out(Lg160x43Report::Width, Lg160x43Report::Height, QImage::Format_Mono);
        out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < Lg160x43Report::Height; ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            uchar* line = out.scanLine(y);
            std::memset(line, 0, size_t(out.bytesPerLine()));
            for (int x = 0; x < Lg160x43Report::Width; ++x) {
                if (qGray(in[x]) >= 128)
                    line[x >> 3] |= uchar(0x80u >> (x & 7));
            }
        }
        return out;
    }
    QImage mono;
    if (frame.format() == QImage::Format_Mono)
        mono = frame;
    else if (frame.format() == QImage::Format_MonoLSB)
        mono = frame.convertToFormat(QImage::Format_Mono);
    else
        mono = frame.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::NoOpaqueDetection);

    // The report packs the host's own Mono frames unchanged (index 1 light)
    // and inverts every byte, so a dark pixel ends up as a set bit. Which
    // index is light depends on the image: a new Mono image has 1 light,
    // Qt's conversion makes 1 dark; either way the source has 1 for light.
    const auto dark = [&mono](int index, bool otherwise) {
        return index < mono.colorCount() ? qGray(mono.color(index)) < 128 : otherwise;
    };
    const bool dark0 = dark(0, true);
    const bool dark1 = dark(1, false);
    if (dark0 && !dark1 && mono.bytesPerLine() == Lg160x43Report::SourceBytesPerLine)
        return mono;

    QImage out(Lg160x43Report::Width, Lg160x43Report::Height, QImage::Format_Mono);
    out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < Lg160x43Report::Height; ++y) {
        const uchar* in = mono.constScanLine(y);
        uchar* line = out.scanLine(y);
        for (int i = 0; i < Lg160x43Report::SourceBytesPerLine; ++i) {
            const uchar b = in[i];
            line[i] = dark0 ? (dark1 ? 0x00 : b) : (dark1 ? uchar(~b) : 0xFF);
        }
    }
    return out;
}

const char* Lg160x43Device::render_qimage(QImage* frame)
{
    if (!frame || !hd || !hd->online())
        return nullptr;
    // A frame of another size has no place on the panel: dropped, never
    // read past its end.
    const QImage source = monoSource(*frame);
    if (source.isNull())
        return nullptr;
    Lg160x43Report report;
    packReport(&report, source.constBits(), int(source.bytesPerLine()));
    report.bytes[0] = reportId;
    hd->write(report.bytes, Lg160x43Report::Size);
    return nullptr;
}

const char* Lg160x43Device::open()
{
    return nullptr;
}

const char* Lg160x43Device::render_argb32(int, int, const void*)
{
    return nullptr;
}

const char* Lg160x43Device::render_mono(int, int, const void*)
{
    return nullptr;
}

const char* Lg160x43Device::get_backlight(void*)
{
    return nullptr;
}

const char* Lg160x43Device::set_backlight(void*)
{
    return nullptr;
}

const char* Lg160x43Device::close()
{
    return nullptr;
}
