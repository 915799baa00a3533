#ifndef EDITORKIT_H
#define EDITORKIT_H

// Setup items made from plug-in records, with an owner object and a panel
// grid to build their rows in.
#include <QGridLayout>
#include <QLayoutItem>
#include <QWidget>

#include <cstring>
#include <memory>

#include "AppObject.h"
#include "AppSetupItem.h"
#include "AppSetupItemWidgets.h"
#include "LibSetupItem.h"

#include "vx_api5plugin.h"

namespace editorkit {

inline LibSetupItem record(const QString& name, int type, const QVariant& value = QVariant(), int flags = 0)
{
    LibSetupItem r;
    r.name = name;
    r.type = type;
    r.value = value;
    r.flags = flags;
    return r;
}

inline void setIntLimits(LibSetupItem& r, int min, int max)
{
    r.param[0] = min;
    r.param[1] = max;
}

inline void setDoubleLimits(LibSetupItem& r, double min, double max)
{
    std::memcpy(&r.param[0], &min, sizeof min);
    std::memcpy(&r.param[2], &max, sizeof max);
}

// An owner (named, so its items publish by default) and a panel.
struct Panel
{
    Panel()
        : widget(new QWidget)
        , grid(new QGridLayout(widget.get()))
    {
        owner.setObjectName(QStringLiteral("Owner"));
        // As the object's setup panel has them.
        for (int c = 0; c < 4; ++c)
            grid->setColumnStretch(c, c == 3 ? 1 : 0);
    }

    AppSetupItem* add(const LibSetupItem& r, int row = 0)
    {
        AppSetupItem* item = AppSetupItem::fromLib(&owner, r);
        if (item)
            AppSetupItemWidgets::addToLayout(item, grid, row);
        return item;
    }

    QWidget* at(int row, int column) const
    {
        QLayoutItem* cell = grid->itemAtPosition(row, column);
        return cell ? cell->widget() : nullptr;
    }

    // Column and column span of a widget in the grid; (-1, 0) when not placed.
    QPair<int, int> placeOf(QWidget* w) const
    {
        const int index = w ? grid->indexOf(w) : -1;
        if (index < 0)
            return qMakePair(-1, 0);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return qMakePair(column, columnSpan);
    }

    AppObject owner;
    std::unique_ptr<QWidget> widget;
    QGridLayout* grid;
};

} // namespace editorkit

#endif // EDITORKIT_H
