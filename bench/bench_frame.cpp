// Frame composition: a layout of 1, 20 and 200 instances rendered into the
// 320x240 frame the way the running tick makes it (MainWindow::renderLayout
// through the canvas scene), at both render methods, the settings' default
// (1, through a pixmap) first, then 0 (straight into an image), and at
// method 0 the 160x43 1-bit frame of a panel (1 and 20 instances), with the
// instances' images taken as they arrive (AppInstance::imageArrived, which
// at method 1 makes the pixmap the frame draws). The floor: a bare QPainter
// making the same frame from the same images (the white screen, then each
// image at its place, in z order) on the same kind of target: a pixmap
// turned into an image for method 1, an image for method 0, and for the
// 1-bit frame a 32-bit image whose pixels are then set to the nearer of the
// two colours. The instances hold semi-transparent images as LibInstance
// hands them over (premultiplied on arrival); they do not overlap. Both
// frames are compared pixel for pixel. Beside each figure: what taking every
// image anew costs, as an animated layout does before each frame.
// Usage: bench_frame [frames per pass, default 1000]
#include "BenchWindow.h"

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kPasses = 5;

struct Case
{
    int method;
    bool mono;
    int instances;
    double oursNs;
    double bareNs;
    double arrivalNs;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("VistrumBench"));
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

    MainWindow window;
    // The settings' defaults, the render method among them.
    window.loadSettings();
    setAppHost(&window);
    window.instanceTree()->init();
    const AppDevice* colour = AppDevice::current();
    QObject library;
    const AppDevice panel(&library, "panel", QStringLiteral("Panel"), 160, 43, 1, true, QImage());

    std::vector<Case> cases;
    // The settings' default first.
    const int defaultMethod = window.renderMethod();
    // Both methods on the colour screen, then the 1-bit panel's own frame.
    const std::vector<std::pair<int, const AppDevice*>> targets{
        {defaultMethod, colour}, {1 - defaultMethod, colour}, {0, &panel}};
    for (const auto& target : targets) {
    const int method = target.first;
    const AppDevice* const device = target.second;
    const int W = device->width;
    const int H = device->height;
    const bool mono = device->depth == 1;
    window.scene()->setSceneRect(0, 0, W, H);
    window.on_renderMethod_currentIndexChanged(method);
    if (window.renderMethod() != method) {
        std::fprintf(stderr, "bench_frame: render method %d not taken\n", method);
        return 1;
    }
    for (const int n : mono ? std::vector<int>{1, 20} : std::vector<int>{1, 20, 200}) {
        // A grid over the screen, one image per cell.
        const int cols = std::max(1, int(std::ceil(std::sqrt(n * double(W) / H))));
        const int rows = (n + cols - 1) / cols;
        const int cellW = W / cols;
        const int cellH = H / rows;
        std::vector<QImage> images;
        std::vector<QPointF> places;
        std::vector<AppInstance*> instances;
        for (int i = 0; i < n; ++i) {
            QImage image(std::max(1, cellW - 4), std::max(1, cellH - 4), QImage::Format_ARGB32);
            image.fill(QColor::fromHsv(i * 17 % 360, 200, 220, 230));
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QPointF at((i % cols) * cellW + 2, (i / cols) * cellH + 2);
            AppInstance* inst = new AppInstance(QStringLiteral("Bench/Box"));
            inst->init();
            inst->setSize(image.width(), image.height());
            window.instanceTree()->insert(inst, QModelIndex(), at);
            inst->imageArrived(image, image.width(), image.height());
            images.push_back(image);
            places.push_back(at);
            instances.push_back(inst);
        }

        const bool viaPixmap = method == 1;
        QImage ours;
        QImage bare;
        auto oursFrame = [&] { ours = window.renderLayout(device, Qt::KeepAspectRatio, viaPixmap); };
        // What an animated layout adds before each frame: every image
        // taken anew (at method 1 with its pixmap made).
        auto arrivals = [&] {
            for (size_t i = 0; i < instances.size(); ++i)
                instances[i]->imageArrived(images[i], images[i].width(), images[i].height());
        };
        auto paint = [&](QPaintDevice* target) {
            QPainter painter(target);
            painter.fillRect(QRect(0, 0, W, H), Qt::white);
            for (size_t i = 0; i < images.size(); ++i)
                painter.drawImage(places[i], images[i]);
        };
        auto bareFrame = [&] {
            if (viaPixmap) {
                QPixmap frame(W, H);
                paint(&frame);
                bare = frame.toImage();
            } else if (mono) {
                // Painted in 32 bits, each pixel then set to the nearer
                // of the 1-bit image's two colours.
                QImage frame(W, H, QImage::Format_ARGB32_Premultiplied);
                paint(&frame);
                QImage out(W, H, QImage::Format_Mono);
                const QRgb c0 = out.color(0);
                const QRgb c1 = out.color(1);
                const auto dist = [](QRgb a, QRgb b) {
                    const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
                    return r * r + g * g + bl * bl;
                };
                for (int y = 0; y < H; ++y) {
                    const QRgb* in = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
                    uchar* line = out.scanLine(y);
                    std::memset(line, 0, size_t(out.bytesPerLine()));
                    for (int x = 0; x < W; ++x) {
                        const QRgb p = qUnpremultiply(in[x]);
                        if (!(dist(p, c0) < dist(p, c1)))
                            line[x >> 3] |= uchar(0x80u >> (x & 7));
                    }
                }
                bare = out;
            } else {
                QImage frame(W, H, QImage::Format_ARGB32_Premultiplied);
                paint(&frame);
                bare = frame;
            }
        };
        oursFrame();
        bareFrame();
        if (ours.isNull() || ours != bare) {
            std::fprintf(stderr, "bench_frame: the frames of %d instances differ at method %d\n", n, method);
            return 1;
        }
        Case c{method, mono, n, 0, 0, 0};
        benchwindow::bestOfBoth(kPasses, frames, oursFrame, bareFrame, c.oursNs, c.bareNs);
        double unused = 0;
        benchwindow::bestOfBoth(kPasses, frames, arrivals, [] {}, c.arrivalNs, unused);
        cases.push_back(c);

        for (AppInstance* inst : instances) {
            window.instanceTree()->remove(inst);
            inst->term();
            delete inst;
        }
        // The queued scene bookkeeping of the removed items.
        QCoreApplication::processEvents();
    }
    }

    std::printf("%d frames per pass, best of %d passes, frames compared equal\n", frames, kPasses);
    double worst = 0;
    for (const Case& c : cases) {
        const double r = c.oursNs / c.bareNs;
        worst = std::max(worst, r);
        std::printf("size: %d instances, method %d, %s: ours (scene render) %.2f us, bare QPainter %.2f us, "
                    "ratio %.2f; the images taken before it %.2f us\n",
                    c.instances, c.method, c.mono ? "160x43x1" : "320x240", c.oursNs / 1000.0, c.bareNs / 1000.0, r,
                    c.arrivalNs / 1000.0);
    }
    std::printf("ratio: %.2f\n", worst);

    window.instanceTree()->term();
    setAppHost(nullptr);
    QSettings().clear();
    return 0;
}
