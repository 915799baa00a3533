#ifndef VX_QTOBJECT_H
#define VX_QTOBJECT_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QVector>

#include "vx_api5plugin.h"

class VX_QtSetupItem;

// Base of every plug-in object the host talks to. The object's handle, as
// the host sees it, is its VX_QtObject address; the embedded function table
// forwards each entry to the virtual slots below.
class VX_QtObject : public QObject
{
    Q_OBJECT

public:
    explicit VX_QtObject(QObject* parent = nullptr);
    ~VX_QtObject() override;

    // The table the host calls for this object (size word set).
    vx_object_calltable* objectCalltable() { return &calltable_; }
    // A table with this SDK's entries, for records that embed one.
    static void fillObjectCalltable(vx_object_calltable* table);

    static VX_QtObject* fromHandle(const void* handle) { return static_cast<VX_QtObject*>(const_cast<void*>(handle)); }
    void* handle() { return static_cast<VX_QtObject*>(this); }

    // What obj_init handed over; 0 / null until then.
    int id() const { return id_; }
    vx_callback_t hostCallback() const { return callback_; }
    const vx_systemstate_t* systemState() const { return state_; }
    const QByteArray& hostName() const { return hostName_; }

    // Calls the host callback with this object's id and handle. Dropped
    // while the object has not been initialised (no callback yet).
    void callback(vx_callbackcode_t code, void* param = nullptr);

    // Setup items of this object, in creation order.
    const QList<VX_QtSetupItem*>& setupItems() const { return items_; }
    VX_QtSetupItem* findSetupItem(const vx_setup_item_t* record) const;
    void addSetupItem(VX_QtSetupItem* item);
    void removeSetupItem(VX_QtSetupItem* item);

public slots:
    virtual int polling();
    virtual int notify(int note, void* param);
    virtual const char* init(vx_callback_t cb, int id, const char* name, const vx_systemstate_t* state);
    virtual vx_setup_item_t** setup_data();
    virtual void setup_resize(vx_setup_item_t* item, unsigned size);
    virtual void setup_change(vx_setup_item_t* item);
    virtual void setup_input(vx_setup_item_t* item, int flags, int value);
    virtual const vx_class* const* class_list();
    virtual void term();
    virtual const char* userInit();
    virtual void userTerm();

protected:
    vx_object_calltable calltable_;

private:
    int id_ = 0;
    vx_callback_t callback_ = nullptr;
    const vx_systemstate_t* state_ = nullptr;
    QByteArray hostName_;
    QList<VX_QtSetupItem*> items_;
    QVector<vx_setup_item_t*> itemList_;
};

#endif // VX_QTOBJECT_H
