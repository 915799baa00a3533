#ifndef APPPAGEFLOW_H
#define APPPAGEFLOW_H

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

// A page that scrolls up and down, never sideways: its content takes the
// arrangement its width has room for, and the area's least width is that of
// the narrowest, so that the window's least width keeps the page whole.
class AppPageFlow : public QObject
{
    Q_OBJECT

public:
    struct Arrangement
    {
        // The arrangement for the width the content has.
        std::function<int(int width)> choose;
        // The content's least width in its narrowest arrangement.
        std::function<int()> narrowWidth;
        // The content's least height in its widest arrangement: where it
        // fits the area, no room is kept for the bar up and down. Unset:
        // room is always kept.
        std::function<int()> wideHeight;
        std::function<void(int arrangement)> arrange;
        // The arrangement the content stands in now, where something besides
        // the flow may change it (a restored splitter); unset: as last arranged.
        std::function<int()> arranged;
    };

    AppPageFlow(QScrollArea* area, Arrangement arrangement);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QScrollArea* area_;
    // What the area held when the flow was set up.
    QPointer<QWidget> content_;
    Arrangement arrangement_;
    int current_ = -1;
    bool updating_ = false;
};

#endif // APPPAGEFLOW_H
