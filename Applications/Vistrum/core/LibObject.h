#ifndef LIBOBJECT_H
#define LIBOBJECT_H

#include "AppId.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

#include "LibDevicePointer.h"
#include "vx_api5plugin.h"

class EventRawInput;
class LibClass;

// Plug-in-side half of an object pair, living on its library's thread: the
// plug-in's handle, the state record handed to the plug-in, the calls into
// the plug-in's object table (each through lock() / unlock()), the plug-in
// side of the setup handshake, polling, the class list, and the rate limiter
// of the host callback.
class LibObject : public QObject
{
    Q_OBJECT

public:
    LibObject(AppId id, const QString& name, void* obj, QObject* parent = nullptr);
    ~LibObject() override;

    // The object table to call, or null; unlock() releases what lock() took.
    virtual vx_object_calltable* lock();
    virtual void unlock();
    // Registers and initialises the plug-in object; empty on success.
    virtual QString init();
    // Refreshes the state record for the note bits, then obj_notify.
    virtual int notify(int note, void* param);
    virtual void term();

    // Writes the output device's size and depth into this object's record
    // and those of its plug-in-side children.
    virtual void deviceChanged(int width, int height, int depth);
    void loadClassList();
    LibClass* findClass(const QString& classId) const;
    void dispatchInput(const EventRawInput* event);

    // Wrappers around the object table.
    QString obj_init();
    vx_setup_item_t** obj_setup_data();
    void obj_setup_resize(vx_setup_item_t* item, unsigned size);
    void obj_setup_change(vx_setup_item_t* item);
    void obj_setup_input(vx_setup_item_t* item, int flags, int value);
    int obj_polling();
    int obj_notify(int note, void* param);
    const vx_class* const* obj_class_list();
    void obj_term();

    // First step of every host callback: counts the callbacks of the object
    // registered under id and slows the caller down to one second once it
    // has made more than 1000 within a second. Any thread.
    static void rateLimit(int id);
    static constexpr int rateLimitCount = 1000;
    // The table, or an entry of it, lies in the image of a plug-in that
    // crashed: none of it is called. Any thread.
    static bool inCrashedImage(const vx_object_calltable& table);
    static bool inCrashedImage(const vx_class& record);
    // Test seam: the limiter's clock (ms, monotonic) and sleep; null restores
    // the real ones.
    static void setRateClockForTests(std::function<qint64()> nowMs, std::function<void(int)> sleepMs);

    // Current polling interval in ms, 0 while not polled.
    int pollingInterval() const { return pollInterval; }
    const QList<LibClass*>& classList() const { return classes; }
    int setupItemCount() const { return itemCount; }

    AppId id;   // 0 once terminated
    void* obj;
    vx_systemstate_t state;
    bool setupDone = false;
    // Where the next notify() refreshes the record from, when a broadcast
    // brought the state with it; taken by that call.
    const vx_systemstate_t* sampled = nullptr;
    QByteArray nameUtf8;
    // The id the plug-in was handed at obj_init.
    int handedId = 0;
    // The device records this object announced (callback code 9), by
    // pointer name; reached from any thread.
    LibDevicePointer::Map devicePointers;

protected:
    // term() in two halves: the first stops polling and withdraws the
    // classes (false, and said, without a valid id); the second leaves the registry.
    bool beginTerm();
    void unregister();
    // Every event of a library thread enters the plug-in from here: a crash
    // inside returns to this frame, so the thread's event loop unwinds as
    // usual and nothing of the crashed plug-in is called again.
    bool event(QEvent* event) override;
    virtual bool handleEvent(QEvent* event);
    void timerEvent(QTimerEvent* event) override;

    // To the GUI twin and to itself, through the registry.
    void postToTwin(QEvent* message, int priority);
    void postToSelf(QEvent* message, int priority);

private:
    void enumerateSetupItems();
    void refreshSetupItem(QEvent* event);
    void requestPolling();
    void stopPolling();
    qint64 rateStart = 0;
    int rateCount = 0;
    QList<LibClass*> classes;
    int pollTimerId = 0;
    int pollInterval = 0;
    int itemCount = 0;
    vx_setup_item_t** items = nullptr;
    QVector<QString> itemControls;
    QVector<int> itemFilters;
};

#endif // LIBOBJECT_H
