// The built VX_Lg160x43.so as the host sees it: description and signature,
// and a panel from vx_hid's test backend (the library is shared, so the
// plug-in sees the injected device) becoming an output device.
#include "PluginInfo.h"
#include "VX_HidTestBackend.h"
#include "vx_api5plugin.h"

#include <QImage>
#include <QLibrary>
#include <QtTest>

namespace {

// The names are copied into byte arrays, so they can still be compared after the device has left.
// The record stays the plug-in's own pointer and is used here only between arrival and removal.
struct Announcement
{
    int code;
    QByteArray devid, name;
    vx_device* record;
};
QList<Announcement> g_devices;

// Codes other than arrive and leave are dropped. Only an arrival directly after one with the same
// devid counts as repeated, so arrive, arrive, leave ends as two entries.
void hostCallback(int, const void*, vx_callbackcode_t code, void* param)
{
    if ((code == vx_cb_arrive || code == vx_cb_leave) && param) {
        vx_device* d = static_cast<vx_device*>(param);
        // A repeated announcement of a device the host has is ignored.
        if (code == vx_cb_arrive && !g_devices.isEmpty() && g_devices.last().code == vx_cb_arrive
            && g_devices.last().devid == d->devid)
            return;
        g_devices.append({int(code), QByteArray(d->devid), QByteArray(d->name), d});
    }
}

const QString pluginPath = QStringLiteral(VX_BIN_DIR "/VX_Lg160x43.so");

} // namespace

class tst_lg160x43_plugin : public QObject
{
    Q_OBJECT

private slots:
    void descriptionAndSignature();
    void panelThroughTheLoadedPlugin();
};

void tst_lg160x43_plugin::descriptionAndSignature()
{
    PluginInfo info;
    // An empty string means success, here and for verify(); anything else is the error text that
    // QCOMPARE prints.
    QCOMPARE(info.read(QFileInfo(pluginPath)), QString());
    QCOMPARE(info.id(), QStringLiteral("Lg160x43"));
    QCOMPARE(info.revision(), 798);
    QCOMPARE(info.apiMajor(), 5);
    QCOMPARE(info.apiMinor(), 0);
    QCOMPARE(info.version(), QStringLiteral("r798"));
    QVERIFY(info.versionUrl().endsWith("/vistrum/version.php?arch=$ARCH"));
    QVERIFY(!info.author().isEmpty());
    QVERIFY(info.homepageUrl().startsWith("<a href="));
    QCOMPARE(info.logoUrl(), QString());
    QCOMPARE(info.shortDesc(), QStringLiteral("Logitech 160x43 LCD via HID"));
    QCOMPARE(info.longDesc(), QStringLiteral("HID-level driver for Logitech 160x43 LCD displays, such as G13 or G15.<br/>"
                                           "Note that to use this driver you may need to uninstall existing drivers "
                                           "for these devices."));
    // The order matters: reading alone gives Signed, and only the verify() call that follows
    // raises the state to Verified.
    QCOMPARE(info.signatureState(), int(PluginInfo::Signed));
    QCOMPARE(info.verify(), QString());
    QCOMPARE(info.signatureState(), int(PluginInfo::Verified));
}

void tst_lg160x43_plugin::panelThroughTheLoadedPlugin()
{
    // Constructed before the library is loaded and initialised, so the plug-in finds it in place,
    // and it outlives the plug-in object.
    VX_HidTestBackend backend;
    QLibrary lib(pluginPath);
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    auto create = reinterpret_cast<vx_create_t>(lib.resolve("vx_create"));
    auto tableOf = reinterpret_cast<vx_get_object_calltable_t>(lib.resolve("vx_get_object_calltable"));
    auto destroy = reinterpret_cast<vx_destroy_t>(lib.resolve("vx_destroy"));
    QVERIFY(create && tableOf && destroy);

    void* obj = create(nullptr, nullptr);
    QVERIFY(obj);
    vx_object_calltable* table = tableOf(obj);
    QCOMPARE(table->size, int(sizeof(vx_object_calltable)));
    vx_systemstate_t state{};
    // On Linux the vendor's LCD software never runs: the driver starts.
    QVERIFY(!table->obj_init(obj, hostCallback, 4, "Lg160x43", &state));
    const vx_class* const* classes = table->obj_class_list(obj);
    // The list must exist but be empty: its first entry is already the terminating null.
    QVERIFY(classes && !classes[0]);

    const QString path = backend.addDevice(0x046D, 0xC22E, QStringLiteral("G15 Keyboard"), QStringLiteral("SN9"));
    // The arrival comes some time after addDevice(), so the macro keeps the event loop running
    // until it is recorded.
    QTRY_COMPARE(g_devices.size(), 1);
    const Announcement a = g_devices.first();
    QCOMPARE(a.code, int(vx_cb_arrive));
    QCOMPARE(a.name, QByteArray("G15 Keyboard"));
    QVERIFY(a.devid.startsWith("046d:c22e"));
    QCOMPARE(QList<int>({a.record->width, a.record->height, a.record->depth}), QList<int>({160, 43, 1}));

    QImage frame(160, 43, QImage::Format_Mono);
    frame.fill(0);  // index 0 of a new Mono image is black: every pixel dark
    QVERIFY(!a.record->device_table.obj_render_qimage(a.record->obj, &frame));
    const QList<QByteArray> writes = backend.writes(path);
    QCOMPARE(writes.size(), 1);
    // 43 rows round up to 48, that is six bands of eight rows with one byte per column: 6 * 160 =
    // 960 bytes after a 32-byte header.
    QCOMPARE(writes.first().size(), 992);
    QCOMPARE(writes.first().left(32), QByteArray(1, '\x03') + QByteArray(31, '\0'));
    // Dark pixels are set bits, the rows past 42 too.
    QCOMPARE(writes.first().mid(32, 960), QByteArray(960, char(0xFF)));
    frame.fill(1);  // every pixel light
    QVERIFY(!a.record->device_table.obj_render_qimage(a.record->obj, &frame));
    QCOMPARE(backend.writes(path).size(), 2);
    // The first five bands, rows 0 to 39, are 5 * 160 = 800 bytes without a set bit.
    QCOMPARE(backend.writes(path).at(1).mid(32, 800), QByteArray(800, '\0'));
    // The last band starts at 32 + 800 = 832. Rows 40 to 42 are its bits 0 to 2 and are clear; the
    // rows past the panel, bits 3 to 7, stay set, which gives 0xF8.
    QCOMPARE(backend.writes(path).at(1).mid(832), QByteArray(160, char(0xF8)));

    backend.removeDevice(path);
    QTRY_COMPARE(g_devices.size(), 2);
    QCOMPARE(g_devices.at(1).code, int(vx_cb_leave));
    QCOMPARE(g_devices.at(1).devid, a.devid);

    table->obj_term(obj);
    destroy(obj);
    // The panel has already left, so terminating must not announce it a second time.
    QCOMPARE(g_devices.size(), 2);
    // Pending events are delivered while the plug-in's code is still mapped; after unload() a call
    // into it would crash.
    QCoreApplication::processEvents();
    lib.unload();
}

QTEST_GUILESS_MAIN(tst_lg160x43_plugin)
#include "tst_lg160x43_plugin.moc"
