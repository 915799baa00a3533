#ifndef APPSELECTIONSUMMARY_H
#define APPSELECTIONSUMMARY_H

#include <QList>
#include <QString>

class AppInstance;

// What the selected instances agree on, as the instance panel shows it: a
// field the selection shares is shown, one in which they differ is left
// blank. Each value is the first instance's, with whether all agree on it.
class AppSelectionSummary
{
public:
    template <typename T>
    struct Shared
    {
        T value{};
        bool agreed = false;
        // The value where all agree, else none (a box's "no current entry").
        T orNone(T none) const { return agreed ? value : none; }
    };
    // The fields of one axis: x with the width, or y with the height.
    // Offsets and size modifiers in whole numbers, as the panel has them.
    struct Axis
    {
        Shared<AppInstance*> ref;
        Shared<int> offset;
        Shared<int> align;
        Shared<int> side;
        Shared<AppInstance*> sizeRef;
        Shared<int> mod;
        Shared<int> units;
    };

    // Of a selection that is not empty.
    explicit AppSelectionSummary(const QList<AppInstance*>& selection);

    Shared<QString> name;
    Shared<AppInstance*> parent;
    Shared<QString> classId;
    Axis x;
    Axis y;
    Shared<bool> alerts;
    // Whether every selected instance may be changed.
    bool editable = false;

private:
    static Axis axisOf(const QList<AppInstance*>& selection, Qt::Orientation o);
};

#endif // APPSELECTIONSUMMARY_H
