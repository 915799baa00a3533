// Frame composition: a layout of 20 instances rendered into a 320x240 frame
// the way the running tick makes it (MainWindow::renderLayout through the
// canvas scene), against a bare QPainter drawing the same 20 images into a
// QImage of that size, in one run.
// Usage: bench_frame [frames per pass, default 2000]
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
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int kInstances = 20;

// Nanoseconds per frame of the best of five passes.
template <typename F>
double best(int frames, F&& frame)
{
    double bestNs = 1e30;
    for (int pass = 0; pass < 5; ++pass) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < frames; ++i)
            frame();
        bestNs = std::min(bestNs, double(clock.nsecsElapsed()) / frames);
    }
    return bestNs;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("VistrumBench"));
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    MainWindow window;
    setAppHost(&window);
    window.scene()->setSceneRect(0, 0, 320, 240);
    window.instanceTree()->init();

    // 20 plug-in images of 56 x 40, in a 5 x 4 grid over the screen.
    std::vector<QImage> images;
    std::vector<QPointF> places;
    std::vector<AppInstance*> instances;
    for (int i = 0; i < kInstances; ++i) {
        QImage image(56, 40, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(i * 17, 200, 220, 230));
        const QPointF at((i % 5) * 64 + 4, (i / 5) * 60 + 10);
        AppInstance* inst = new AppInstance(QStringLiteral("Bench/Box"));
        inst->init();
        inst->setSize(image.width(), image.height());
        inst->image = image;
        window.instanceTree()->insert(inst, QModelIndex(), at);
        images.push_back(image);
        places.push_back(at);
        instances.push_back(inst);
    }
    const AppDevice* device = AppDevice::current();
    QImage frame;

    const double layoutNs = best(frames, [&] { frame = window.renderLayout(device, Qt::KeepAspectRatio); });
    const double bareNs = best(frames, [&] {
        QImage bare(320, 240, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&bare);
        for (int i = 0; i < kInstances; ++i)
            painter.drawImage(places[size_t(i)], images[size_t(i)]);
        painter.end();
        frame = bare;
    });

    std::printf("frames per pass: %d, instances: %d, frame 320x240\n", frames, kInstances);
    std::printf("layout frame (scene render): %.2f us per frame\n", layoutNs / 1000.0);
    std::printf("bare QPainter (20 images):   %.2f us per frame\n", bareNs / 1000.0);
    std::printf("host CPU at 30 frames per second: %.3f%% of one core\n", layoutNs * 30 / 1e9 * 100);
    std::printf("ratio: %.2f\n", layoutNs / bareNs);

    // Ends the instances with the root.
    window.instanceTree()->term();
    setAppHost(nullptr);
    QSettings().clear();
    return 0;
}
