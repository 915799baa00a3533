#ifndef VX_QTINSTANCE_H
#define VX_QTINSTANCE_H

#include <QImage>

#include "VX_QtObject.h"

// One layout object of a plug-in class, made by the class's factory.
class VX_QtInstance : public VX_QtObject
{
    Q_OBJECT

public:
    explicit VX_QtInstance(QObject* parent = nullptr);
    ~VX_QtInstance() override;

    // (Re)creates the instance's image at that size; null when it cannot.
    QImage* initImage(int width, int height, QImage::Format format = QImage::Format_ARGB32_Premultiplied);
    QImage* image() { return image_.isNull() ? nullptr : &image_; }

    // Fills the SDK's entries (and zero size words) of a class record.
    static void completeClassRecord(vx_class* cls);

public slots:
    virtual void prerender();
    virtual int width(int height);
    virtual int height(int width);
    virtual const vx_blob* render_blob(int width, int height);
    virtual QImage* render_qimage(int width, int height);

private:
    QImage image_;
};

#endif // VX_QTINSTANCE_H
