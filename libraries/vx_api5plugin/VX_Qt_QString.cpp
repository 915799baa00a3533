/*
 * Keeps three things in step: the text, its UTF-8 buffer and the pointer and size in the record.
 * storeText() sets them from the program's side, setup_change() takes over what the host wrote.
 */
#include "VX_Qt_QString.h"

#include <climits>
#include <cstring>

VX_Qt_QString::VX_Qt_QString(VX_QtObject* parent, const QString& name, const QString& value, int flags,
                             vx_setup_type_t type)
    : VX_QtSetupItem(parent, name, type, flags)
{
    storeText(value);
}

VX_Qt_QString::~VX_Qt_QString() = default;

void VX_Qt_QString::storeText(const QString& value)
{
    text_ = value;
    buffer_ = value.toUtf8();
    buffer_.detach(); // the host writes into it
    record_.data.text = buffer_.data();
    // The extra byte is the NUL that QByteArray keeps behind its data: "abc" gives 4.
    record_.param.size = static_cast<unsigned>(buffer_.size()) + 1;
}

void VX_Qt_QString::setup_resize(size_t size)
{
    // The buffer only grows here.
    if (size <= record_.param.size || size > size_t(INT_MAX - 1))
        return;
    const int oldSize = buffer_.size();
    buffer_.resize(static_cast<int>(size));
    std::memset(buffer_.data() + oldSize, 0, size - size_t(oldSize));
    // resize() may have moved the data, so the record needs the new address.
    record_.data.text = buffer_.data();
    record_.param.size = static_cast<unsigned>(size);
}

void VX_Qt_QString::setup_change()
{
    // The host wrote a NUL-terminated text into the buffer.
    const char* text = record_.data.text;
    if (text)
        text_ = QString::fromUtf8(text, static_cast<int>(qstrnlen(text, record_.param.size)));
    VX_QtSetupItem::setup_change();
}

void VX_Qt_QString::setValue(const QString& value)
{
    if (value == text_)
        return;
    storeText(value);
    refresh();
    emit set();
}
