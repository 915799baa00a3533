#ifndef APPSTYLE_H
#define APPSTYLE_H

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

// The program's style: the platform's own, except that under Fusion a group
// box frame is drawn from a copy made once per size and look. Fusion loads
// that frame from an image resource at every paint (a file look-up with two
// local-time conversions), and the System tab repaints its boxes whenever a
// figure in them changes, every second.
class AppStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Takes the style over; null: the application's default style.
    explicit AppStyle(QStyle* base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // Frames drawn afresh into a copy so far.
    int framesCopied() const { return framesCopied_; }

    // Everything Fusion's frame depends on.
    struct FrameKey
    {
        QSize size;
        uint state;
        int direction;
        qint64 palette;
        int fontHeight;
        int features;
        int lineWidth;
        int midLineWidth;
        int shape;
        int box; // bits: checkable, titled, flat; -1 without a group box
        int hints;
        bool operator==(const FrameKey& o) const;
    };

private:
    bool copiesFrames() const;

    mutable const QStyle* checkedBase_ = nullptr;
    mutable bool baseIsFusion_ = false;
    mutable QHash<FrameKey, QPixmap> frames_;
    mutable int framesCopied_ = 0;
};

uint qHash(const AppStyle::FrameKey& key, uint seed = 0);

#endif
