/*
 * Collects the libraries' openable output devices and picks one by its row, which is valid only
 * for the list it was computed from.
 */
#include "AppDeviceChoice.h"

#include "AppDevice.h"
#include "AppLibrary.h"
#include "RawInputDevice.h"

QList<AppDevice*> AppDeviceChoice::offered(const QList<AppLibrary*>& libraries)
{
    QList<AppDevice*> devices;
    for (AppLibrary* lib : libraries) {
        for (QObject* child : lib->children()) {
            // A library also owns classes and layout instances as children; the cast yields null
            // for those.
            AppDevice* device = qobject_cast<AppDevice*>(child);
            if (device && device->isUsable() && device->twinCreated)
                devices.append(device);
        }
    }
    return devices;
}

int AppDeviceChoice::choose(const QList<AppDevice*>& devices, const QString& remembered)
{
    qint64 best = 0;
    int choice = -1;
    for (int row = 0; row < devices.size(); ++row) {
        const AppDevice* device = devices.at(row);
        if (!device || !device->isUsable())
            continue;
        if (!remembered.isEmpty()
            && QString::fromLatin1(device->devid).compare(remembered, Qt::CaseInsensitive) == 0) {
            choice = row;
            // A negative best closes the area branch, so a larger device further down cannot
            // displace the remembered one.
            best = -1;
        } else if (best >= 0) {
            const qint64 area = qint64(device->width) * device->height;
            // Strictly greater: 1920x1080 followed by 1080x1920 (both 2073600) keeps the earlier
            // row, and a zero area is not chosen.
            if (area > best) {
                choice = row;
                best = area;
            }
        }
    }
    return choice;
}

QString AppDeviceChoice::devidText(const QByteArray& devid)
{
    // Output and input devices write their ids alike.
    return RawInputDevice::devidText(devid);
}
