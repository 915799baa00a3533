/*
 * Paints plug-in rows and works out how much of an error text fits into them. The layout runs from
 * the right: the version is measured first, its width sets the right edge of the text area, the
 * name takes its part of that, and the error gets the rest. rowError() repeats this geometry with
 * font metrics alone, so its margins and fonts must change together with those in paint().
 * shownError() does the shortening for both, which keeps their texts alike.
 */
#include "AppPluginItemDelegate.h"

#include "ErrorTextCut.h"

#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyleOptionViewItem>

namespace {

// Measured once per process: every row is as high as the first.
int g_rowHeight = -1;

QPen rowPen(const QColor& colour)
{
    return QPen(QBrush(colour), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

AppPluginItemDelegate::AppPluginItemDelegate(QObject* parent)
    : QAbstractItemDelegate(parent)
{
}

// Without an announced revision the installed one does not matter: 5 and 0 give grey. Otherwise 5
// and 5 give green, 5 and 7 red, 7 and 5 blue.
QColor AppPluginItemDelegate::versionColour(int installed, int announced)
{
    if (announced < 1)
        return QColor(Qt::lightGray);
    if (announced == installed)
        return QColor(Qt::green);
    if (installed < announced)
        return QColor(Qt::red);
    return QColor(Qt::blue);
}

void AppPluginItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const QRect& r = option.rect;
    const int L = r.left();
    const int T = r.top();
    const int R = r.right();
    const int B = r.bottom();
    // QRect::bottom() is top + height - 1, hence the 1 added back: a row 42 high at 0 has B = 41
    // and H = 42.
    const int H = B - T + 1;

    QColor frame;
    if (option.state & QStyle::State_Selected) {
        QLinearGradient gradient(QPointF(L, T), QPointF(L, B + 1));
        gradient.setColorAt(0, QColor(119, 213, 247));
        gradient.setColorAt(0.9, QColor(27, 134, 183));
        gradient.setColorAt(1, QColor(0, 120, 174));
        painter->setBrush(gradient);
        frame = QColor(0, 90, 131);
    } else {
        painter->setBrush(index.row() % 2 ? QColor(Qt::white) : QColor(248, 248, 248));
        frame = QColor(211, 211, 211);
    }
    painter->drawRect(r);
    painter->setPen(rowPen(frame));
    painter->drawLine(L, T, R, T);
    painter->drawLine(R, T, R, B);
    painter->drawLine(L, B, R, B);
    painter->drawLine(L, T, L, B);

    const QVariant decoration = index.data(Qt::DecorationRole);
    QPixmap icon;
    // A row without a usable pixmap just has no icon; its text starts at L + 28 all the same.
    if (decoration.canConvert<QPixmap>())
        icon = decoration.value<QPixmap>();
    if (!icon.isNull())
        QIcon(icon).paint(painter, QRect(QPoint(L + 5, T + 10), QPoint(R - 10, B - 10)),
                          Qt::AlignLeft | Qt::AlignVCenter, QIcon::Normal, QIcon::Off);

    const int installed = index.data(RevisionRole).toInt();
    const int announced = index.data(AnnouncedRevisionRole).toInt();
    painter->setFont(QFont());
    painter->setPen(rowPen(versionColour(installed, announced)));
    QRect versionBounds;
    painter->drawText(QRect(QPoint(L + 28, T + H / 7), QPoint(R - 10, B)), Qt::AlignRight,
                      index.data(VersionRole).toString(), &versionBounds);
    // One less than the width of the version text. At 40 pixels V is 39, so the version starts
    // near R - 49 and the text area ends at R - 60, which leaves a gap between them.
    const int V = versionBounds.right() - versionBounds.left();
    const QRect textArea(QPoint(L + 28, T + H / 7), QPoint(R - 21 - V, B));

    const QString name = index.data(Qt::DisplayRole).toString();
    QFont bold;
    bold.setWeight(75);
    const QString error = index.data(ErrorRole).toString();
    if (!error.isEmpty()) {
        QFont italic;
        italic.setItalic(true);
        // Set before fontMetrics() is asked below, so the error is measured in the font it is
        // drawn with.
        painter->setFont(italic);
        painter->setPen(rowPen(Qt::red));
        const QString shown = shownError(error, painter->fontMetrics(), errorRoom(textArea, name, painter->device()));
        if (!shown.isEmpty())
            painter->drawText(textArea, Qt::AlignRight | Qt::AlignTop, shown);
    }

    painter->setFont(bold);
    painter->setPen(rowPen(Qt::black));
    painter->drawText(textArea, Qt::AlignLeft | Qt::AlignTop, name);

    QFont italic;
    italic.setItalic(true);
    painter->setFont(italic);
    // With H = 42 the name starts 6 pixels below the top and the description 14 + 6 = 20 below it.
    painter->drawText(QRect(QPoint(L + 28, T + H / 3 + H / 7), QPoint(R - 21 - V, B)), Qt::AlignLeft | Qt::AlignTop,
                      index.data(ShortDescRole).toString());
}

// The error gets what the name leaves of the line and never covers it. The
// row's tool tip holds it whole.
int AppPluginItemDelegate::errorRoom(const QRect& textArea, const QString& name, QPaintDevice* device)
{
    QFont bold;
    bold.setWeight(75);
    QFont italic;
    italic.setItalic(true);
    // The two average characters are the gap between name and error. An area of 300 with a name of
    // 120 and an average of 7 leaves 166. A long name makes this zero or negative, which
    // shownError() answers with an empty text.
    return textArea.width() - QFontMetrics(bold, device).horizontalAdvance(name)
           - QFontMetrics(italic, device).averageCharWidth() * 2;
}

// The device matters because metrics depend on its resolution: it has to be the one the row is
// painted on for the cut to come out the same.
QString AppPluginItemDelegate::rowError(const QStyleOptionViewItem& option, const QModelIndex& index,
                                        QPaintDevice* device)
{
    const QRect& r = option.rect;
    const int H = r.height();
    const QRect versionArea(QPoint(r.left() + 28, r.top() + H / 7), QPoint(r.right() - 10, r.bottom()));
    const QRect versionBounds =
        QFontMetrics(QFont(), device).boundingRect(versionArea, Qt::AlignRight, index.data(VersionRole).toString());
    const int V = versionBounds.right() - versionBounds.left();
    const QRect textArea(QPoint(r.left() + 28, r.top() + H / 7), QPoint(r.right() - 21 - V, r.bottom()));
    QFont italic;
    italic.setItalic(true);
    return shownError(index.data(ErrorRole).toString(), QFontMetrics(italic, device),
                      errorRoom(textArea, index.data(Qt::DisplayRole).toString(), device));
}

QString AppPluginItemDelegate::shownError(const QString& error, const QFontMetrics& metrics, int room)
{
    if (room <= 0)
        return QString();
    if (metrics.horizontalAdvance(error) <= room)
        return error;
    // A folder says least: a path is cut to its file's name first.
    static const QRegularExpression path(QStringLiteral("(?<![^\\s(])/(?:[^\\s/:()]+/)+(?=[^\\s/:()])"));
    QString text = error;
    text.replace(path, QStringLiteral("\u2026/"));
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    return ErrorTextCut(text, metrics).cut(room);
}

QSize AppPluginItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Measured on the first call, not at static initialisation, because font metrics need the
    // running GUI application. A line spacing of 14 gives 42.
    if (g_rowHeight < 0)
        g_rowHeight = QFontMetrics(QFont()).lineSpacing() * 3;
    return QSize(200, g_rowHeight);
}
