#ifndef SLOWUPDATE_H
#define SLOWUPDATE_H

#include <QThread>
#include <QtTest>

#include <memory>

#include "LcdFakeClient.h"
#include "VX_LgLcdThread.h"

// Shared by both workers' suites. The worker sends frames to open displays;
// the LCD Manager then turns slow: an update is in progress while the
// plug-in's thread hands the next frames (from a thread of its own here).
// Handing them must not wait for that call, and the next updates send them.
inline void framesHandedWhileUpdating(LcdFakeClient* fake, VX_LgLcdThread& worker)
{
    auto filled = [](int w, int h, QRgb colour) {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    };
    QVERIFY(fake->waitFor(LcdFakeClient::Update, 1, 5000));
    fake->holdUpdates();
    QVERIFY(fake->waitForHeldUpdate(5000));
    std::unique_ptr<QThread> plugin(QThread::create([&] {
        worker.setBW(filled(160, 43, qRgb(255, 255, 255)));
        worker.setQVGA(filled(320, 240, qRgba(9, 8, 7, 6)));
    }));
    plugin->start();
    const bool handed = plugin->wait(5000);
    fake->releaseUpdates();
    plugin->wait();
    QVERIFY2(handed, "handing a frame waited for the LCD Manager");
    QTRY_COMPARE_WITH_TIMEOUT(fake->lastPixels(LcdTypeBW), QByteArray(LcdBWBytes, char(0xFF)), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fake->lastPixels(LcdTypeQVGA).left(4), QByteArray("\x07\x08\x09\x06", 4), 5000);
}

#endif // SLOWUPDATE_H
