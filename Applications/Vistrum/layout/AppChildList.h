#ifndef APPCHILDLIST_H
#define APPCHILDLIST_H

#include <QList>

class AppInstance;
class QGraphicsItem;

// The child instances of one instance in z order; among equal z values
// the order they stood in before, newcomers last. Told of every child
// that comes and goes and of every z change, and sorted when next read in
// order: a layout's children appended and counted one by one cost no pass
// over their siblings. After each change, a debug build checks on the
// ordered read that it lists only children of its owner, each once, by z.
class AppChildList
{
public:
    explicit AppChildList(const QGraphicsItem* owner)
        : owner_(owner)
    {
    }

    void add(AppInstance* child);
    // By item: a child on its way out may be no AppInstance any more.
    void remove(const QGraphicsItem* child);
    void reorder() { sorted_ = false; }
    int size() const { return list_.size(); }
    const QList<AppInstance*>& inOrder() const;

private:
    void check() const;

    // Read by the debug build's check only.
    [[maybe_unused]] const QGraphicsItem* owner_;
    mutable QList<AppInstance*> list_;
    mutable bool sorted_ = true;
};

#endif // APPCHILDLIST_H
