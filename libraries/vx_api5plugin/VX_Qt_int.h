/*
 * Gives typed access to an integer record; as no second copy is kept, value() shows at once what
 * the host wrote.
 */
#ifndef VX_QT_INT_H
#define VX_QT_INT_H

#include <climits>

#include "VX_QtSetupItem.h"

// Integer setup item: value, minimum and maximum live in the record.
class VX_Qt_int : public VX_QtSetupItem
{
    Q_OBJECT

public:
    VX_Qt_int(VX_QtObject* parent, const QString& name, int value = 0, int min = INT_MIN, int max = INT_MAX,
              int flags = 0);
    ~VX_Qt_int() override;

    int value() const { return record_.data.integer; }
    int minimum() const { return record_.param.integer.min; }
    int maximum() const { return record_.param.integer.max; }
    // Replaces both limits only: the value is not clamped and the host is not told.
    void setRange(int min, int max);

    using VX_QtSetupItem::setValue;

public slots:
    void setup_resize(size_t size) override;
    void setup_change() override;
    void setValue(int value) override;
};

#endif // VX_QT_INT_H
