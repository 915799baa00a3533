#ifndef LIBLIBRARY_H
#define LIBLIBRARY_H

#include "LibObject.h"

#include "vx_api5plugin.h"

#include <QVector>

class EventCreateInstance;
class QLibrary;

// Plug-in-side object of one loaded plug-in file, on the library's own
// thread: binds the plug-in through its three exports, answers the
// once-a-second notification with the watchdog heartbeat, parents the
// library's instance and device objects and hands a broadcast notification
// to each object of its thread.
class LibLibrary : public LibObject
{
    Q_OBJECT

public:
    // Named by name, else by the library's file.
    LibLibrary(QLibrary* library, AppId id, const QString& name = QString());
    ~LibLibrary() override;

    // The table is used only on this object's thread: no lock is taken.
    vx_object_calltable* lock() override;
    void unlock() override;
    // Binds the plug-in; empty on success, else the error text.
    QString init() override;
    int notify(int note, void* param) override;
    void term() override;

    // Tells the GUI twin the plug-in is bound, then notifies once with 0.
    void postLoaded();

    QLibrary* library() const { return library_; }
    vx_object_calltable* calltable() const { return table_; }

protected:
    bool handleEvent(QEvent* event) override;

private:
    LibObject* childFor(int childId) const;
    void createInstance(const EventCreateInstance* event);
    void destroyInstance(int instanceId);

    QLibrary* library_;                                 // belongs to the AppLibrary
    vx_object_calltable* table_ = nullptr;
    vx_destroy_t destroy_ = nullptr;
};

#endif // LIBLIBRARY_H
