#ifndef APPDEVICE_H
#define APPDEVICE_H

#include "AppObject.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// GUI-side half of one output device a plug-in announced; a child of the
// announcing library's AppLibrary. At most one device is current: the main
// window renders the layout at its size and sends it the frames. GUI thread only.
class AppDevice : public AppObject
{
    Q_OBJECT

public:
    AppDevice(QObject* library, const QByteArray& devid, const QString& name, int width, int height, int depth,
              bool autoSelect, const QImage& logo);
    ~AppDevice() override;

    // The current device, or the placeholder "(no device)" (320 x 240 x 32,
    // never registered, no parent) when none is.
    static AppDevice* current();
    // Closes the current device and opens the given one (null: none).
    // Refused for a device of depth 0, without parent or without id.
    static bool setCurrent(AppDevice* device);
    // Can be made current: depth not 0, a parent library and an id.
    bool isUsable() const;

    void term() override;

    QByteArray devid;
    QString name;
    int width;
    int height;
    int depth;
    QImage logo;
    bool autoSelect;

protected:
    bool event(QEvent* event) override;

private:
    AppDevice();
};

#endif // APPDEVICE_H
