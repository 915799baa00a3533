// Layout classes that draw something known, for the host's render tests:
// "Known" renders through obj_render_qimage, "Blob" through obj_render_blob
// (vx_rendertest_probe.h holds the knobs).
#include "vx_rendertest_probe.h"

#include "VX_QtInstance.h"
#include "VX_QtPlugin.h"
#include "vx_plugin_frame.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace {
vxrender_probe_t probe;

void recordEnd(int id)
{
    // fetch_add returns the old count, so two instances ending at once get different places. Past
    // VXRENDER_ENDED the ids are dropped, but the count stays exact.
    const int n = probe.ended_count.fetch_add(1);
    if (n < VXRENDER_ENDED)
        probe.ended_ids[n] = id;
    probe.end_thread = QThread::currentThread();
}
} // namespace

class VX_RenderKnown : public VX_QtInstance
{
    VX_CLASS_DECL

public:
    // id() is still valid here, as the base class is destroyed after this body.
    ~VX_RenderKnown() override { recordEnd(id()); }
    void prerender() override { ++probe.prerender_calls; }
    int width(int height) override
    {
        ++probe.width_calls;
        probe.width_for_height = height;
        // The knob is returned whatever height was asked for; the height is only recorded.
        return probe.natural_width;
    }
    int height(int width) override
    {
        ++probe.height_calls;
        probe.height_for_width = width;
        return probe.natural_height;
    }
    QImage* render_qimage(int w, int h) override
    {
        ++probe.render_calls;
        probe.render_thread = QThread::currentThread();
        probe.asked_width = w;
        probe.asked_height = h;
        // A knob above 0 replaces that side alone: asked for 100x50 with image_width 30 and
        // image_height 0, the image is 30x50.
        const int iw = probe.image_width > 0 ? probe.image_width.load() : w;
        const int ih = probe.image_height > 0 ? probe.image_height.load() : h;
        QImage* image = initImage(iw, ih, QImage::Format_ARGB32);
        if (!image)
            return nullptr;
        // fromRgba keeps the alpha of the constant, which the QColor constructor taking a QRgb
        // would ignore.
        image->fill(QColor::fromRgba(VXRENDER_COLOR));
        // Has to follow the fill, which would paint over it. A single odd pixel in the top left
        // corner shows whether the image was flipped or shifted.
        image->setPixel(0, 0, VXRENDER_MARK);
        return image;
    }
};

class VX_RenderBlob : public VX_QtInstance
{
    VX_CLASS_DECL

public:
    // The last blob belongs to the instance and is freed with it; free accepts the null of an
    // instance that never rendered one.
    ~VX_RenderBlob() override
    {
        recordEnd(id());
        std::free(blob_);
    }

    int width(int height) override
    {
        ++probe.width_calls;
        probe.width_for_height = height;
        return probe.natural_width;
    }
    int height(int width) override
    {
        ++probe.height_calls;
        probe.height_for_width = width;
        return probe.natural_height;
    }
    const vx_blob* render_blob(int w, int h) override
    {
        // Recorded before the mode is looked at, so calls that return no blob count as well. Such
        // a call leaves the previous blob_ allocated.
        ++probe.render_calls;
        probe.render_thread = QThread::currentThread();
        probe.asked_width = w;
        probe.asked_height = h;
        if (probe.blob_mode == VXRENDER_BLOB_NONE)
            return nullptr;
        QByteArray data;
        if (probe.blob_mode == VXRENDER_BLOB_GARBAGE) {
            data = QByteArray("this is no image at all, just some bytes");
        } else {
            // The size comes from the knobs alone; the w and h asked for do not affect it.
            QImage image(probe.blob_width, probe.blob_height, QImage::Format_ARGB32);
            image.fill(QColor::fromRgba(VXRENDER_BLOB_COLOR));
            // The buffer writes the PNG straight into data, which outlives it and is copied into
            // the blob below.
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        // Kept until the next call, as the interface asks.
        std::free(blob_);
        // Header and bytes share one block, so a single free releases both. The garbage text, for
        // example, takes sizeof(vx_blob) + 40 bytes.
        blob_ = static_cast<vx_blob*>(std::malloc(sizeof(vx_blob) + size_t(data.size())));
        blob_->len = data.size();
        // Only the sign is spoiled in that mode; the bytes behind it are still a whole PNG, so a
        // host that skips the check would decode it.
        blob_->sign = probe.blob_mode == VXRENDER_BLOB_WRONG_SIGN ? 0xBADC0FFEu : VX_BLOB_SIGN;
        std::memcpy(blob_->data, data.constData(), size_t(data.size()));
        return blob_;
    }

private:
    vx_blob* blob_ = nullptr;
};

// Adds nothing to its base; the two layout classes are tied to the plug-in by the VX_PLUGIN_CLASS
// lines at the end.
class VX_RenderTest : public VX_QtPlugin
{
};

vx_class VX_RenderKnown::vx_class_record = VX_CLASS_RECORD("Test", "Known", "Known", 0, -5);
vx_class VX_RenderBlob::vx_class_record = VX_CLASS_RECORD("Test", "Blob", "Blob", 30, 20);

VX_PLUGIN(VX_RenderTest)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>RenderTest</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Test render classes</shortdesc>"
                      "<longdesc><p>Draws known images.</p></longdesc>"
                      "</vistrumplugin>")

VX_PLUGIN_CLASS(VX_RenderKnown)
VX_PLUGIN_CLASS(VX_RenderBlob)

VX_EXPORT vxrender_probe_t* vxrender_probe()
{
    return &probe;
}
