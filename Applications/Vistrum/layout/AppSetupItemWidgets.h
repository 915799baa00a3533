#ifndef APPSETUPITEMWIDGETS_H
#define APPSETUPITEMWIDGETS_H

class AppObject;
class AppSetupItem;
class QGridLayout;
class QWidget;

// The widgets of setup items: each item's editor and its row of an object's
// setup panel, which follow the item's signals and edit it through its
// slots, and the data source dialog a row opens.
class AppSetupItemWidgets
{
public:
    // The editor for the item's type (null for none).
    static QWidget* valueWidget(AppSetupItem* item, QWidget* parent);
    // The item's row of a panel's grid.
    static void addToLayout(AppSetupItem* item, QGridLayout* layout, int row);
    // The object's setup panel: one grid row per shown item; the caller owns it.
    static QWidget* setupPanel(AppObject* object, QWidget* parent);
    static void sourceDialog(AppSetupItem* item);
};

#endif // APPSETUPITEMWIDGETS_H
