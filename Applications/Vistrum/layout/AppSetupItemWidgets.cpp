/*
 * Builds the settings panel: one grid row for each item the object lists, with a source link, a
 * help icon, a title and an editor as the item calls for them. setupPanel calls addToLayout for a
 * row, which asks valueWidget for the editor, and that picks a builder by the item's type. The
 * builders keep no state of their own; they join widget and item by signals and slots, and the
 * item stays the holder of the value. addToLayout refreshes the item only after its widgets are
 * connected.
 */
#include "AppSetupItemWidgets.h"

#include "AppObject.h"
#include "AppSetupItem.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSizePolicy>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>


#include "AppScriptEditor.h"
#include "AppSetupButton.h"
#include "AppSetupColorInfo.h"
#include "AppSetupComboBox.h"
#include "AppSetupDoubleSpinBox.h"
#include "AppSetupFilename.h"
#include "AppSetupFontInfo.h"
#include "AppSetupInputState.h"
#include "AppSetupInputValue.h"
#include "AppSetupItemHelp.h"
#include "AppSetupListBox.h"
#include "AppSetupProgressBar.h"
#include "AppSetupSlider.h"
#include "AppSetupSpinBox.h"
#include "AppSourceDialog.h"
#include "AppSourceLinkButton.h"
#include "LayoutHost.h"

#include "vx_api5plugin.h"

namespace {

// The types that grow in height here are the ones whose rows setupPanel stretches; keep the two
// tests alike.
QSizePolicy editorPolicy(int type)
{
    const bool grows = type == VX_SETUP_SCRIPT || type == VX_SETUP_LISTBOX;
    return QSizePolicy(QSizePolicy::Expanding, grows ? QSizePolicy::MinimumExpanding : QSizePolicy::Fixed,
                       QSizePolicy::DefaultType);
}


// Editors of a number: the item's value follows the editor's and back.
QWidget* numberEditor(AppSetupItem* item, int type, QWidget* parent)
{
    // Despite their names, setValue and setMinMaxVal are signals of the item, sent to the editor,
    // while valueChanged is the item's receiving end. The same holds for setText, setChecked,
    // setItems and setPixmap in the builders below.
    const auto setInt = QOverload<int>::of(&AppSetupItem::setValue);
    const auto intChanged = QOverload<int>::of(&AppSetupItem::valueChanged);
    const auto intRange = QOverload<int, int, int>::of(&AppSetupItem::setMinMaxVal);
    switch (type) {
    case VX_SETUP_INTEGER: {
        AppSetupSpinBox* w = new AppSetupSpinBox(parent);
        QObject::connect(w, QOverload<int>::of(&QSpinBox::valueChanged), item, intChanged);
        // The two connections do not chase each other, because the box reports only real changes.
        // If it shows 5 and the item sends 7, it reports 7 back once; a second 7 reports nothing.
        // A value beyond the box's range is clamped, and the clamped one is what goes back.
        QObject::connect(item, setInt, w, &QSpinBox::setValue);
        // Of the editors built here, only this one takes focus forwarded by the item.
        QObject::connect(item, &AppSetupItem::forwardFocus, w, QOverload<>::of(&QWidget::setFocus));
        QObject::connect(item, intRange, w, &AppSetupSpinBox::setMinMaxVal);
        return w;
    }
    case VX_SETUP_COLOR: {
        AppSetupColorInfo* w = new AppSetupColorInfo(parent);
        QObject::connect(w, &AppSetupColorInfo::valueChanged, item, intChanged);
        QObject::connect(item, setInt, w, &AppSetupColorInfo::setValue);
        return w;
    }
    case VX_SETUP_SLIDER: {
        AppSetupSlider* w = new AppSetupSlider(parent);
        QObject::connect(w, &QSlider::valueChanged, item, intChanged);
        QObject::connect(item, setInt, w, &QSlider::setValue);
        QObject::connect(item, intRange, w, &AppSetupSlider::setMinMaxVal);
        return w;
    }
    case VX_SETUP_PROGRESS: {
        AppSetupProgressBar* w = new AppSetupProgressBar(parent);
        QObject::connect(w, &QProgressBar::valueChanged, item, intChanged);
        // Unlike a spin box, QProgressBar ignores a value outside its range instead of clamping
        // it, so the range should arrive before the value.
        QObject::connect(item, setInt, w, &QProgressBar::setValue);
        QObject::connect(item, intRange, w, &AppSetupProgressBar::setMinMaxVal);
        return w;
    }
    case VX_SETUP_FRACTION: {
        AppSetupDoubleSpinBox* w = new AppSetupDoubleSpinBox(parent);
        // The box rounds to its number of decimals, and the rounded value is what the item hears:
        // with two decimals, 0.126 comes back as 0.13.
        QObject::connect(w, QOverload<double>::of(&QDoubleSpinBox::valueChanged), item,
                         QOverload<double>::of(&AppSetupItem::valueChanged));
        QObject::connect(item, QOverload<double>::of(&AppSetupItem::setValue), w, &QDoubleSpinBox::setValue);
        QObject::connect(item, QOverload<double, double, double>::of(&AppSetupItem::setMinMaxVal), w,
                         &AppSetupDoubleSpinBox::setMinMaxVal);
        return w;
    }
    default:
        return nullptr;
    }
}

QWidget* checkBox(AppSetupItem* item, QWidget* parent)
{
    QCheckBox* w = new QCheckBox(parent);
    // A leading '^' moves the name from the title column to the box itself: "^Enabled" shows as
    // "Enabled" here, and addToLayout leaves the title blank.
    if (item->objectName().startsWith(QLatin1Char('^')))
        w->setText(item->objectName().mid(1));
    // Sends Qt's check state, 0 for unchecked and 2 for checked, not a bool.
    QObject::connect(w, &QCheckBox::stateChanged, item, &AppSetupItem::stateChanged);
    QObject::connect(item, &AppSetupItem::setChecked, w, &QCheckBox::setChecked);
    return w;
}

// Editors choosing one of the item's entries by its index.
QWidget* choiceEditor(AppSetupItem* item, int type, QWidget* parent)
{
    const auto setInt = QOverload<int>::of(&AppSetupItem::setValue);
    const auto intChanged = QOverload<int>::of(&AppSetupItem::valueChanged);
    if (type == VX_SETUP_LIST) {
        AppSetupComboBox* w = new AppSetupComboBox(parent);
        // The index is -1 when nothing is chosen, so clearing a filled box reports -1 to the item.
        QObject::connect(w, QOverload<int>::of(&QComboBox::currentIndexChanged), item, intChanged);
        QObject::connect(item, setInt, w, &QComboBox::setCurrentIndex);
        QObject::connect(item, &AppSetupItem::clear, w, &QComboBox::clear);
        QObject::connect(item, &AppSetupItem::setItems, w, &AppSetupComboBox::setItems);
        return w;
    }
    // Any type other than VX_SETUP_LIST ends up here; valueWidget passes only the two choice
    // types.
    AppSetupListBox* w = new AppSetupListBox(parent);
    QObject::connect(w, &QListWidget::currentRowChanged, item, intChanged);
    QObject::connect(item, setInt, w, &AppSetupListBox::setCurrentRow);
    QObject::connect(item, &AppSetupItem::clear, w, &QListWidget::clear);
    QObject::connect(item, &AppSetupItem::setItems, w, &AppSetupListBox::setItems);
    return w;
}

// Editors and views of a text.
QWidget* textEditor(AppSetupItem* item, int type, QWidget* parent)
{
    switch (type) {
    case VX_SETUP_TEXT: {
        QLineEdit* w = new QLineEdit(parent);
        // textEdited fires for the user's typing but not for setText, so text sent by the item
        // does not come back to it.
        QObject::connect(w, &QLineEdit::textEdited, item, &AppSetupItem::textEdited);
        QObject::connect(item, &AppSetupItem::setText, w, &QLineEdit::setText);
        return w;
    }
    case VX_SETUP_FILENAME: {
        AppSetupFilename* w = new AppSetupFilename(parent);
        QObject::connect(w, &AppSetupFilename::textEdited, item, &AppSetupItem::textEdited);
        QObject::connect(item, &AppSetupItem::setText, w, &AppSetupFilename::setText);
        return w;
    }
    case VX_SETUP_FONT: {
        AppSetupFontInfo* w = new AppSetupFontInfo(parent);
        QObject::connect(w, &AppSetupFontInfo::textEdited, item, &AppSetupItem::textEdited);
        QObject::connect(item, &AppSetupItem::setText, w, &AppSetupFontInfo::setText);
        return w;
    }
    case VX_SETUP_INPUTSTATE: {
        AppSetupInputState* w = new AppSetupInputState(parent);
        QObject::connect(w, &AppSetupInputState::inputChosen, item, &AppSetupItem::stateChosen);
        QObject::connect(item, &AppSetupItem::setText, w, &AppSetupInputState::setText);
        return w;
    }
    case VX_SETUP_INPUTVALUE: {
        AppSetupInputValue* w = new AppSetupInputValue(parent);
        QObject::connect(w, &AppSetupInputValue::inputChosen, item, &AppSetupItem::valueChosen);
        QObject::connect(item, &AppSetupItem::setText, w, &AppSetupInputValue::setText);
        return w;
    }
    case VX_SETUP_BUTTON: {
        AppSetupButton* w = new AppSetupButton(parent);
        // Press and release are reported separately, so the item can tell how long the button is
        // held. The item's text serves as the button's label.
        QObject::connect(w, &QPushButton::pressed, item, &AppSetupItem::pressed);
        QObject::connect(w, &QPushButton::released, item, &AppSetupItem::released);
        QObject::connect(item, &AppSetupItem::setText, w, &AppSetupButton::setButtonText);
        return w;
    }
    case VX_SETUP_HTML: {
        QLabel* w = new QLabel(parent);
        // The text is always read as markup, unlike the row title, which addToLayout shows as
        // plain text. This view only receives; nothing goes back to the item.
        w->setTextFormat(Qt::RichText);
        QObject::connect(item, &AppSetupItem::setText, w, &QLabel::setText);
        return w;
    }
    default:
        return nullptr;
    }
}

QWidget* scriptEditor(AppSetupItem* item, QWidget* parent)
{
    QWidget* w = new QWidget(parent);
    QVBoxLayout* box = new QVBoxLayout(w);
    AppScriptEditor* editor = new AppScriptEditor(w);
    // A few lines readable however short the Settings area is.
    editor->setMinimumHeight(3 * editor->fontMetrics().lineSpacing() + 2 * editor->frameWidth()
                             + 2 * int(editor->document()->documentMargin()));
    QToolButton* done = new QToolButton(w);
    // A free function has no tr() of its own, so the text is looked up in the item's translation
    // context.
    done->setText(AppSetupItem::tr("Done editing"));
    // There is nothing to commit at first; contentUnstable switches the button on and off from
    // then on.
    done->setEnabled(false);
    box->addWidget(editor, 1);
    box->addWidget(done, 0, Qt::AlignRight);
    QObject::connect(editor, &AppScriptEditor::textEdited, item, &AppSetupItem::textEdited);
    QObject::connect(editor, &AppScriptEditor::contentUnstable, done, &QToolButton::setEnabled);
    // The button takes no focus, so the editor would never lose it:
    // the button itself reports the edit.
    QObject::connect(done, &QToolButton::clicked, editor, &AppScriptEditor::commit);
    // The string form finds the slot by name at run time, so renaming setText breaks this with a
    // warning in the log, not a compile error.
    QObject::connect(item, SIGNAL(setText(QString)), editor, SLOT(setText(QString)));
    return w;
}

QWidget* imageView(AppSetupItem* item, QWidget* parent)
{
    QWidget* w = new QWidget(parent);
    QHBoxLayout* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    QGroupBox* group = new QGroupBox(w);
    QHBoxLayout* inner = new QHBoxLayout(group);
    // Keeps the group box at the size its label asks for, so the frame follows the picture when a
    // new pixmap arrives.
    inner->setSizeConstraint(QLayout::SetFixedSize);
    QLabel* label = new QLabel(group);
    inner->addWidget(label);
    row->addWidget(group, 0);
    // The empty widget takes the spare width and holds the picture at the leading edge.
    row->addWidget(new QWidget(w), 1);
    QObject::connect(item, &AppSetupItem::setPixmap, label, &QLabel::setPixmap);
    return w;
}

} // namespace

// Returns null for VX_SETUP_NONE, silently, and for an unknown type, with a warning, so callers
// must test the result. A new type needs a case here as well as in the builder it is sent to,
// since those return null for types they do not list.
QWidget* AppSetupItemWidgets::valueWidget(AppSetupItem* item, QWidget* parent)
{
    switch (item->type) {
    case VX_SETUP_NONE:
        return nullptr;
    case VX_SETUP_INTEGER:
    case VX_SETUP_COLOR:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
    case VX_SETUP_FRACTION:
        return numberEditor(item, item->type, parent);
    case VX_SETUP_BOOLEAN:
        return checkBox(item, parent);
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        return choiceEditor(item, item->type, parent);
    case VX_SETUP_TEXT:
    case VX_SETUP_FILENAME:
    case VX_SETUP_FONT:
    case VX_SETUP_INPUTSTATE:
    case VX_SETUP_INPUTVALUE:
    case VX_SETUP_BUTTON:
    case VX_SETUP_HTML:
        return textEditor(item, item->type, parent);
    case VX_SETUP_SCRIPT:
        return scriptEditor(item, parent);
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32:
        return imageView(item, parent);
    default:
        qWarning() << "Unhandled data type" << item->type << "for AppSetupItem" << item->objectName();
        return nullptr;
    }
}

void AppSetupItemWidgets::addToLayout(AppSetupItem* item, QGridLayout* layout, int row)
{
    // The grid must already belong to a widget, as it does in setupPanel, for the new widgets to
    // get a parent.
    QWidget* parent = layout->parentWidget();
    const auto unique = Qt::UniqueConnection;
    // First free column for an editor without a title. A link moves it to 1 and a help icon to 2,
    // whether or not there is a link.
    int column = 0;

    if (!(item->flags & VX_FLAG_NOSUBSCRIBE)) {
        AppSourceLinkButton* link = new AppSourceLinkButton(parent);
        link->setIconResource(item->sourceIconResource());
        if (!item->subscribePath.isEmpty())
            link->setToolTip(AppSetupItem::tr("Subscribing to '%1'").arg(item->subscribePath));
        QObject::connect(item, &AppSetupItem::sourceIconResourceChange, link, &AppSourceLinkButton::setIconResource,
                         unique);
        // Made without the unique flag, which Qt supports only for member functions, not lambdas.
        // With item as the context, the connection ends when the item is destroyed.
        QObject::connect(link, &QToolButton::clicked, item, [item] { sourceDialog(item); });
        QObject::connect(item, &AppSetupItem::setVisible, link, &QWidget::setVisible, unique);
        layout->addWidget(link, row, 0);
        column = 1;
    }
    if (!item->help.isEmpty()) {
        AppSetupItemHelp* helpIcon = new AppSetupItemHelp(item->help, parent);
        QObject::connect(item, &AppSetupItem::setVisible, helpIcon, &QWidget::setVisible, unique);
        layout->addWidget(helpIcon, row, 1);
        column = 2;
    }

    const QString name = item->objectName();
    // The name is the plug-in's text: shown as it is, never as markup or links.
    QLabel* title = new QLabel(parent);
    title->setTextFormat(Qt::PlainText);
    title->setOpenExternalLinks(false);
    // A long name takes more lines, not more width than the panel has.
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The label goes into the grid even when its text stays empty, so the editor keeps to column 3
    // in line with the other rows.
    if (!name.startsWith(QLatin1Char('^')) && !(item->flags & VX_FLAG_EMPTYTITLE))
        title->setText(name);

    QWidget* editor = valueWidget(item, parent);
    if (editor)
        editor->setSizePolicy(editorPolicy(item->type));

    // The composite editors have their own setEnabled slot: only their
    // controls follow, so the string form picks the most derived one.
    const auto wireEditor = [item, editor] {
        if (!editor)
            return;
        QObject::connect(item, SIGNAL(setEnabled(bool)), editor, SLOT(setEnabled(bool)), unique);
        QObject::connect(item, &AppSetupItem::setVisible, editor, &QWidget::setVisible, unique);
    };

    if ((item->flags & VX_FLAG_NOTITLE) || name.startsWith(QLatin1Char('~'))) {
        // The title is not put into the grid in this case. Left visible, it would lie over the
        // panel's top left corner. It is also not joined to the item's setVisible, so it stays
        // hidden.
        title->hide();
        if (editor)
            layout->addWidget(editor, row, column, 1, -1);
        wireEditor();
    } else if (item->flags & VX_FLAG_NOVALUE) {
        // The editor exists and stays connected to the item's value, but wireEditor is not called,
        // so the item's setVisible cannot bring it back into view.
        if (editor)
            editor->hide();
        // With no editor in column 3, the title may run on to the last column.
        layout->addWidget(title, row, 2, 1, -1);
        QObject::connect(item, &AppSetupItem::setVisible, title, &QWidget::setVisible, unique);
    } else {
        layout->addWidget(title, row, 2, Qt::AlignRight);
        QObject::connect(item, &AppSetupItem::setVisible, title, &QWidget::setVisible, unique);
        if (editor)
            layout->addWidget(editor, row, 3);
        wireEditor();
    }

    if (editor)
        editor->setSizePolicy(editorPolicy(item->type));
    // Must come after the connections above: a signal the item sends before they exist would not
    // reach the new widgets.
    item->refreshUI();
}

QWidget* AppSetupItemWidgets::setupPanel(AppObject* object, QWidget* parent)
{
    QWidget* panel = new QWidget(parent);
    QGridLayout* grid = new QGridLayout(panel);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(2, 0);
    // The editors' column takes all spare width; link, help and title keep to what they need.
    grid->setColumnStretch(3, 1);
    int row = 0;
    bool stretched = false;
    const QList<AppSetupItem*> shown = object->panelSetupItems();
    for (AppSetupItem* item : shown) {
        addToLayout(item, grid, row);
        // These rows share the spare height equally, each with a stretch of 1.
        if (item->type == VX_SETUP_SCRIPT || item->type == VX_SETUP_LISTBOX) {
            grid->setRowStretch(row, 1);
            stretched = true;
        }
        ++row;
    }
    // With no growing row, an empty widget below the last item takes the spare height, so the rows
    // stay together at the top. Three items fill rows 0 to 2 and the filler goes to row 3; with no
    // items it goes to row 0.
    if (!stretched) {
        grid->addWidget(new QWidget(panel), row, 0, -1, -1);
        grid->setRowStretch(row, 1);
    }
    return panel;
}

// Blocks in exec() until the dialog closes, while events go on being handled. Since dialog and
// item may both be gone afterwards, add nothing after exec() that uses either.
void AppSetupItemWidgets::sourceDialog(AppSetupItem* item)
{
    // Without a host the dialog opens with no parent.
    LayoutHost* host = layoutHost();
    AppSourceDialog* dialog = new AppSourceDialog(item, host ? host->dialogParent() : nullptr);
    // Deletes itself when closed; this item may be gone by then.
    dialog->exec();
}
