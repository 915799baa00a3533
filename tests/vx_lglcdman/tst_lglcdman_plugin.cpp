// The built VX_LgLcdMan.so as the host sees it: its description and
// signature, and its devices and frames through the LCD Manager simulator.
#include "PluginInfo.h"
#include "vx_api5plugin.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One device callback, copied as it arrives. The id is a deep copy, so code and devid can still be
// compared after the plug-in is destroyed; record is the plug-in's own pointer and is only
// followed while the device exists.
struct Announcement
{
    int code;
    QByteArray devid;
    int width, height, depth;
    vx_device* record;
};
QList<Announcement> g_devices;

// Keeps only arrivals and leaves that carry a device, in the order they come, so g_devices is a
// history and not a list of present devices.
void hostCallback(int, const void*, vx_callbackcode_t code, void* param)
{
    if ((code == vx_cb_arrive || code == vx_cb_leave) && param) {
        vx_device* d = static_cast<vx_device*>(param);
        g_devices.append({int(code), QByteArray(d->devid), d->width, d->height, d->depth, d});
    }
}

// Returns the first arrival with this id, or null. A later leave does not cancel the match, so the
// record may only be used before the plug-in is ended.
const vx_device* arrived(const QByteArray& devid)
{
    for (const Announcement& a : qAsConst(g_devices)) {
        if (a.code == vx_cb_arrive && a.devid == devid)
            return a.record;
    }
    return nullptr;
}

const QString pluginPath = QStringLiteral(VX_BIN_DIR "/VX_LgLcdMan.so");

} // namespace

class tst_lglcdman_plugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void descriptionAndSignature();
    void devicesAndFramesThroughTheSimulator();

private:
    QTemporaryDir frames;
};

void tst_lglcdman_plugin::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QVERIFY(frames.isValid());
    // Must be set before the plug-in runs, since it names the folder in which bw.png and qvga.png
    // are awaited below.
    qputenv("VISTRUM_LCD_SIMULATOR", frames.path().toUtf8());
}

void tst_lglcdman_plugin::descriptionAndSignature()
{
    PluginInfo info;
    // read() and verify() return an error text, so an empty string means success.
    QCOMPARE(info.read(QFileInfo(pluginPath)), QString());
    QCOMPARE(info.id(), QStringLiteral("LgLcdMan"));
    QCOMPARE(info.revision(), 866);
    QCOMPARE(info.apiMajor(), 5);
    QCOMPARE(info.apiMinor(), 0);
    QCOMPARE(info.version(), QStringLiteral("r866"));
    QVERIFY(info.versionUrl().startsWith("http://"));
    QVERIFY(info.versionUrl().endsWith("/vistrum/version.php?arch=$ARCH"));
    QVERIFY(!info.author().isEmpty());
    QVERIFY(info.homepageUrl().startsWith("<a href="));
    QCOMPARE(info.logoUrl(), QString());
    QCOMPARE(info.shortDesc(), QStringLiteral("Logitech G-series keyboard driver using the Logitech software."));
    QCOMPARE(info.longDesc(), QStringLiteral("This driver interfaces with the Logitech LCD Manager, which is part of "
                                           "the Logitech G-series keyboard driver software."));
    QCOMPARE(info.xmlOffset() % 32, 0);
    // Reading the file finds a signature but does not check it: the state stays Signed until
    // verify() has succeeded, and then becomes Verified.
    QCOMPARE(info.signatureState(), int(PluginInfo::Signed));
    QCOMPARE(info.verify(), QString());
    QCOMPARE(info.signatureState(), int(PluginInfo::Verified));
}

void tst_lglcdman_plugin::devicesAndFramesThroughTheSimulator()
{
    QLibrary lib(pluginPath);
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    auto create = reinterpret_cast<vx_create_t>(lib.resolve("vx_create"));
    auto tableOf = reinterpret_cast<vx_get_object_calltable_t>(lib.resolve("vx_get_object_calltable"));
    auto destroy = reinterpret_cast<vx_destroy_t>(lib.resolve("vx_destroy"));
    QVERIFY(create && tableOf && destroy);
    QVERIFY(!tableOf(nullptr));

    void* obj = create(nullptr, nullptr);
    QVERIFY(obj);
    vx_object_calltable* table = tableOf(obj);
    QVERIFY(table);
    QCOMPARE(table->size, int(sizeof(vx_object_calltable)));
    vx_systemstate_t state{};
    QVERIFY(!table->obj_init(obj, hostCallback, 3, "LgLcdMan", &state));
    const vx_class* const* classes = table->obj_class_list(obj);
    // An empty list, with the null end mark first: this plug-in offers no layout classes, only
    // devices.
    QVERIFY(classes && !classes[0]);

    // The simulator announces both displays once the worker has connected;
    // the next notification brings the devices.
    QElapsedTimer clock;
    clock.start();
    // Notifies with 0 until the first device is known, then with the second's note, and expects
    // the same mask back each time. The 20 ms wait also runs the event loop. After 30 seconds the
    // loop gives up and the count below fails.
    while (g_devices.size() < 2 && clock.elapsed() < 30000) {
        QCOMPARE(table->obj_notify(obj, g_devices.isEmpty() ? 0 : VX_NOTE_SECOND, nullptr), int(VX_NOTE_SECOND));
        QTest::qWait(20);
    }
    QCOMPARE(g_devices.size(), 2);
    const vx_device* bw = arrived("BW");
    const vx_device* qvga = arrived("QVGA");
    QVERIFY(bw && qvga);
    QCOMPARE(QList<int>({bw->width, bw->height, bw->depth}), QList<int>({160, 43, 1}));
    QCOMPARE(QList<int>({qvga->width, qvga->height, qvga->depth}), QList<int>({320, 240, 32}));
    QCOMPARE(QByteArray(bw->name), QByteArray("Logitech B/W device"));

    // A host Mono frame (index 1 light) with its left half lit.
    QImage mono(160, 43, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 80; ++x)
            mono.setPixel(x, y, 1);
    }
    QVERIFY(!bw->device_table.obj_open(bw->obj));
    QVERIFY(!bw->device_table.obj_render_qimage(bw->obj, &mono));
    QImage colour(320, 240, QImage::Format_ARGB32_Premultiplied);
    colour.fill(qRgb(200, 30, 10));
    QVERIFY(!qvga->device_table.obj_render_qimage(qvga->obj, &colour));

    const QString bwPng = frames.filePath("bw.png");
    const QString qvgaPng = frames.filePath("qvga.png");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bwPng) && QFile::exists(qvgaPng), 10000);
    QImage shownBW;
    // The file can exist before it is completely written, so loading is retried until it decodes
    // at the full size.
    QTRY_VERIFY_WITH_TIMEOUT(shownBW.load(bwPng) && shownBW.size() == QSize(160, 43), 10000);
    QCOMPARE(qGray(shownBW.pixel(0, 0)), 255);
    // Columns 0 to 79 were lit, so 79 is the last light one and 80 the first dark one; a shift by
    // one pixel or an inverted palette fails here.
    QCOMPARE(qGray(shownBW.pixel(79, 42)), 255);
    QCOMPARE(qGray(shownBW.pixel(80, 0)), 0);
    QCOMPARE(qGray(shownBW.pixel(159, 42)), 0);
    QImage shownQVGA;
    QTRY_VERIFY_WITH_TIMEOUT(shownQVGA.load(qvgaPng) && shownQVGA.size() == QSize(320, 240), 10000);
    // The mask drops the alpha byte and compares only the colour, here 0xC81E0A.
    QCOMPARE(shownQVGA.pixel(319, 239) & 0xFFFFFF, qRgb(200, 30, 10) & 0xFFFFFF);

    // Ending the plug-in withdraws both devices and stops its worker; the
    // destruction returns only once the worker has ended.
    QVERIFY(!bw->device_table.obj_close(bw->obj));
    table->obj_term(obj);
    destroy(obj);
    // Two arrivals plus two leaves. The leaves may come in either order, so their ids are compared
    // as a set.
    QCOMPARE(g_devices.size(), 4);
    QCOMPARE(g_devices.at(2).code, int(vx_cb_leave));
    QCOMPARE(g_devices.at(3).code, int(vx_cb_leave));
    QCOMPARE(QSet<QByteArray>({g_devices.at(2).devid, g_devices.at(3).devid}), QSet<QByteArray>({"BW", "QVGA"}));
    // Comes last, because the call table and the destroy function are code and data of the
    // library.
    lib.unload();
}

QTEST_GUILESS_MAIN(tst_lglcdman_plugin)
#include "tst_lglcdman_plugin.moc"
