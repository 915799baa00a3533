#ifndef LIBINSTANCE_H
#define LIBINSTANCE_H

#include "LibObject.h"

#include <QImage>

class LibClass;

// Plug-in-side half of one layout instance, on the library thread of the
// plug-in that offers its class: binds the object obj_new made to the
// class's tables and renders it at the size the layout wants.
class LibInstance : public LibObject
{
    Q_OBJECT

public:
    // What one render produced: the image at the wanted size (null when the
    // plug-in gave nothing usable) and the plug-in's own size (-1 = unknown).
    struct Rendered {
        QImage image;
        int pluginWidth = -1;
        int pluginHeight = -1;
    };

    LibInstance(AppId id, const LibClass& cls, const QString& name, void* obj, QObject* parent);
    ~LibInstance() override;

    vx_object_calltable* lock() override;
    void unlock() override;
    void term() override;
    // Also asks the GUI twin for a new render.
    void deviceChanged(int width, int height, int depth) override;

    void requestRender();
    // Renders and posts the image to the GUI twin.
    void eventRender(int w, int wUnits, int wMod, int h, int hUnits, int hMod);
    // The render itself, without posting.
    Rendered render(int w, int wUnits, int wMod, int h, int hUnits, int hMod);

    const vx_class* cls;
    int defaultWidth;
    int defaultHeight;

protected:
    bool handleEvent(QEvent* event) override;
};

#endif // LIBINSTANCE_H
