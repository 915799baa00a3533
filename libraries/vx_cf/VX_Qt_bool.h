#ifndef VX_QT_BOOL_H
#define VX_QT_BOOL_H

#include "VX_QtSetupItem.h"

// Boolean setup item: the value is the record's int, 0 or 1.
class VX_Qt_bool : public VX_QtSetupItem
{
    Q_OBJECT

public:
    VX_Qt_bool(VX_QtObject* parent, const QString& name, bool value = false, int flags = 0);
    ~VX_Qt_bool() override;

    bool value() const { return record_.data.integer != 0; }

    using VX_QtSetupItem::setValue;

public slots:
    void setup_change() override;
    void setValue(bool value) override;
};

#endif // VX_QT_BOOL_H
