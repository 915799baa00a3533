// A device plug-in for the host's output-device tests: announces devices on
// its library thread and from a thread of its own, counts every device call
// and fails or withdraws on request (vx_devicetest_probe.h).
// Misbehaviour by environment, read at each start:
//   VXD_LOG_FLOOD=n     n log callbacks in a row while starting;
//   VXD_HUGE_DEVICES=1  also announces devices of absurd sizes;
//   VXD_OPEN=crash      a segmentation violation inside a device's open;
//   VXD_OPEN=hang       a device's open never returns.
#include "vx_devicetest_probe.h"

#include "VX_QtDevice.h"
#include "VX_QtPlugin.h"
#include "vx_plugin_frame.h"

#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

vxdev_probe_t probe;

// Indexed by the VXDEV_ slot numbers, so the order must follow that enum.
const char* const devids[VXDEV_SLOTS] = {"G19", "a/b", "a-b", "Flat", "Flaky", "Selfish", "Far"};

class TestDevice;
// Filled by the plug-in's userInit and set back to null by its destructor. The slot helpers take
// null as no device.
TestDevice* devices[VXDEV_SLOTS] = {};

class TestDevice : public VX_QtDevice
{
public:
    // The size and flags are set here because the device may be announced at any time after
    // construction.
    TestDevice(VX_QtObject* parent, int slot_, int w, int h, int d, int noauto_)
        : VX_QtDevice(parent)
        , slot(slot_)
    {
        setDevid(QString::fromLatin1(devids[slot]));
        setObjectName(QStringLiteral("Test %1").arg(QString::fromLatin1(devids[slot])));
        width = w;
        height = h;
        depth = d;
        noauto = noauto_;
    }

    const char* userInit() override
    {
        ++s().init_calls;
        return nullptr;
    }
    void userTerm() override { ++s().term_calls; }

    const char* open() override
    {
        ++s().open_calls;
        s().open_thread = QThread::currentThread();
        // Counts down by one for each refused open: with 2 set, two opens fail and the third goes
        // on. A refused open does not reach the withdrawal or the environment switches below.
        if (s().open_failures > 0) {
            --s().open_failures;
            return "no panel";
        }
        if (slot == VXDEV_SELFISH)
            leave(); // withdrawn inside the host's call
        {
            // Looked up at each open that gets this far, and for whichever device is being opened.
            const char* how = std::getenv("VXD_OPEN");
            if (how && std::strcmp(how, "crash") == 0) {
                // Volatile for both the pointer and its target, so the compiler cannot drop the
                // faulting store.
                volatile int* volatile nowhere = nullptr;
                *nowhere = 1;
            }
            if (how && std::strcmp(how, "hang") == 0) {
                // A child's test waits for this, not for a time.
                std::fputs("a device's open hangs\n", stderr);
                std::fflush(stderr);
                for (;;)
                    QThread::sleep(1000);
            }
        }
        return nullptr;
    }
    const char* render_qimage(QImage* frame) override
    {
        ++s().render_calls;
        // -1 stands for a null frame, which keeps it apart from the initial 0 of a device never
        // rendered.
        s().frame_width = frame ? frame->width() : -1;
        s().frame_height = frame ? frame->height() : -1;
        // The call and the frame size are already recorded, so a render that reports an error
        // counts too. Values other than 1 and 2 report none.
        switch (s().render_error.load()) {
        case 1:
            return "";
        case 2:
            return "panel unplugged";
        default:
            return nullptr;
        }
    }
    const char* close() override
    {
        ++s().close_calls;
        return nullptr;
    }

    void announce()
    {
        // Stored before arrive(), so whatever the host does in response already finds the thread
        // recorded.
        s().announce_thread = QThread::currentThread();
        arrive();
    }

private:
    // The counters live in the static probe, not in the device, so a test can still read them once
    // the device is gone.
    vxdev_slot_t& s() { return probe.dev[slot]; }
    int slot;
};

// Runs on the caller's thread. Slots out of range or without a device are ignored, as before
// userInit or after the plug-in's destructor.
void leaveSlot(int slot)
{
    if (slot >= 0 && slot < VXDEV_SLOTS && devices[slot])
        devices[slot]->leave();
}

void arriveSlot(int slot)
{
    if (slot >= 0 && slot < VXDEV_SLOTS && devices[slot])
        devices[slot]->announce();
}

} // namespace

class VX_DeviceTest : public VX_QtPlugin
{
public:
    VX_DeviceTest()
    {
        // Both pointers are null until the plug-in object exists, so a test has to create it
        // before calling them.
        probe.leave = &leaveSlot;
        probe.arrive = &arriveSlot;
    }
    ~VX_DeviceTest() override
    {
        // Joined first, because the thread reads devices[] and destroying a joinable std::thread
        // ends the process. Not joinable if userInit never ran.
        if (far.joinable())
            far.join();
        // Clears the pointers without deleting the devices, which were given this object as
        // parent; leaveSlot and arriveSlot do nothing from here on.
        for (TestDevice*& d : devices)
            d = nullptr;
    }

    const char* userInit() override
    {
        probe.library_thread = QThread::currentThread();
        // A second start in the same process would otherwise still show the 1 of the first.
        probe.foreign_done = 0;
        // All seven are created before the first is announced, so the slot helpers find every
        // device from then on. The numbers are width, height, depth and noauto.
        devices[VXDEV_G19] = new TestDevice(this, VXDEV_G19, 320, 240, 32, 0);
        devices[VXDEV_AB] = new TestDevice(this, VXDEV_AB, 160, 43, 1, 1);
        devices[VXDEV_AB2] = new TestDevice(this, VXDEV_AB2, 160, 43, 1, 1);
        devices[VXDEV_FLAT] = new TestDevice(this, VXDEV_FLAT, 100, 10, 0, 0);
        devices[VXDEV_FLAKY] = new TestDevice(this, VXDEV_FLAKY, 320, 240, 32, 1);
        devices[VXDEV_SELFISH] = new TestDevice(this, VXDEV_SELFISH, 320, 240, 32, 1);
        devices[VXDEV_FAR] = new TestDevice(this, VXDEV_FAR, 640, 480, 32, 0);

        if (const char* flood = std::getenv("VXD_LOG_FLOOD")) {
            // Text that is no number gives 0, and the loop then logs nothing.
            const int lines = std::atoi(flood);
            for (int i = 0; i < lines; ++i) {
                const QByteArray line = QByteArray("flood line ") + QByteArray::number(i);
                callback(vx_cb_log, const_cast<char*>(line.constData()));
            }
        }
        if (std::getenv("VXD_HUGE_DEVICES")) {
            // Sizes that break plain int arithmetic: at 4 bytes a pixel, Huge needs 2^42 bytes,
            // and a single row of Wide needs about 8.6 billion.
            const struct {
                const char* id;
                int w, h, d;
            } absurd[] = {{"Huge", 1 << 20, 1 << 20, 32}, {"Wide", 0x7fffffff, 1, 32}, {"Negative", -320, 240, 32},
                          {"Deep", 320, 240, 4096}};
            for (const auto& a : absurd) {
                vx_device rec = {};
                rec.size = sizeof rec;
                rec.devid = a.id;
                rec.name = a.id;
                rec.width = a.w;
                rec.height = a.h;
                rec.depth = a.d;
                callback(vx_cb_arrive, &rec);
            }
        }
        // VXDEV_AB comes before VXDEV_AB2, which makes the second one the duplicate. VXDEV_FAR is
        // left out because the thread below announces it.
        for (int slot : {VXDEV_G19, VXDEV_AB, VXDEV_AB2, VXDEV_FLAT, VXDEV_FLAKY, VXDEV_SELFISH})
            devices[slot]->announce();
        // The same record once more, as a plug-in that lost track would.
        callback(vx_cb_arrive, devices[VXDEV_AB]->deviceRecord());

        // foreign_done is set last, so a test that reads 1 knows the announcement has returned.
        // userInit may run only once per object: assigning to a thread that is still joinable ends
        // the process.
        far = std::thread([] {
            devices[VXDEV_FAR]->announce();
            probe.foreign_done = 1;
        });
        return nullptr;
    }

private:
    std::thread far;
};

VX_PLUGIN(VX_DeviceTest)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>DeviceTest</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Test output devices</shortdesc>"
                      "<longdesc><p>Announces test devices.</p></longdesc>"
                      "</vistrumplugin>")

VX_EXPORT vxdev_probe_t* vxdev_probe()
{
    // The static record can be read before a plug-in object exists.
    return &probe;
}
