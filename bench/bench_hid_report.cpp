// The 160x43 panel's HID report built from a frame the main window makes,
// as the panel driver builds it (Lg160x43Device::monoSource, then
// packReport), for the frames of both render methods, the settings'
// default (1: a 32-bit frame through a pixmap) first, then 0 (a 1-bit
// frame). The floor: a bare packing of the same frame straight into the
// report's bytes (each pixel read where it lies, dark or light, put in its
// column bit), in one run. Both reports are compared byte for byte.
// Usage: bench_hid_report [reports per pass, default 20000]
#include "BenchWindow.h"

#include "AppDevice.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "Lg160x43Device.h"
#include "Lg160x43Report.h"
#include "MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kPasses = 5;
constexpr int W = Lg160x43Report::Width;
constexpr int H = Lg160x43Report::Height;

// Straight from the frame into the report: each pixel dark or light where
// it lies (a 32-bit pixel whose grey is below the middle, a 1-bit pixel
// whose colour is), set in its column's bit; past the last row the
// report's bits stand set.
void barePack(const QImage& frame, Lg160x43Report& report)
{
    std::memset(report.bytes, 0, Lg160x43Report::HeaderSize);
    quint8* out = report.bytes + Lg160x43Report::HeaderSize;
    const uchar* lines[H];
    for (int y = 0; y < H; ++y)
        lines[y] = frame.constScanLine(y);
    if (frame.depth() == 1) {
        const bool dark[2] = {qGray(frame.color(0)) < 128, qGray(frame.color(1)) < 128};
        for (int page = 0; page < Lg160x43Report::Pages; ++page) {
            for (int x = 0; x < W; ++x) {
                quint8 column = 0;
                for (int r = 0; r < 8; ++r) {
                    const int y = 8 * page + r;
                    if (y >= H || dark[(lines[y][x >> 3] >> (7 - (x & 7))) & 1])
                        column |= quint8(1u << r);
                }
                *out++ = column;
            }
        }
        return;
    }
    const bool premultiplied = frame.format() == QImage::Format_ARGB32_Premultiplied;
    for (int page = 0; page < Lg160x43Report::Pages; ++page) {
        for (int x = 0; x < W; ++x) {
            quint8 column = 0;
            for (int r = 0; r < 8; ++r) {
                const int y = 8 * page + r;
                if (y >= H) {
                    column |= quint8(1u << r);
                    continue;
                }
                const QRgb p = reinterpret_cast<const QRgb*>(lines[y])[x];
                if (qGray(premultiplied ? qUnpremultiply(p) : p) < 128)
                    column |= quint8(1u << r);
            }
            *out++ = column;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("VistrumBenchHid"));
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;

    MainWindow window;
    window.loadSettings();
    setAppHost(&window);
    window.instanceTree()->init();
    QObject library;
    AppDevice panel(&library, "panel", QStringLiteral("Panel"), W, H, 1, true, QImage());
    window.scene()->setSceneRect(0, 0, W, H);

    // A panel layout: dark and grey boxes, a half-transparent one over them.
    struct Box {
        QPointF at;
        QSize size;
        QColor colour;
    };
    const std::vector<Box> boxes = {
        {{0, 0}, {48, 16}, QColor(0, 0, 0)},          {{20, 8}, {60, 20}, QColor(100, 100, 100)},
        {{70, 2}, {40, 40}, QColor(30, 30, 30, 150)}, {{120, 20}, {40, 23}, QColor(160, 160, 160)},
        {{4, 30}, {100, 6}, QColor(0, 0, 0, 200)},
    };
    std::vector<AppInstance*> instances;
    const int defaultMethod = window.renderMethod();
    std::vector<int> methods{defaultMethod, 1 - defaultMethod};

    std::printf("report %d bytes from a %dx%d frame, %d reports per pass, best of %d passes, reports compared "
                "equal\n",
                int(Lg160x43Report::Size), W, H, n, kPasses);
    double worst = 0;
    for (const int method : methods) {
        window.on_renderMethod_currentIndexChanged(method);
        for (const Box& b : boxes) {
            QImage image(b.size, QImage::Format_ARGB32);
            image.fill(b.colour);
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            AppInstance* inst = new AppInstance(QStringLiteral("Bench/Box"));
            inst->init();
            inst->setSize(image.width(), image.height());
            window.instanceTree()->insert(inst, QModelIndex(), b.at);
            inst->imageArrived(image, image.width(), image.height());
            instances.push_back(inst);
        }
        const QImage frame = window.renderLayout(&panel, Qt::KeepAspectRatio, method == 1);

        Lg160x43Report ours;
        Lg160x43Report bare;
        auto oursReport = [&] {
            const QImage source = Lg160x43Device::monoSource(frame);
            packReport(&ours, source.constBits(), int(source.bytesPerLine()));
        };
        auto bareReport = [&] { barePack(frame, bare); };
        oursReport();
        bareReport();
        if (std::memcmp(ours.bytes, bare.bytes, sizeof ours.bytes) != 0) {
            std::fprintf(stderr, "bench_hid_report: the reports differ at method %d\n", method);
            return 1;
        }
        double oursNs = 0;
        double bareNs = 0;
        benchwindow::bestOfBoth(kPasses, n, oursReport, bareReport, oursNs, bareNs);
        const double r = oursNs / bareNs;
        worst = std::max(worst, r);
        std::printf("size: method %d frame (%s): ours (monoSource, packReport) %.2f us, bare packing %.2f us, "
                    "ratio %.2f\n",
                    method, frame.depth() == 1 ? "1 bit" : "32 bits", oursNs / 1000.0, bareNs / 1000.0, r);

        for (AppInstance* inst : instances) {
            window.instanceTree()->remove(inst);
            inst->term();
            delete inst;
        }
        instances.clear();
    }
    std::printf("ratio: %.2f\n", worst);

    window.instanceTree()->term();
    setAppHost(nullptr);
    QSettings().clear();
    return 0;
}
