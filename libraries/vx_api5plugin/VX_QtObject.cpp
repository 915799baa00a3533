/*
 * Connects the host's C calls to Qt objects. The constructor fills a table of plain functions,
 * each of which turns the handle back into an object and calls the matching virtual slot. init()
 * stores what callback() later needs to reach the host, then runs userInit(), the hook for
 * subclasses; term() runs userTerm() in the same way. Setup calls carry a raw record, which
 * findSetupItem() maps to one of the registered items before the call is passed on.
 */
#include "VX_QtObject.h"

#include "VX_QtSetupItem.h"

namespace {

// Table thunks: the handle is always a VX_QtObject address.
const char* obj_init(void* obj, vx_callback_t cb, int id, const char* name, const vx_systemstate_t* state)
{
    // The handle is not checked, here or in the functions below: it must come from handle() of an
    // object that still exists.
    return VX_QtObject::fromHandle(obj)->init(cb, id, name, state);
}

vx_setup_item_t** obj_setup_data(void* obj)
{
    return VX_QtObject::fromHandle(obj)->setup_data();
}

void obj_setup_resize(void* obj, vx_setup_item_t* item, unsigned size)
{
    VX_QtObject::fromHandle(obj)->setup_resize(item, size);
}

void obj_setup_change(void* obj, vx_setup_item_t* item)
{
    VX_QtObject::fromHandle(obj)->setup_change(item);
}

void obj_setup_input(void* obj, vx_setup_item_t* item, int flags, int value)
{
    VX_QtObject::fromHandle(obj)->setup_input(item, flags, value);
}

int obj_polling(void* obj)
{
    return VX_QtObject::fromHandle(obj)->polling();
}

int obj_notify(void* obj, int note, void* param)
{
    return VX_QtObject::fromHandle(obj)->notify(note, param);
}

const vx_class* const* obj_class_list(void* obj)
{
    return VX_QtObject::fromHandle(obj)->class_list();
}

void obj_term(void* obj)
{
    VX_QtObject::fromHandle(obj)->term();
}

} // namespace

VX_QtObject::VX_QtObject(QObject* parent)
    : QObject(parent)
{
    // Filling the table this early is fine for subclasses, because the virtual slot is chosen at
    // the time of each call.
    fillObjectCalltable(&calltable_);
}

VX_QtObject::~VX_QtObject()
{
    // The items are QObject children and die after this destructor; they
    // must not call back into a half-destroyed owner.
    for (VX_QtSetupItem* item : qAsConst(items_))
        item->detachOwner();
    items_.clear();
}

void VX_QtObject::fillObjectCalltable(vx_object_calltable* table)
{
    table->size = sizeof(vx_object_calltable);
    table->obj_init = obj_init;
    table->obj_setup_data = obj_setup_data;
    table->obj_setup_resize = obj_setup_resize;
    table->obj_setup_change = obj_setup_change;
    table->obj_setup_input = obj_setup_input;
    table->obj_polling = obj_polling;
    table->obj_notify = obj_notify;
    table->obj_class_list = obj_class_list;
    table->obj_term = obj_term;
}

void VX_QtObject::callback(vx_callbackcode_t code, void* param)
{
    if (callback_)
        callback_(id_, handle(), code, param);
}

VX_QtSetupItem* VX_QtObject::findSetupItem(const vx_setup_item_t* record) const
{
    for (VX_QtSetupItem* item : items_) {
        // Compared by address, not by name, so two items with equal names stay distinct.
        if (item->record() == record)
            return item;
    }
    return nullptr;
}

void VX_QtObject::addSetupItem(VX_QtSetupItem* item)
{
    // A second entry for the same item would list its record twice in setup_data().
    if (item && !items_.contains(item))
        items_.append(item);
}

void VX_QtObject::removeSetupItem(VX_QtSetupItem* item)
{
    items_.removeAll(item);
}

int VX_QtObject::polling()
{
    return 0;
}

int VX_QtObject::notify(int note, void* param)
{
    Q_UNUSED(note)
    Q_UNUSED(param)
    return 0;
}

const char* VX_QtObject::init(vx_callback_t cb, int id, const char* name, const vx_systemstate_t* state)
{
    // All four values are stored before userInit() runs, so a subclass can already use callback(),
    // id() and systemState() there.
    callback_ = cb;
    id_ = id;
    // Copied, so the host's string need not outlive the call; a null name becomes an empty one.
    hostName_ = QByteArray(name ? name : "");
    // Only the pointer is kept, so the host's record must stay valid for as long as systemState()
    // is used.
    state_ = state;
    return userInit();
}

vx_setup_item_t** VX_QtObject::setup_data()
{
    // An object without items gives null, not a list holding just the terminator.
    if (items_.isEmpty())
        return nullptr;
    // Rebuilt on every call: the host keeps the pointer until it asks again.
    itemList_.clear();
    // One extra place for the closing null: three items make four entries.
    itemList_.reserve(items_.size() + 1);
    for (VX_QtSetupItem* item : qAsConst(items_))
        itemList_.append(item->record());
    itemList_.append(nullptr);
    return itemList_.data();
}

void VX_QtObject::setup_resize(vx_setup_item_t* item, unsigned size)
{
    // A record that belongs to no item of this object is ignored, here and in the two calls below.
    if (VX_QtSetupItem* it = findSetupItem(item))
        it->setup_resize(size);
}

void VX_QtObject::setup_change(vx_setup_item_t* item)
{
    if (VX_QtSetupItem* it = findSetupItem(item))
        it->setup_change();
}

void VX_QtObject::setup_input(vx_setup_item_t* item, int flags, int value)
{
    if (VX_QtSetupItem* it = findSetupItem(item))
        it->setup_input(flags, value);
}

const vx_class* const* VX_QtObject::class_list()
{
    // A plain object offers no classes; VX_QtPlugin overrides this to list its chain.
    return nullptr;
}

void VX_QtObject::term()
{
    // The callback and id stay set, so callback() still reaches the host during userTerm().
    userTerm();
}

const char* VX_QtObject::userInit()
{
    return nullptr;
}

void VX_QtObject::userTerm()
{
}
