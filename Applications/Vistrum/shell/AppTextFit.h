#ifndef APPTEXTFIT_H
#define APPTEXTFIT_H

class QComboBox;
class QLineEdit;
class QSlider;
class QTreeView;

// Least widths that keep what a control shows whole: a layout short of room
// squeezes a control down to its least width, where Qt's own would cut a
// figure, elide a name or shrink a slider to its handle. The page around
// them scrolls instead.
class AppTextFit
{
public:
    // A display field: wide enough for every text it has shown so far.
    static void keepText(QLineEdit* field);
    // A box of fixed items: wide enough for the widest.
    static void keepItems(QComboBox* box);
    // A box refilled as the selection changes: wide enough for its current entry.
    static void keepCurrent(QComboBox* box);
    // The same once, for a box refilled with its signals blocked.
    static void fitCurrent(QComboBox* box);
    // A slider: never shorter than its own length.
    static void keepLength(QSlider* slider);
    // A tree of names: its first column and its view show a name of some
    // length at the top level whole.
    static void keepNames(QTreeView* tree);
    // Its first column as wide as that again, as a header state restored
    // from the settings may have it narrower.
    static void widenNameColumn(QTreeView* tree);
};

#endif // APPTEXTFIT_H
