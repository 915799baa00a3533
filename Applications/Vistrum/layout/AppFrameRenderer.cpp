#include "AppFrameRenderer.h"

#include "AppGraphicsScene.h"

#include <QPainter>
#include <QPixmap>
#include <QRect>

#include <cstring>

QImage AppFrameRenderer::render(int w, int h, int depth, Qt::AspectRatioMode mode, bool viaPixmap) const
{
    QImage image;
    // A device without pixels gets nothing to paint on.
    if (w <= 0 || h <= 0)
        return image;
    if (viaPixmap) {
        QPixmap pixmap(w, h);
        {
            QPainter painter(&pixmap);
            scene_->renderFrame(&painter, root_, mode);
        }
        image = pixmap.toImage();
    } else if (depth == 1) {
        image = renderMono(w, h, mode);
    } else {
        image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        scene_->renderFrame(&painter, root_, mode);
    }
    return image;
}

namespace {

// What painting into a two-colour image stores for a pixel: the nearer of
// the two colours (by their red, green and blue), the second on a tie.
inline bool nearerToSecond(QRgb pixel, QRgb first, QRgb second)
{
    const QRgb p = qUnpremultiply(pixel);
    const auto dist = [p](QRgb c) {
        const int r = qRed(p) - qRed(c);
        const int g = qGreen(p) - qGreen(c);
        const int b = qBlue(p) - qBlue(c);
        return r * r + g * g + b * b;
    };
    return !(dist(first) < dist(second));
}

} // namespace

QImage AppFrameRenderer::renderMono(int w, int h, Qt::AspectRatioMode mode) const
{
    QImage mono(w, h, QImage::Format_Mono);
    // Painting into the 1-bit image goes pixel by pixel through its colour
    // table. The same frame comes faster from a 32-bit one in which every
    // instance's pixels are brought back to the two colours once it is
    // drawn (what the 1-bit image holds when the next one is drawn over
    // it), packed at the end.
    if (mono.colorCount() == 2) {
        const QRgb c0 = mono.color(0);
        const QRgb c1 = mono.color(1);
        const QRgb p0 = qPremultiply(c0);
        const QRgb p1 = qPremultiply(c1);
        QImage argb(w, h, QImage::Format_ARGB32_Premultiplied);
        const QRect frame(0, 0, w, h);
        auto snap = [&](const QRect& area) {
            const QRect r = area & frame;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb v = line[x];
                    if (v != p0 && v != p1)
                        line[x] = nearerToSecond(v, c0, c1) ? p1 : p0;
                }
            }
        };
        bool byInstance;
        {
            QPainter painter(&argb);
            byInstance = scene_->renderFrame(&painter, root_, mode, snap);
        }
        if (byInstance) {
            // Packed; the ground between the instances is taken the same way.
            for (int y = 0; y < h; ++y) {
                const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                uchar* out = mono.scanLine(y);
                std::memset(out, 0, size_t(mono.bytesPerLine()));
                for (int x = 0; x < w; ++x) {
                    const QRgb v = in[x];
                    if (v == p1 || (v != p0 && nearerToSecond(v, c0, c1)))
                        out[x >> 3] |= uchar(0x80u >> (x & 7));
                }
            }
            return mono;
        }
        // Drawn some other way: painted again the slow way below.
    }
    QPainter painter(&mono);
    scene_->renderFrame(&painter, root_, mode);
    return mono;
}
