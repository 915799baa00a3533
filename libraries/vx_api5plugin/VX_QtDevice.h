#ifndef VX_QTDEVICE_H
#define VX_QTDEVICE_H

#include <QByteArray>
#include <QString>

#include "VX_QtObject.h"

// One output device of a plug-in. Set devid, name and geometry, then
// arrive() announces it to the host with the embedded vx_device record;
// leave() (or destruction) withdraws it.
class VX_QtDevice : public VX_QtObject
{
    Q_OBJECT

public:
    explicit VX_QtDevice(VX_QtObject* parent);
    ~VX_QtDevice() override;

    void setDevid(const QString& devid);
    QString devid() const { return QString::fromLatin1(devid_); }
    // The device's display name (also its object name).
    void setObjectName(const QString& name);
    void setButtonName(int bit, const QString& name);

    void arrive();
    void leave();
    bool hasArrived() const { return arrived_; }
    vx_device* deviceRecord() { return &record_; }

    int width = 0;
    int height = 0;
    int depth = 0;
    int noauto = 0;

public slots:
    virtual const char* open();
    virtual const char* render_qimage(QImage* frame);
    virtual const char* render_argb32(int width, int height, const void* bits);
    virtual const char* render_mono(int width, int height, const void* bits);
    virtual const char* get_backlight(void* value);
    virtual const char* set_backlight(void* value);
    virtual const char* close();

private:
    VX_QtObject* announcer_;
    // The announcing object's id, callback and handle as of arrive(), so
    // leave() still works while that object is being torn down.
    int announceId_ = 0;
    vx_callback_t announceCallback_ = nullptr;
    const void* announceHandle_ = nullptr;
    bool arrived_ = false;
    QByteArray devid_;
    QByteArray name_;
    QByteArray buttons_[VX_DEVICE_BUTTONS];
    vx_device record_;
};

#endif // VX_QTDEVICE_H
