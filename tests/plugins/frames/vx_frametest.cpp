// A recording output device and a layout class that draws something known,
// for the host's frame tests (vx_frametest_probe.h holds the knobs).
#include "vx_frametest_probe.h"

#include "VX_QtDevice.h"
#include "VX_QtInstance.h"
#include "VX_QtPlugin.h"
#include "vx_plugin_frame.h"

#include <QDateTime>
#include <QThread>

namespace {

// A single static probe is the meeting point: the devices, the layout class and the plug-in object
// write to it, and the exported function hands out its address. The plug-in object creates one
// device per slot in userInit() and announces those whose knob is set; the others can be announced
// later through the probe's function pointer. A frame given to a device leaves a copy, a time and
// a raised count in that device's slot. The layout class answers with a one-colour image and
// counts its polls and renders.
vxframe_probe_t probe;

struct Geometry {
    const char* devid;
    int width, height, depth;
};
const Geometry geometry[VXFRAME_SLOTS] = {{"Colour", 320, 240, 32}, {"Mono", 160, 43, 1}};

class RecordingDevice;
// Null until userInit() fills it and again once the plug-in object is destroyed; arriveSlot()
// relies on that null check.
RecordingDevice* devices[VXFRAME_SLOTS] = {};

class RecordingDevice : public VX_QtDevice
{
public:
    RecordingDevice(VX_QtObject* parent, int slot_)
        : VX_QtDevice(parent)
        , slot(slot_)
    {
        // The slot indexes this table and probe.dev alike, so the rows must keep the order of the
        // slot enum: slot 1 gives "Mono", 160x43x1.
        const Geometry& g = geometry[slot];
        setDevid(QString::fromLatin1(g.devid));
        setObjectName(QString::fromLatin1(g.devid));
        width = g.width;
        height = g.height;
        depth = g.depth;
    }

    const char* open() override
    {
        ++s().opens;
        return nullptr;
    }
    const char* close() override
    {
        ++s().closes;
        return nullptr;
    }
    const char* render_qimage(QImage* frame) override
    {
        // Frame n is timed at n % VXFRAME_TIMES, so frame 1024 overwrites entry 0. The count goes
        // up last: whoever sees it raised finds the time and the image already stored.
        const int n = s().frames.load();
        s().times[n % VXFRAME_TIMES] = QDateTime::currentMSecsSinceEpoch();
        {
            std::lock_guard<std::mutex> hold(s().lock);
            // copy() is deep, so the record does not depend on the caller's buffer after the
            // return. A null frame stores a null image and still counts.
            s().last = frame ? frame->copy() : QImage();
        }
        ++s().frames;
        return nullptr;
    }

private:
    vxframe_slot_t& s() { return probe.dev[slot]; }
    int slot;
};

// Runs arrive() on the caller's thread. A slot out of range, not yet created or already announced
// is ignored.
void arriveSlot(int slot)
{
    if (slot >= 0 && slot < VXFRAME_SLOTS && devices[slot] && !devices[slot]->hasArrived())
        devices[slot]->arrive();
}

} // namespace

class VX_FrameKnown : public VX_QtInstance
{
    VX_CLASS_DECL

public:
    int width(int) override { return VXFRAME_WIDTH; }
    int height(int) override { return VXFRAME_HEIGHT; }
    int polling() override
    {
        ++probe.polls;
        if (probe.animate)
            callback(vx_cb_render);
        return probe.poll_ms;
    }
    QImage* render_qimage(int w, int h) override
    {
        ++probe.renders;
        // Each side falls back on its own: a request for 100 x 0 gives 100 x 20.
        QImage* image = initImage(w > 0 ? w : VXFRAME_WIDTH, h > 0 ? h : VXFRAME_HEIGHT, QImage::Format_ARGB32);
        if (image)
            image->fill(QColor::fromRgba(VXFRAME_COLOR));
        return image;
    }
};

class VX_FrameTest : public VX_QtPlugin
{
public:
    VX_FrameTest() { probe.arrive = &arriveSlot; }
    ~VX_FrameTest() override
    {
        // probe.arrive stays set, so the cleared entries are what turns a later call through it
        // into a no-op.
        for (RecordingDevice*& d : devices)
            d = nullptr;
    }

    const char* userInit() override
    {
        for (int slot = 0; slot < VXFRAME_SLOTS; ++slot) {
            devices[slot] = new RecordingDevice(this, slot);
            if (probe.dev[slot].announce)
                devices[slot]->arrive();
        }
        return nullptr;
    }

    int notify(int note, void* param) override
    {
        ++probe.notifies;
        // Without a state record the three sizes keep their previous values.
        if (const vx_systemstate_t* state = systemState()) {
            probe.dev_width = state->dev_width;
            probe.dev_height = state->dev_height;
            probe.dev_depth = state->dev_depth;
        }
        // exchange() takes the knob and clears it, so 500 delays one notification by 500 ms and
        // the next not at all. The count above is already raised during the sleep, and the base
        // class sees the note only afterwards.
        if (const int hang = probe.hang_ms.exchange(0))
            QThread::msleep(unsigned(hang));
        return VX_QtPlugin::notify(note, param);
    }
};

vx_class VX_FrameKnown::vx_class_record = VX_CLASS_RECORD("Test", "Known", "Known", VXFRAME_WIDTH, VXFRAME_HEIGHT);

VX_PLUGIN(VX_FrameTest)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>FrameTest</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Recording test device</shortdesc>"
                      "<longdesc><p>Records the frames it gets.</p></longdesc>"
                      "</vistrumplugin>")

VX_PLUGIN_CLASS(VX_FrameKnown)

VX_EXPORT vxframe_probe_t* vxframe_probe()
{
    return &probe;
}
