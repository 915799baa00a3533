#ifndef APPPAGEFLOW_H
#define APPPAGEFLOW_H

#include <QObject>

#include <functional>

class QScrollArea;

// A page that scrolls up and down, never sideways: its content takes a wide
// arrangement where the area has room for it and a narrow one elsewhere, and
// the area's least width is that of the narrow one, so that the window's
// least width keeps the page whole.
class AppPageFlow : public QObject
{
    Q_OBJECT

public:
    struct Arrangement
    {
        // The content's least width in either arrangement.
        std::function<int()> wideWidth;
        std::function<int()> narrowWidth;
        // The content's least height in the wide arrangement: where it fits
        // the area, no room is kept for the bar up and down. Unset: room is
        // always kept.
        std::function<int()> wideHeight;
        std::function<void(bool wide)> arrange;
        // Whether the content stands wide now, where something besides the
        // flow may change it (a restored splitter); unset: as last arranged.
        std::function<bool()> arranged;
    };

    AppPageFlow(QScrollArea* area, Arrangement arrangement);

    bool isWide() const { return wide_ == 1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QScrollArea* area_;
    Arrangement arrangement_;
    int wide_ = -1;
    bool updating_ = false;
};

#endif // APPPAGEFLOW_H
