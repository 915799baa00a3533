/*
 * Holds one setup record shared with the host and ties it to Qt signals. The item registers with
 * its owner when made and unregisters when destroyed; in between the owner passes on the host's
 * calls for its record, and refresh() goes the other way through the owner's callback. Texts live
 * in the item's byte arrays and the record only points at them, so each setter renews both
 * together.
 */
#include "VX_QtSetupItem.h"

#include <cstring>

#include "VX_QtObject.h"

VX_QtSetupItem::VX_QtSetupItem(VX_QtObject* parent, const QString& name, vx_setup_type_t type, int flags)
    : QObject(parent)
    , owner_(parent)
    , name_(name.toUtf8())
{
    std::memset(&record_, 0, sizeof(record_));
    setObjectName(name);
    record_.name = name_.constData();
    record_.type = type;
    record_.flags = flags;
    // Without an owner the item is in no setup list and refresh() does nothing.
    if (owner_)
        owner_->addSetupItem(this);
}

VX_QtSetupItem::~VX_QtSetupItem()
{
    if (owner_)
        owner_->removeSetupItem(this);
}

QString VX_QtSetupItem::link() const
{
    // The length is capped at the size of the array, so a link that fills it without a closing NUL
    // is still read within bounds.
    return QString::fromUtf8(record_.link, static_cast<int>(qstrnlen(record_.link, sizeof(record_.link))));
}

void VX_QtSetupItem::setHelp(const QString& help)
{
    help_ = help.toUtf8();
    // A null string removes the help, while an empty one stays as a pointer to an empty text.
    record_.help = help_.isNull() ? nullptr : help_.constData();
}

void VX_QtSetupItem::setFlag(int flag, bool on)
{
    // The argument is a mask: with flags 5, switching 4 off leaves 1.
    if (on)
        record_.flags |= flag;
    else
        record_.flags &= ~flag;
}

void VX_QtSetupItem::setMime(const QByteArray& mime)
{
    mime_ = mime;
    record_.mime = mime_.isNull() ? nullptr : mime_.constData();
}

void VX_QtSetupItem::setPublish(const QString& path)
{
    publish_ = path.toUtf8();
    record_.publish = publish_.isNull() ? nullptr : publish_.constData();
}

void VX_QtSetupItem::refresh()
{
    if (owner_)
        owner_->callback(vx_cb_setup_refresh, &record_);
}

void VX_QtSetupItem::setup_resize(size_t size)
{
    Q_UNUSED(size)
}

void VX_QtSetupItem::setup_change()
{
    emit changed();
}

void VX_QtSetupItem::setup_input(int flags, int value)
{
    Q_UNUSED(flags)
    if (record_.type == VX_SETUP_INPUTSTATE || record_.type == VX_SETUP_INPUTVALUE)
        record_.data.integer = value;
    // Emitted after the record is updated, so slots that read it see the new value.
    emit change(value);
    emit changed();
}

void VX_QtSetupItem::setValue(bool value)
{
    // The base versions of setValue store nothing and only emit set().
    Q_UNUSED(value)
    emit set();
}

void VX_QtSetupItem::setValue(int value)
{
    Q_UNUSED(value)
    emit set();
}

void VX_QtSetupItem::setValue(double value)
{
    Q_UNUSED(value)
    emit set();
}

void VX_QtSetupItem::setValue(const QString& value)
{
    Q_UNUSED(value)
    emit set();
}
