// Frame composition: a layout of 1, 20 and 200 instances rendered into the
// 320x240 frame the way the running tick makes it (MainWindow::renderLayout
// through the canvas scene), against a bare QPainter making the same frame
// (the white screen, then each image at its place, in z order), in one run.
// The instances hold semi-transparent images as LibInstance hands them over
// (premultiplied on arrival). Both frames are compared pixel for pixel.
// Usage: bench_frame [frames per pass, default 1000]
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
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kPasses = 5;

// Nanoseconds per frame of the best of the passes, the two sides taking turns.
template <typename A, typename B>
void bestOfBoth(int frames, A&& a, B&& b, double& aNs, double& bNs)
{
    aNs = bNs = 1e30;
    for (int pass = 0; pass < kPasses; ++pass) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < frames; ++i)
            a();
        aNs = std::min(aNs, double(clock.nsecsElapsed()) / frames);
        clock.restart();
        for (int i = 0; i < frames; ++i)
            b();
        bNs = std::min(bNs, double(clock.nsecsElapsed()) / frames);
    }
}

struct Case
{
    int instances;
    double oursNs;
    double bareNs;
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
    setAppHost(&window);
    window.instanceTree()->init();
    const AppDevice* device = AppDevice::current();
    const int W = device->width;
    const int H = device->height;
    window.scene()->setSceneRect(0, 0, W, H);

    std::vector<Case> cases;
    for (const int n : {1, 20, 200}) {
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
            inst->image = image;
            window.instanceTree()->insert(inst, QModelIndex(), at);
            images.push_back(image);
            places.push_back(at);
            instances.push_back(inst);
        }

        QImage ours;
        QImage bare;
        auto oursFrame = [&] { ours = window.renderLayout(device, Qt::KeepAspectRatio); };
        auto bareFrame = [&] {
            QImage frame(W, H, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&frame);
            painter.fillRect(QRect(0, 0, W, H), Qt::white);
            for (size_t i = 0; i < images.size(); ++i)
                painter.drawImage(places[i], images[i]);
            painter.end();
            bare = frame;
        };
        oursFrame();
        bareFrame();
        if (ours.isNull() || ours != bare) {
            std::fprintf(stderr, "bench_frame: the frames of %d instances differ\n", n);
            return 1;
        }
        Case c{n, 0, 0};
        bestOfBoth(frames, oursFrame, bareFrame, c.oursNs, c.bareNs);
        cases.push_back(c);

        for (AppInstance* inst : instances) {
            window.instanceTree()->remove(inst);
            inst->term();
            delete inst;
        }
    }

    std::printf("frame %dx%d, %d frames per pass, best of %d passes, frames compared equal\n", W, H, frames,
                kPasses);
    double worst = 0;
    for (const Case& c : cases) {
        const double r = c.oursNs / c.bareNs;
        worst = std::max(worst, r);
        std::printf("size: %d instances: ours (scene render) %.2f us, bare QPainter %.2f us, ratio %.2f\n",
                    c.instances, c.oursNs / 1000.0, c.bareNs / 1000.0, r);
    }
    std::printf("ratio: %.2f\n", worst);

    window.instanceTree()->term();
    setAppHost(nullptr);
    QSettings().clear();
    return 0;
}
