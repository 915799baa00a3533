#ifndef APPFRAMERENDERER_H
#define APPFRAMERENDERER_H

#include <QImage>

class AppGraphicsScene;
class AppInstance;

// The layout drawn into a device's frame, without editing marks, on the
// canvas' white ground: 32-bit, 1-bit (Format_Mono) for a device of depth
// 1, or through a pixmap.
class AppFrameRenderer
{
public:
    AppFrameRenderer(AppGraphicsScene* scene, AppInstance* root)
        : scene_(scene)
        , root_(root)
    {
    }
    // A null image for a device without pixels.
    QImage render(int w, int h, int depth, Qt::AspectRatioMode mode, bool viaPixmap = false) const;
    QImage renderMono(int w, int h, Qt::AspectRatioMode mode) const;

private:
    AppGraphicsScene* scene_;
    AppInstance* root_;
};

#endif // APPFRAMERENDERER_H
