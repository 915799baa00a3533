#ifndef LIBLIBRARY_H
#define LIBLIBRARY_H

#include "LibObject.h"
#include "RenderBatch.h"

#include "vx_api5plugin.h"

#include <QPair>
#include <QPointer>
#include <QVector>

class EventCreateInstance;
class EventRenderBatch;
class QLibrary;

// Plug-in-side object of one loaded plug-in file, on the library's own
// thread: binds the plug-in through its three exports, answers the
// once-a-second notification with the watchdog heartbeat, and parents the
// library's instance and device objects.
class LibLibrary : public LibObject
{
    Q_OBJECT

public:
    LibLibrary(QLibrary* library, AppId id);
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

    // Hands a render message to the GUI side of id in the batch of this
    // pass (this object's thread only).
    void postRenderMessage(int id, QEvent* message);
    // The library object a message from this thread for the object
    // registered under id goes through; null when there is none here or
    // the object does not relay through its library.
    static LibLibrary* relayFor(AppId id);
    // A message an object of this thread posts itself, delivered as if
    // posted now: those of a pass travel behind one post instead of a
    // wake-up of this thread each.
    void postLocal(QObject* receiver, QEvent* message);

    QLibrary* library() const { return library_; }
    vx_object_calltable* calltable() const { return table_; }

protected:
    bool handleEvent(QEvent* event) override;

private:
    LibObject* childFor(int childId) const;
    void createInstance(const EventCreateInstance* event);
    void deliverRenderBatch(EventRenderBatch* batch);
    void destroyInstance(int instanceId);

    QLibrary* library_;                                 // belongs to the AppLibrary
    vx_object_calltable* table_ = nullptr;
    vx_destroy_t destroy_ = nullptr;
    RenderBatch renderBatch_;
    EventRenderBatch* localMarker_ = nullptr; // posted, not yet delivered
    QVector<QPair<QPointer<QObject>, QEvent*>> local_;
    void deliverLocal();
};

#endif // LIBLIBRARY_H
