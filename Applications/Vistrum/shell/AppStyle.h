#ifndef APPSTYLE_H
#define APPSTYLE_H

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

private:
    bool copiesFrames() const;

    mutable int framesCopied_ = 0;
};

#endif
