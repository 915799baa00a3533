#ifndef APPDEVICECHOICE_H
#define APPDEVICECHOICE_H

#include <QByteArray>
#include <QList>
#include <QString>

class AppDevice;
class AppLibrary;

// Which output device the layout is shown on: the devices the libraries
// offer, and the one the user's stored choice picks among them.
class AppDeviceChoice
{
public:
    // The devices that can be opened, in library order: usable, and with
    // their plug-in side made (one that is not yet announces itself again).
    static QList<AppDevice*> offered(const QList<AppLibrary*>& libraries);
    // The row chosen among the devices in list order: the remembered devid
    // (any case) first, else the first of the largest area; -1 = none.
    static int choose(const QList<AppDevice*>& devices, const QString& remembered);
    // The device id as the user's choice is stored: up to the first zero byte.
    static QString devidText(const QByteArray& devid);
};

#endif // APPDEVICECHOICE_H
