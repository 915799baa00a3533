#ifndef PAGEFAULTS_H
#define PAGEFAULTS_H

// What a user sees wrong on a page of the window: a control cut off,
// squeezed below what its layout owes it or laid over another, a slider too
// short to be one, a value or a name that does not fit its field, controls
// that scroll sideways.
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTreeView>
#include <QWidget>
#include <QWidgetItem>

namespace pagefaults {

// Is w the viewport of a scroll area: then its content may reach past it
// as far as the bars scroll.
inline QAbstractScrollArea* scrollAreaOfViewport(QWidget* w)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(w ? w->parentWidget() : nullptr);
    return area && area->viewport() == w ? area : nullptr;
}

inline QString describe(const QWidget* w)
{
    return QStringLiteral("%1 (%2) %3x%4 at %5,%6")
        .arg(w->objectName(), QLatin1String(w->metaObject()->className()))
        .arg(w->width()).arg(w->height()).arg(w->x()).arg(w->y());
}

// The width a line edit has for its text, as QLineEdit lays it out.
inline int lineEditRoom(const QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit's own margin on either side of the text.
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

inline QString valueFault(QWidget* c)
{
    const auto cut = [c](const QString& text, int room) {
        return QStringLiteral("%1 shows \"%2\" (%3 px) in %4 px").arg(describe(c), text)
            .arg(c->fontMetrics().horizontalAdvance(text)).arg(room);
    };
    if (auto* slider = qobject_cast<QSlider*>(c)) {
        const int length = slider->orientation() == Qt::Horizontal ? slider->width() : slider->height();
        const QSize hint = slider->sizeHint();
        const int owed = slider->orientation() == Qt::Horizontal ? hint.width() : hint.height();
        if (length < owed)
            return QStringLiteral("%1 shorter than a slider's %2 px").arg(describe(c)).arg(owed);
        return QString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(c)) {
        const QString text = edit->displayText();
        const int room = lineEditRoom(edit);
        if (!text.isEmpty() && edit->fontMetrics().horizontalAdvance(text) > room)
            return cut(text, room);
        return QString();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(c)) {
        if (auto* edit = spin->findChild<QLineEdit*>()) {
            const QString text = edit->displayText();
            const int room = lineEditRoom(edit);
            if (!text.isEmpty() && edit->fontMetrics().horizontalAdvance(text) > room)
                return cut(text, room);
        }
        return QString();
    }
    if (auto* combo = qobject_cast<QComboBox*>(c)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const QString text = combo->currentText();
        if (!text.isEmpty() && combo->fontMetrics().horizontalAdvance(text) > field.width())
            return cut(text, field.width());
        return QString();
    }
    if (auto* tree = qobject_cast<QTreeView*>(c)) {
        // The names of the top rows, readable without scrolling sideways.
        QAbstractItemModel* model = tree->model();
        if (!model)
            return QString();
        const int shown = qMin(model->rowCount(tree->rootIndex()), 20);
        for (int row = 0; row < shown; ++row) {
            const QModelIndex index = model->index(row, 0, tree->rootIndex());
            const QRect item = tree->visualRect(index);
            if (item.isEmpty())
                continue;
            const QString text = index.data().toString();
            // Decoration, margins and the branch's own indentation aside,
            // the text itself is what must show whole.
            const int visible = qMin(item.right(), tree->viewport()->width() - 1) - item.left() + 1;
            const int needed = tree->sizeHintForIndex(index).width();
            if (needed > visible)
                return QStringLiteral("%1 shows %2 of the %3 px of \"%4\"").arg(describe(c)).arg(visible).arg(needed).arg(text);
        }
    }
    return QString();
}

// The page's own controls that are cut off, squeezed below the least size
// their layout owes them, laid over a sibling, showing their value or name
// cut, or scrolling sideways, one line each; empty when none is.
inline QStringList faults(QWidget* page)
{
    QList<QWidget*> controls;
    for (QWidget* c : page->findChildren<QWidget*>()) {
        // Named in the form or by the program; Qt's own parts of a control
        // (editors of spin boxes, viewports, bars) are sized by it.
        if (c->isVisible() && !c->isWindow() && !c->objectName().isEmpty()
            && !c->objectName().startsWith(QLatin1String("qt_")))
            controls << c;
    }
    QStringList out;
    // A page's own controls never scroll sideways; item views, the canvas
    // and the log scroll what they show.
    for (QScrollArea* area : page->findChildren<QScrollArea*>()) {
        if (area->isVisible() && area->horizontalScrollBar()->maximum() > 0)
            out << QStringLiteral("%1 scrolls sideways by %2 px").arg(describe(area)).arg(area->horizontalScrollBar()->maximum());
    }
    for (QWidget* c : controls) {
        QWidget* parent = c->parentWidget();
        // What a layout or splitter gives it at least.
        const QSize least = QWidgetItem(c).minimumSize();
        const int leastHeight = c->hasHeightForWidth() ? c->heightForWidth(c->width()) : least.height();
        if (c->width() < least.width() || c->height() < leastHeight) {
            out << QStringLiteral("%1 squeezed below %2x%3").arg(describe(c)).arg(least.width()).arg(leastHeight);
            continue;
        }
        const QString value = valueFault(c);
        if (!value.isEmpty()) {
            out << value;
            continue;
        }
        if (QAbstractScrollArea* area = scrollAreaOfViewport(parent)) {
            const int hidden = qMax(0, c->width() - parent->width());
            const int hiddenDown = qMax(0, c->height() - parent->height());
            if (hidden > area->horizontalScrollBar()->maximum() || hiddenDown > area->verticalScrollBar()->maximum())
                out << QStringLiteral("%1 out of reach in a view of %2x%3")
                           .arg(describe(c)).arg(parent->width()).arg(parent->height());
            continue;
        }
        if (!parent->rect().contains(c->geometry())) {
            out << QStringLiteral("%1 cut off by %2").arg(describe(c), describe(parent));
            continue;
        }
        for (QWidget* other : controls) {
            if (other != c && other->parentWidget() == parent && other->geometry().intersects(c->geometry())) {
                out << QStringLiteral("%1 over %2").arg(describe(c), describe(other));
                break;
            }
        }
    }
    return out;
}

} // namespace pagefaults

#endif // PAGEFAULTS_H
