// The 160x43 HID driver compiled into the test: the report, frame polarity,
// and devices following vx_hid's test backend.
#include "Lg160x43Device.h"
#include "Lg160x43Report.h"
#include "VX_HidDevice.h"
#include "VX_HidTestBackend.h"
#include "VX_Lg160x43.h"
#include "VX_LgWindowLookup.h"

#include <QPainter>
#include <QSet>
#include <QtTest>

#include <cstring>

namespace {

// A host that does what the real one does with announcements: an arrival is
// ignored while it still has a device of that id (also one that left and is
// not torn down yet); an accepted device is set up through its record.
struct Host
{
    // Holds copies of what was announced, so they can be compared even after the device is gone;
    // record points into the driver's own device and is valid only while that exists.
    struct Arrival { QByteArray devid, name; int width, height, depth; vx_device* record; };
    QList<Arrival> accepted;
    // Arrivals turned down because the id was still known; the driver has to announce such a
    // device again.
    int ignored = 0;
    QList<QByteArray> left;
    QSet<QByteArray> known;
    // Ids that have left but still block a new arrival until settle() is called.
    QSet<QByteArray> leaving;
    int nextId = 100;
    vx_systemstate_t state{};

    // The host has removed what left.
    void settle()
    {
        // A separate step, so that a test decides when the host has finished tearing down and can
        // bring a device back before or after it.
        known -= leaving;
        leaving.clear();
    }
    // Searched from the newest entry, since accepted keeps every arrival: after a replug the same
    // id is listed twice, and the older record belongs to a device that is gone.
    vx_device* current(const QByteArray& devid) const
    {
        for (int i = accepted.size() - 1; i >= 0; --i) {
            if (accepted[i].devid == devid)
                return accepted[i].record;
        }
        return nullptr;
    }
};
// The callbacks are plain functions, so they reach the running test's host through this pointer.
// While it is null, whatever they are told is dropped.
Host* g_host = nullptr;

void hostCallback(int, const void*, vx_callbackcode_t code, void* param);

// Given to every accepted device at its set-up. It forwards to hostCallback(), so that an arrival
// or a leave is logged alike whichever of the two callbacks it comes through.
void deviceCallback(int, const void*, vx_callbackcode_t code, void* param)
{
    hostCallback(0, nullptr, code, param);
}

void hostCallback(int, const void*, vx_callbackcode_t code, void* param)
{
    if (!g_host || !param)
        return;
    vx_device* d = static_cast<vx_device*>(param);
    const QByteArray devid(d->devid);
    if (code == vx_cb_arrive) {
        // A refused arrival gets no obj_init, and nothing is returned to the driver about it; the
        // missing set-up is its only sign.
        if (g_host->known.contains(devid)) {
            ++g_host->ignored;
            return;
        }
        g_host->known.insert(devid);
        g_host->accepted.append({devid, QByteArray(d->name), d->width, d->height, d->depth, d});
        // Set up inside the arrival callback, so an accepted device is ready for frames as soon as
        // the arrival shows in accepted.
        d->object_table.obj_init(d->obj, deviceCallback, g_host->nextId++, d->devid, &g_host->state);
    } else if (code == vx_cb_leave) {
        g_host->left.append(devid);
        // The id stays in known for now: an arrival before settle() is still counted as ignored.
        g_host->leaving.insert(devid);
    }
}

// A 160x43 picture: dark frame border, a dark diagonal, one dark corner.
QImage picture()
{
    QImage image(160, 43, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    // A one-pixel outline ends at x + width and y + height, so 159 and 42 put it on the last
    // column and the last row.
    p.drawRect(0, 0, 159, 42);
    p.drawLine(10, 5, 50, 37);
    p.end();
    image.setPixel(100, 20, qRgb(0, 0, 0));
    image.setPixel(101, 20, qRgb(127, 127, 127));  // dark by the threshold
    image.setPixel(102, 20, qRgb(128, 128, 128));  // light
    return image;
}

// The report is first filled with 0xAA, so any byte that packReport() fails to write shows up in
// the comparison instead of passing as a chance zero.
QByteArray packed(const QImage& source)
{
    Lg160x43Report report;
    std::memset(report.bytes, 0xAA, sizeof(report.bytes));
    packReport(&report, source.constBits(), int(source.bytesPerLine()));
    return QByteArray(reinterpret_cast<const char*>(report.bytes), Lg160x43Report::Size);
}

// Builds a one-bit source with the listed points at index 1 and the rest at index 0, or with
// everything at index 1 if all is true. packReport() gets only the raw bits, so the colour table
// does not affect the packed result.
QImage sourceBits(const QList<QPoint>& set, bool all = false)
{
    QImage image(160, 43, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(all ? 1 : 0);
    for (const QPoint& p : set)
        image.setPixel(p, 1);
    return image;
}

// What fakeWindows() answers from: a lookup receives only the class and the title, so the
// pretended window has to be kept outside it. cleanup() switches it off again.
bool g_windowFound = false;
QByteArray g_windowClass, g_windowTitle;
// Both class and title must match, compared by content and not by pointer.
bool fakeWindows(const char* windowClass, const char* title)
{
    return g_windowFound && g_windowClass == windowClass && g_windowTitle == title;
}

} // namespace

class tst_lg160x43 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void packing_data();
    void packing();
    void samePictureOneReport_data();
    void samePictureOneReport();
    void lightAsQtThresholds_data();
    void lightAsQtThresholds();

    void supportedDevices_data();
    void supportedDevices();
    void framesBecomeReports();
    void onlyTheVendorInterface();
    void offlineAndOnline();
    void backBeforeTheHostRemovedIt();
    void piledUpNotices();
    void devicesAlreadyOnline();
    void refusesWhileLogitechRuns_data();
    void refusesWhileLogitechRuns();

private:
    VX_Lg160x43* start();
    Lg160x43Device* deviceObject() const;

    VX_HidTestBackend* backend = nullptr;
    VX_Lg160x43* plugin = nullptr;
    Host host;
};

// The host is replaced as a whole, so no ids or counts carry over. The backend is created before
// the plugin, as the devices that the plugin sees come from it.
void tst_lg160x43::init()
{
    host = Host();
    g_host = &host;
    backend = new VX_HidTestBackend;
}

// The plugin goes before the backend that its devices write to. Events still queued are then
// processed while g_host is valid, and only afterwards is it cleared. Deleting null is harmless,
// so tests that never started a plugin need no special case.
void tst_lg160x43::cleanup()
{
    delete plugin;
    plugin = nullptr;
    delete backend;
    backend = nullptr;
    QCoreApplication::processEvents();
    g_host = nullptr;
    g_windowFound = false;
    VX_LgWindowLookup::setLookup(nullptr);
}

// obj_init returns an error text, or null on success. A failure gives null here, so
// QVERIFY(start()) checks the set-up in one go; the plugin is kept in the member either way for
// cleanup() to delete.
VX_Lg160x43* tst_lg160x43::start()
{
    plugin = new VX_Lg160x43;
    if (plugin->objectCalltable()->obj_init(plugin->handle(), hostCallback, 5, "Lg160x43", &host.state))
        return nullptr;
    return plugin;
}

// Null both when there is no device object and when there is more than one, so a non-null result
// also proves that exactly one exists.
Lg160x43Device* tst_lg160x43::deviceObject() const
{
    const QList<Lg160x43Device*> all = plugin->findChildren<Lg160x43Device*>();
    return all.size() == 1 ? all.first() : nullptr;
}

// ---- the report --------------------------------------------------------------

void tst_lg160x43::packing_data()
{
    QTest::addColumn<QImage>("source");
    QTest::addColumn<QByteArray>("pages");  // bytes 32..991

    // The report is 32 leading bytes and 6 pages of 160 bytes, one byte per column and eight rows
    // per page. Bits are inverted on the way, so an unset source pixel becomes 1 and an empty
    // source gives 0xFF throughout.
    const QByteArray clear(960, char(0xFF));
    QTest::newRow("all clear") << sourceBits({}) << clear;
    // Pages 0 to 4 cover rows 0 to 39 and become 800 zero bytes. The last page has only rows 40 to
    // 42, so bits 0 to 2 are cleared and the five bits below the picture stay 1, giving 0xF8.
    QTest::newRow("all set") << sourceBits({}, true) << QByteArray(800, '\0') + QByteArray(160, char(0xF8));

    QByteArray corner = clear;
    // Row 0 is the lowest bit of a page byte: 0xFF without bit 0 is 0xFE.
    corner[0] = char(0xFE);
    QTest::newRow("pixel 0,0") << sourceBits({{0, 0}}) << corner;

    QByteArray last = clear;
    // Column 159 of page 5 is at 5 * 160 + 159 = 959, and 0xFF without bit 2 is 0xFB.
    last[959] = char(0xFB);  // byte 991: page 5, bit 2 = row 42
    QTest::newRow("pixel 159,42") << sourceBits({{159, 42}}) << last;

    QByteArray inner = clear;
    inner[160 + 7] = char(0xFD);   // page 1, row 9 = bit 1
    inner[160 * 4 + 8] = char(0x7F);  // page 4, row 39 = bit 7
    QTest::newRow("pixels 7,9 and 8,39") << sourceBits({{7, 9}, {8, 39}}) << inner;

    QByteArray row8 = clear;
    // Row 8 is the first row of page 1, so it clears bit 0 in the 160 bytes from 160 on and must
    // leave page 0 untouched.
    for (int x = 0; x < 160; ++x)
        row8[160 + x] = char(0xFE);
    QList<QPoint> line;
    for (int x = 0; x < 160; ++x)
        line << QPoint(x, 8);
    QTest::newRow("row 8") << sourceBits(line) << row8;
}

void tst_lg160x43::packing()
{
    QFETCH(QImage, source);
    QFETCH(QByteArray, pages);
    const QByteArray report = packed(source);
    QCOMPARE(report.size(), 992);
    // The leading bytes are written as zeros, not left alone, as packed() had filled them with
    // 0xAA.
    QCOMPARE(report.left(32), QByteArray(32, '\0'));
    QCOMPARE(report.mid(32), pages);
}

void tst_lg160x43::samePictureOneReport_data()
{
    QTest::addColumn<QImage>("frame");
    const QImage argb = picture();
    QTest::newRow("argb32") << argb;
    QTest::newRow("argb32 premultiplied") << argb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("rgb32") << argb.convertToFormat(QImage::Format_RGB32);

    // The host's own Mono frames: a new Mono image has index 1 light.
    QImage hostMono(160, 43, QImage::Format_Mono);
    // Guards the assumption of the loop below: in a new Mono image Qt makes index 1 white, so dark
    // pixels have to be stored as 0.
    QCOMPARE(qGray(hostMono.color(1)), 255);
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 160; ++x)
            hostMono.setPixel(x, y, qGray(argb.pixel(x, y)) < 128 ? 0 : 1);
    }
    QTest::newRow("mono, index 1 light") << hostMono;
    // Qt's own conversion assigns the two indexes the other way round, so this row carries the
    // same picture with its bits reversed. A driver that copied raw bits would send one of the two
    // as a negative.
    const QImage converted = argb.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    QTest::newRow("mono, index 1 dark") << converted;
    QTest::newRow("mono lsb") << hostMono.convertToFormat(QImage::Format_MonoLSB);
}

void tst_lg160x43::samePictureOneReport()
{
    QFETCH(QImage, frame);
    // The reference: the picture's light pixels set, as the host's own Mono
    // frames have them, so that after the inversion a dark pixel is a set bit.
    QList<QPoint> light;
    const QImage argb = picture();
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 160; ++x) {
            if (qGray(argb.pixel(x, y)) >= 128)
                light << QPoint(x, y);
        }
    }
    // The threshold lies between these two neighbours: grey 127 counts as dark, grey 128 as light.
    QCOMPARE(light.contains(QPoint(101, 20)), false);
    QCOMPARE(light.contains(QPoint(102, 20)), true);
    const QByteArray expected = packed(sourceBits(light));
    QCOMPARE(quint8(expected.at(32)), quint8(0xFF));  // the border's corner column, dark
    // Column 1 has only row 0 dark within the first page, so bit 0 alone is set.
    QCOMPARE(quint8(expected.at(33)), quint8(0x01));  // then only the top border row

    // Whatever format the frame has, it must be brought to one bit with light pixels set, or the
    // packed report differs from the reference.
    const QImage source = Lg160x43Device::monoSource(frame);
    QVERIFY(!source.isNull());
    QCOMPARE(packed(source), expected);
}

void tst_lg160x43::lightAsQtThresholds_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("argb32") << int(QImage::Format_ARGB32);
    QTest::newRow("argb32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("rgb32") << int(QImage::Format_RGB32);
}

// A 32-bit frame's light pixels are those Qt's threshold conversion to one
// bit leaves light: greys around the middle, colours, translucent pixels.
void tst_lg160x43::lightAsQtThresholds()
{
    QFETCH(int, format);
    QImage argb(160, 43, QImage::Format_ARGB32);
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Integer steps across the row put the threshold mid-picture: x = 79 gives 100 + 27 =
            // 127, x = 80 gives 100 + 28 = 128.
            const int grey = 100 + (x * 56) / 159; // 100..156, the middle among them
            // Rows 0 to 19 are opaque; below them alpha runs from 140 in row 20 to 228 in row 42,
            // so translucent pixels are compared as well.
            const int alpha = y < 20 ? 255 : 60 + y * 4;
            // Red is shifted by -1 to 1 and blue by -2 to 2, so the pixels are not pure greys and
            // the weighting of the channels matters near the threshold.
            argb.setPixel(x, y, qRgba(grey + (y % 3) - 1, grey, grey - (x % 5) + 2, alpha));
        }
    }
    const QImage frame = argb.convertToFormat(QImage::Format(format));
    const QImage qt = frame.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::NoOpaqueDetection);
    const QImage source = Lg160x43Device::monoSource(frame);
    QVERIFY(!source.isNull());
    int lightCount = 0;
    for (int y = 0; y < 43; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Compared through each image's colour table and not by index, since the two images
            // may number light and dark differently.
            const bool light = qGray(qt.color(qt.pixelIndex(x, y))) >= 128;
            lightCount += light;
            QVERIFY2(light == (qGray(source.color(source.pixelIndex(x, y))) >= 128),
                     qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    }
    // An all-dark or all-light frame would match too easily; both kinds of pixel have to occur.
    QVERIFY(lightCount > 0 && lightCount < 160 * 43);
}

// ---- devices -------------------------------------------------------------------

void tst_lg160x43::supportedDevices_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("accepted");
    for (int product : {0x0A07, 0xC21C, 0xC222, 0xC227, 0xC22D, 0xC22E})
        QTest::addRow("046d:%04x", product) << 0x046D << product << true;
    QTest::newRow("046d:c21d") << 0x046D << 0xC21D << false;
    QTest::newRow("046d:c22f") << 0x046D << 0xC22F << false;
    QTest::newRow("other vendor, c21c") << 0x1234 << 0xC21C << false;
}

void tst_lg160x43::supportedDevices()
{
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(bool, accepted);
    QVERIFY(start());
    backend->addDevice(quint16(vendor), quint16(product), QStringLiteral("Panel"), QStringLiteral("S1"));
    if (!accepted) {
        // An announcement that must not come cannot be waited for, so the event loop gets 50 ms to
        // bring a wrong one.
        QTest::qWait(50);
        QCOMPARE(host.accepted.size(), 0);
        QVERIFY(plugin->findChildren<Lg160x43Device*>().isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(host.accepted.size(), 1, 5000);
    QCOMPARE(plugin->findChildren<Lg160x43Device*>().size(), 1);
    const Host::Arrival a = host.accepted.first();
    VX_HidDevice* hd = deviceObject()->hd;
    // The id told to the host is the registry's own id, which is what makes a replugged device
    // recognisable to it.
    QCOMPARE(a.devid, hd->objectName().toLatin1());
    QCOMPARE(a.name, QByteArray("Panel"));
    QCOMPARE(QList<int>({a.width, a.height, a.depth, a.record->noauto}), QList<int>({160, 43, 1, 0}));
}

void tst_lg160x43::framesBecomeReports()
{
    QVERIFY(start());
    const QString path = backend->addDevice(0x046D, 0xC222, QStringLiteral("G15"), QStringLiteral("F1"));
    QTRY_COMPARE(host.accepted.size(), 1);
    vx_device* d = host.accepted.first().record;
    const vx_device_calltable& dt = d->device_table;
    // The device calls give null or zero for success, hence the negations throughout.
    QVERIFY(!dt.obj_open(d->obj));

    QImage frame = picture();
    QVERIFY(!dt.obj_render_qimage(d->obj, &frame));
    const QList<QByteArray> writes = backend->writes(path);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().size(), 992);
    QCOMPARE(quint8(writes.first().at(0)), quint8(3));
    // Byte 0 is left out: packReport() leaves it zero, and the driver has put 3 there before
    // sending.
    QCOMPARE(writes.first().mid(1), packed(Lg160x43Device::monoSource(frame)).mid(1));

    // Nothing to send: no frame, or one of another size (never read past it).
    QVERIFY(!dt.obj_render_qimage(d->obj, nullptr));
    // One row too many, and below it 40 columns too few: both are dropped without an error, so the
    // caller cannot tell them from a frame that was sent.
    QImage wrong(160, 44, QImage::Format_Mono);
    wrong.fill(1);
    QVERIFY(!dt.obj_render_qimage(d->obj, &wrong));
    QImage narrow = picture().copy(0, 0, 120, 43);
    QVERIFY(!dt.obj_render_qimage(d->obj, &narrow));
    QCOMPARE(backend->writes(path).size(), 1);

    // The entries that do nothing.
    QVERIFY(!dt.obj_render_argb32(d->obj, 160, 43, nullptr));
    QVERIFY(!dt.obj_render_mono(d->obj, 160, 43, nullptr));
    QVERIFY(!dt.obj_get_backlight(d->obj, nullptr));
    QVERIFY(!dt.obj_set_backlight(d->obj, nullptr));
    QVERIFY(!dt.obj_close(d->obj));
    // Still the single report from the first frame, so neither these entries nor closing the
    // device has written anything.
    QCOMPARE(backend->writes(path).size(), 1);
}

void tst_lg160x43::onlyTheVendorInterface()
{
    // One G510 with its keyboard and multimedia interfaces and the vendor one.
    QVERIFY(start());
    QString vendorPath;
    // Three interfaces that share ids and serial number and differ in interface number and usage
    // page; only the one on page 0xFF00 may become a panel.
    for (const auto& [iface, page] : {std::make_pair(0, quint16(0x0001)), std::make_pair(1, quint16(0x000C)),
                                      std::make_pair(2, quint16(0xFF00))}) {
        VX_HidDeviceInfo info;
        info.vendorId = 0x046D;
        info.productId = 0xC22D;
        info.product = QStringLiteral("G510");
        info.serialNumber = QStringLiteral("G510-1");
        info.interfaceNumber = iface;
        info.usagePage = page;
        info.usage = page == 0xFF00 ? 0x0001 : 0x0006;
        const QString path = backend->addDevice(info);
        if (page == 0xFF00)
            vendorPath = path;
    }
    QTRY_COMPARE_WITH_TIMEOUT(host.accepted.size(), 1, 5000);
    // The other two interfaces might be announced later than the first; the count is checked again
    // after they had time to show.
    QTest::qWait(100);
    QCOMPARE(host.accepted.size(), 1);
    QCOMPARE(plugin->findChildren<Lg160x43Device*>().size(), 1);
    vx_device* d = host.accepted.first().record;
    QImage frame = picture();
    QVERIFY(!d->device_table.obj_render_qimage(d->obj, &frame));
    // The frame has to go to the vendor interface's path, not merely to some interface of the same
    // keyboard.
    QCOMPARE(backend->writes(vendorPath).size(), 1);
}

void tst_lg160x43::offlineAndOnline()
{
    QVERIFY(start());
    const QString path = backend->addDevice(0x046D, 0xC21C, QStringLiteral("G13"), QStringLiteral("K1"));
    QTRY_COMPARE(host.accepted.size(), 1);
    Lg160x43Device* first = deviceObject();
    QVERIFY(first);
    // Turns null when the device object is destroyed, which happens later than the leave.
    QPointer<Lg160x43Device> watch(first);
    vx_device* record = host.accepted.first().record;

    backend->removeDevice(path);
    QTRY_COMPARE(host.left.size(), 1);
    QCOMPARE(host.left.first(), host.accepted.first().devid);
    // At the leave the object still exists but has already let go of its HID device, so a frame
    // that comes in between finds nothing to write to.
    QVERIFY(!first->hd);
    // A frame after the offline notice is dropped.
    QImage frame = picture();
    QVERIFY(!record->device_table.obj_render_qimage(record->obj, &frame));
    QTRY_VERIFY(watch.isNull());
    // Checked again after the object is gone: its destruction must not send a second leave.
    QCOMPARE(host.left.size(), 1);
    QVERIFY(backend->writes(path).isEmpty());

    // Without this the returning device would still be known to the host and its arrival would be
    // ignored, which is the case of the next test.
    host.settle();
    const QString again = backend->addDevice(0x046D, 0xC21C, QStringLiteral("G13"), QStringLiteral("K1"));
    QTRY_COMPARE(host.accepted.size(), 2);
    QCOMPARE(host.accepted.at(1).devid, host.accepted.at(0).devid);
    QVERIFY(deviceObject());
    vx_device* now = host.accepted.at(1).record;
    QVERIFY(!now->device_table.obj_render_qimage(now->obj, &frame));
    QCOMPARE(backend->writes(again).size(), 1);
}

void tst_lg160x43::backBeforeTheHostRemovedIt()
{
    QVERIFY(start());
    const QString path = backend->addDevice(0x046D, 0xC22D, QStringLiteral("G510"), QStringLiteral("B1"));
    QTRY_COMPARE(host.accepted.size(), 1);
    const QByteArray devid = host.accepted.first().devid;

    // Out and in again while the host is still tearing the old one down.
    backend->removeDevice(path);
    QTRY_COMPARE(host.left.size(), 1);
    const QString again = backend->addDevice(0x046D, 0xC22D, QStringLiteral("G510"), QStringLiteral("B1"));
    // The host turned the early arrival down because the id is still in known.
    QTRY_COMPARE(host.ignored, 1);
    QCOMPARE(host.accepted.size(), 1);

    host.settle();
    // Nothing changes at the backend after settle(), so this second arrival can only come from the
    // driver announcing the device again by itself.
    QTRY_COMPARE_WITH_TIMEOUT(host.accepted.size(), 2, 5000);
    QCOMPARE(host.accepted.at(1).devid, devid);
    vx_device* d = host.current(devid);
    QImage frame = picture();
    QVERIFY(!d->device_table.obj_render_qimage(d->obj, &frame));
    QCOMPARE(backend->writes(again).size(), 1);

    // Once set up, it is not announced again.
    const int ignored = host.ignored;
    // Leaves the event loop running long enough for a needless further announcement to be counted.
    QTest::qWait(600);
    QCOMPARE(host.ignored, ignored);
    QCOMPARE(host.accepted.size(), 2);
}

void tst_lg160x43::piledUpNotices()
{
    QVERIFY(start());
    const QString path = backend->addDevice(0x046D, 0xC227, QStringLiteral("G19"), QStringLiteral("P1"));
    // All three changes happen before the event loop runs, so the driver sees every notice only
    // when the device is already back online.
    backend->removeDevice(path);
    const QString again = backend->addDevice(0x046D, 0xC227, QStringLiteral("G19"), QStringLiteral("P1"));
    // Online, offline, online, all seen late: one device, announced once.
    QTRY_COMPARE_WITH_TIMEOUT(host.accepted.size(), 1, 5000);
    QCOMPARE(plugin->findChildren<Lg160x43Device*>().size(), 1);
    // A second announcement of the same device would have been counted here.
    QCOMPARE(host.ignored, 0);
    QVERIFY(deviceObject()->hd->online());

    // Gone before its notice is seen: nothing is announced.
    backend->removeDevice(again);
    // Added and removed in one go, so this one was never announced. Only the G19 had been, and so
    // exactly one leave is due.
    backend->removeDevice(backend->addDevice(0x046D, 0xC22E, QStringLiteral("G15"), QStringLiteral("P2")));
    QTRY_COMPARE_WITH_TIMEOUT(host.left.size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(plugin->findChildren<Lg160x43Device*>().isEmpty(), 5000);
    // Give a late announcement of the short-lived one the time to show.
    QTest::qWait(100);
    QCOMPARE(host.accepted.size(), 1);
    QCOMPARE(host.left.size(), 1);
}

void tst_lg160x43::devicesAlreadyOnline()
{
    backend->addDevice(0x046D, 0xC222, QStringLiteral("G15 v1"), QStringLiteral("A1"));
    backend->addDevice(0x046D, 0xC22E, QStringLiteral("G15 v2"), QStringLiteral("A2"));
    // An unsupported product among the replayed ones; it must not show up in the two names below.
    backend->addDevice(0x046D, 0xC52B, QStringLiteral("Receiver"), QStringLiteral("A3"));
    QVERIFY(start());
    QVERIFY(host.accepted.isEmpty());  // announced from the event loop
    QTRY_COMPARE(host.accepted.size(), 2);
    QSet<QByteArray> names;
    for (const Host::Arrival& a : qAsConst(host.accepted))
        names.insert(a.name);
    QCOMPARE(names, QSet<QByteArray>({"G15 v1", "G15 v2"}));
}

void tst_lg160x43::refusesWhileLogitechRuns_data()
{
    QTest::addColumn<QByteArray>("windowClass");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<bool>("refused");
    QTest::newRow("LCD monitor") << QByteArray("Logitech LCD Monitor Window") << QByteArray("LCDMon") << true;
    QTest::newRow("LCore") << QByteArray("QWidget") << QByteArray("LCore") << true;
    QTest::newRow("other window") << QByteArray("QWidget") << QByteArray("LCDMon") << false;
}

void tst_lg160x43::refusesWhileLogitechRuns()
{
    QFETCH(QByteArray, windowClass);
    QFETCH(QByteArray, title);
    QFETCH(bool, refused);
    // The platform's answer here: the vendor's software is not running.
    QVERIFY(!VX_LgWindowLookup::exists("Logitech LCD Monitor Window", "LCDMon"));
    QVERIFY(!VX_LgWindowLookup::exists("QWidget", "LCore"));

    g_windowFound = true;
    g_windowClass = windowClass;
    g_windowTitle = title;
    VX_LgWindowLookup::setLookup(fakeWindows);
    // Set up by hand and not through start(), which would reduce the error text to a null pointer.
    plugin = new VX_Lg160x43;
    const char* error = plugin->objectCalltable()->obj_init(plugin->handle(), hostCallback, 5, "Lg160x43", &host.state);
    // On success error is null, which makes an empty QByteArray and so equals the default one.
    QCOMPARE(QByteArray(error), refused ? QByteArray("Logitech drivers are loaded") : QByteArray());
    // Refused: no subscription, so no device comes.
    backend->addDevice(0x046D, 0xC22E, QStringLiteral("G15"), QStringLiteral("R1"));
    if (refused) {
        // Again a fixed wait, since the refused plugin has to stay silent when a supported device
        // arrives.
        QTest::qWait(50);
        QCOMPARE(host.accepted.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(host.accepted.size(), 1, 5000);
    }
}

QTEST_GUILESS_MAIN(tst_lg160x43)
#include "tst_lg160x43.moc"
