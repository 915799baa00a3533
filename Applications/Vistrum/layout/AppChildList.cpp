#include "AppChildList.h"

#include "AppInstance.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A NaN z (from nowhere but a broken caller) sorts first rather than
// breaking the order.
double zOf(const AppInstance* inst)
{
    const double z = inst->zValue();
    return std::isnan(z) ? -std::numeric_limits<double>::infinity() : z;
}

bool zBefore(const AppInstance* a, const AppInstance* b)
{
    return zOf(a) < zOf(b);
}

} // namespace

void AppChildList::add(AppInstance* child)
{
    list_.append(child);
    sorted_ = false;
}

void AppChildList::remove(const QGraphicsItem* child)
{
    // Children go from the front as a rule (in order, when a layout is cleared).
    for (int i = 0; i < list_.size(); ++i) {
        if (static_cast<const QGraphicsItem*>(list_.at(i)) == child) {
            list_.removeAt(i);
            return;
        }
    }
}

const QList<AppInstance*>& AppChildList::inOrder() const
{
    if (!sorted_) {
        if (!std::is_sorted(list_.cbegin(), list_.cend(), zBefore))
            std::stable_sort(list_.begin(), list_.end(), zBefore);
        sorted_ = true;
        check();
    }
    return list_;
}

void AppChildList::check() const
{
#ifndef QT_NO_DEBUG
    QSet<const AppInstance*> seen;
    for (const AppInstance* child : qAsConst(list_)) {
        Q_ASSERT_X(child->parentItem() == owner_, "AppChildList", "lists an instance that is not a child");
        Q_ASSERT_X(!seen.contains(child), "AppChildList", "lists a child twice");
        seen.insert(child);
    }
    Q_ASSERT_X(list_.size() <= owner_->childItems().size(), "AppChildList", "lists more than there are children");
    Q_ASSERT(std::is_sorted(list_.cbegin(), list_.cend(), zBefore));
#endif
}
