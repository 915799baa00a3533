/*
 * Builds the widgets that let a user see and change one setup item. addToLayout() lays out a grid
 * row of source button, help icon, title and editor, and valueWidget() makes the editor that suits
 * the item's type. Data runs both ways over signals: the item's signals fill the editor, and the
 * editor's signals call the item's slots. The widgets belong to the panel, so their connections
 * end with them when the panel is rebuilt, while the item lives on.
 */
#include "AppSetupItem.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSizePolicy>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "AppHost.h"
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
#include "LibSetupItem.h"

#include "vx_api5plugin.h"

// The setup item's row in an object's setup panel, its editor and the data
// source dialog it opens.

namespace {

QSizePolicy editorPolicy(int type)
{
    // Scripts and list boxes take spare height in the panel; other editors keep the height of
    // their size hint. All of them stretch in width.
    const bool grows = type == VX_SETUP_SCRIPT || type == VX_SETUP_LISTBOX;
    return QSizePolicy(QSizePolicy::Expanding, grows ? QSizePolicy::MinimumExpanding : QSizePolicy::Fixed,
                       QSizePolicy::DefaultType);
}

} // namespace

// Tells whether a value can be shown by the editor of the given type. The test is whether it
// converts, not whether it has the exact type: for an integer item the text "12" fits and "abc"
// does not.
bool AppSetupItem::fitsType(const QVariant& v, int type)
{
    if (!v.isValid())
        return true; // the editor shows its default
    bool ok = false;
    switch (type) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_COLOR:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        v.toLongLong(&ok);
        return ok;
    case VX_SETUP_BOOLEAN:
        return v.canConvert<bool>();
    case VX_SETUP_FRACTION: {
        const double d = v.toDouble(&ok);
        // Text such as "nan" or "inf" can convert to a double, so the conversion alone does not
        // settle it.
        return ok && std::isfinite(d);
    }
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32:
        // Both image types want a decoded image or pixmap; raw bytes do not fit.
        return v.userType() == QMetaType::QImage || v.userType() == QMetaType::QPixmap;
    default:
        // Images are ruled out by name, so that a picture never counts as text whatever
        // conversions are registered. A type that is neither listed above nor a text type fits no
        // valid value.
        if (LibSetupItem::isTextType(type))
            return v.userType() != QMetaType::QImage && v.userType() != QMetaType::QPixmap
                   && v.canConvert<QString>();
        return false;
    }
}

// Makes the editor as a child of parent and wires it to this item; enabling and visibility are
// left to addToLayout(). Returns null for an item without an editor and for an unknown type, so
// callers must check.
QWidget* AppSetupItem::valueWidget(QWidget* parent)
{
    switch (type) {
    case VX_SETUP_NONE:
        return nullptr;
    case VX_SETUP_INTEGER: {
        AppSetupSpinBox* w = new AppSetupSpinBox(parent);
        // A spin box signals values set by code as well as by the user. A value it had to clamp to
        // its range thus comes back to the item as clamped.
        connect(w, QOverload<int>::of(&QSpinBox::valueChanged), this, QOverload<int>::of(&AppSetupItem::valueChanged));
        connect(this, QOverload<int>::of(&AppSetupItem::setValue), w, &QSpinBox::setValue);
        // The integer editor is the one that follows the item's forwardFocus.
        connect(this, &AppSetupItem::forwardFocus, w, QOverload<>::of(&QWidget::setFocus));
        connect(this, QOverload<int, int, int>::of(&AppSetupItem::setMinMaxVal), w, &AppSetupSpinBox::setMinMaxVal);
        return w;
    }
    case VX_SETUP_BOOLEAN: {
        QCheckBox* w = new QCheckBox(parent);
        // A leading '^' moves the name into the check box: "^Mute" gives a box labelled "Mute",
        // and addToLayout() leaves the title empty for the same prefix.
        if (objectName().startsWith(QLatin1Char('^')))
            w->setText(objectName().mid(1));
        connect(w, &QCheckBox::stateChanged, this, &AppSetupItem::stateChanged);
        connect(this, &AppSetupItem::setChecked, w, &QCheckBox::setChecked);
        return w;
    }
    case VX_SETUP_COLOR: {
        AppSetupColorInfo* w = new AppSetupColorInfo(parent);
        connect(w, &AppSetupColorInfo::valueChanged, this, QOverload<int>::of(&AppSetupItem::valueChanged));
        connect(this, QOverload<int>::of(&AppSetupItem::setValue), w, &AppSetupColorInfo::setValue);
        return w;
    }
    case VX_SETUP_SLIDER: {
        AppSetupSlider* w = new AppSetupSlider(parent);
        connect(w, &QSlider::valueChanged, this, QOverload<int>::of(&AppSetupItem::valueChanged));
        connect(this, QOverload<int>::of(&AppSetupItem::setValue), w, &QSlider::setValue);
        connect(this, QOverload<int, int, int>::of(&AppSetupItem::setMinMaxVal), w, &AppSetupSlider::setMinMaxVal);
        return w;
    }
    case VX_SETUP_PROGRESS: {
        AppSetupProgressBar* w = new AppSetupProgressBar(parent);
        connect(w, &QProgressBar::valueChanged, this, QOverload<int>::of(&AppSetupItem::valueChanged));
        connect(this, QOverload<int>::of(&AppSetupItem::setValue), w, &QProgressBar::setValue);
        connect(this, QOverload<int, int, int>::of(&AppSetupItem::setMinMaxVal), w,
                &AppSetupProgressBar::setMinMaxVal);
        return w;
    }
    case VX_SETUP_LIST: {
        AppSetupComboBox* w = new AppSetupComboBox(parent);
        // Also fires when setItems() or setValue() changes the index, so the item hears of those
        // changes too.
        connect(w, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                QOverload<int>::of(&AppSetupItem::valueChanged));
        connect(this, QOverload<int>::of(&AppSetupItem::setValue), w, &QComboBox::setCurrentIndex);
        connect(this, &AppSetupItem::clear, w, &QComboBox::clear);
        connect(this, &AppSetupItem::setItems, w, &AppSetupComboBox::setItems);
        return w;
    }
    case VX_SETUP_FRACTION: {
        AppSetupDoubleSpinBox* w = new AppSetupDoubleSpinBox(parent);
        connect(w, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                QOverload<double>::of(&AppSetupItem::valueChanged));
        // The box rounds to its current decimals, which setMinMaxVal() chooses to suit the numbers
        // it gets.
        connect(this, QOverload<double>::of(&AppSetupItem::setValue), w, &QDoubleSpinBox::setValue);
        connect(this, QOverload<double, double, double>::of(&AppSetupItem::setMinMaxVal), w,
                &AppSetupDoubleSpinBox::setMinMaxVal);
        return w;
    }
    case VX_SETUP_TEXT: {
        QLineEdit* w = new QLineEdit(parent);
        // textEdited comes from typing only, so a text set by the item does not return as an edit.
        connect(w, &QLineEdit::textEdited, this, &AppSetupItem::textEdited);
        connect(this, &AppSetupItem::setText, w, &QLineEdit::setText);
        return w;
    }
    case VX_SETUP_SCRIPT: {
        // The editor and its button share a container, which is what is returned, so hiding or
        // disabling it covers both.
        QWidget* w = new QWidget(parent);
        QVBoxLayout* box = new QVBoxLayout(w);
        AppScriptEditor* editor = new AppScriptEditor(w);
        QToolButton* done = new QToolButton(w);
        done->setText(tr("Done editing"));
        done->setEnabled(false);
        box->addWidget(editor, 1);
        box->addWidget(done, 0, Qt::AlignRight);
        connect(editor, &AppScriptEditor::textEdited, this, &AppSetupItem::textEdited);
        // The signal's bool is the button's enabled state: it can be clicked only while the editor
        // reports unfinished text.
        connect(editor, &AppScriptEditor::contentUnstable, done, &QToolButton::setEnabled);
        // The button takes no focus, so the editor would never lose it:
        // the button itself reports the edit.
        connect(done, &QToolButton::clicked, editor, &AppScriptEditor::commit);
        // setText is a private slot of the editor, so a member pointer to it would not compile
        // here. The string form finds it at run time, where a changed signature shows up as a
        // warning and not as a build error.
        connect(this, SIGNAL(setText(QString)), editor, SLOT(setText(QString)));
        return w;
    }
    case VX_SETUP_FILENAME: {
        AppSetupFilename* w = new AppSetupFilename(parent);
        connect(w, &AppSetupFilename::textEdited, this, &AppSetupItem::textEdited);
        connect(this, &AppSetupItem::setText, w, &AppSetupFilename::setText);
        return w;
    }
    case VX_SETUP_FONT: {
        AppSetupFontInfo* w = new AppSetupFontInfo(parent);
        connect(w, &AppSetupFontInfo::textEdited, this, &AppSetupItem::textEdited);
        connect(this, &AppSetupItem::setText, w, &AppSetupFontInfo::setText);
        return w;
    }
    case VX_SETUP_INPUTSTATE: {
        AppSetupInputState* w = new AppSetupInputState(parent);
        // The state and value editors send the same signal; what differs is the item's slot that
        // receives it.
        connect(w, &AppSetupInputState::inputChosen, this, &AppSetupItem::stateChosen);
        connect(this, &AppSetupItem::setText, w, &AppSetupInputState::setText);
        return w;
    }
    case VX_SETUP_INPUTVALUE: {
        AppSetupInputValue* w = new AppSetupInputValue(parent);
        connect(w, &AppSetupInputValue::inputChosen, this, &AppSetupItem::valueChosen);
        connect(this, &AppSetupItem::setText, w, &AppSetupInputValue::setText);
        return w;
    }
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32: {
        QWidget* w = new QWidget(parent);
        QHBoxLayout* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        QGroupBox* group = new QGroupBox(w);
        QHBoxLayout* inner = new QHBoxLayout(group);
        // Keeps the frame exactly as large as the picture and lets it follow when another pixmap
        // arrives. The empty widget added below takes the remaining width, so the frame stays at
        // its size beside it.
        inner->setSizeConstraint(QLayout::SetFixedSize);
        QLabel* label = new QLabel(group);
        inner->addWidget(label);
        row->addWidget(group, 0);
        row->addWidget(new QWidget(w), 1);
        // Pictures are display only: nothing is wired back to the item.
        connect(this, &AppSetupItem::setPixmap, label, &QLabel::setPixmap);
        return w;
    }
    case VX_SETUP_LISTBOX: {
        AppSetupListBox* w = new AppSetupListBox(parent);
        // Like the combo box, this also reports rows set by code, and -1 when no row is current.
        connect(w, &QListWidget::currentRowChanged, this, QOverload<int>::of(&AppSetupItem::valueChanged));
        connect(this, QOverload<int>::of(&AppSetupItem::setValue), w, &AppSetupListBox::setCurrentRow);
        connect(this, &AppSetupItem::clear, w, &QListWidget::clear);
        connect(this, &AppSetupItem::setItems, w, &AppSetupListBox::setItems);
        return w;
    }
    case VX_SETUP_BUTTON: {
        AppSetupButton* w = new AppSetupButton(parent);
        // Press and release are wired apart, so the item can tell how long the button is held.
        connect(w, &QPushButton::pressed, this, &AppSetupItem::pressed);
        connect(w, &QPushButton::released, this, &AppSetupItem::released);
        connect(this, &AppSetupItem::setText, w, &AppSetupButton::setButtonText);
        return w;
    }
    case VX_SETUP_HTML: {
        QLabel* w = new QLabel(parent);
        // Set outright, as a label otherwise guesses from the text whether it is markup.
        w->setTextFormat(Qt::RichText);
        connect(this, &AppSetupItem::setText, w, &QLabel::setText);
        return w;
    }
    default:
        // The row is still built, with its title but without an editor.
        qWarning() << "Unhandled data type" << type << "for AppSetupItem" << objectName();
        return nullptr;
    }
}

// Fills one grid row: column 0 for the source button, 1 for the help icon, 2 for the title and 3
// for the editor. The layout must already be installed on a widget, which becomes the parent of
// all that is made here.
void AppSetupItem::addToLayout(QGridLayout* layout, int row)
{
    QWidget* parent = layout->parentWidget();
    const auto unique = Qt::UniqueConnection;
    // The first free column, used when no title is shown: 0 with neither button nor icon, 1 with
    // the button alone, 2 once there is a help icon.
    int column = 0;

    if (!(flags & VX_FLAG_NOSUBSCRIBE)) {
        AppSourceLinkButton* link = new AppSourceLinkButton(parent);
        // Set once for the present state; the signal connected below carries later changes.
        link->setIconResource(sourceIconResource());
        if (!subscribePath.isEmpty())
            link->setToolTip(tr("Subscribing to '%1'").arg(subscribePath));
        connect(this, &AppSetupItem::sourceIconResourceChange, link, &AppSourceLinkButton::setIconResource, unique);
        connect(link, &QToolButton::clicked, this, &AppSetupItem::sourceDialog, unique);
        connect(this, &AppSetupItem::setVisible, link, &QWidget::setVisible, unique);
        layout->addWidget(link, row, 0);
        column = 1;
    }
    if (!help.isEmpty()) {
        AppSetupItemHelp* helpIcon = new AppSetupItemHelp(help, parent);
        connect(this, &AppSetupItem::setVisible, helpIcon, &QWidget::setVisible, unique);
        layout->addWidget(helpIcon, row, 1);
        column = 2;
    }

    const QString name = objectName();
    // The name is the plug-in's text: shown as it is, never as markup or links.
    QLabel* title = new QLabel(parent);
    title->setTextFormat(Qt::PlainText);
    title->setOpenExternalLinks(false);
    // A long name takes more lines, not more width than the panel has.
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The label is left empty but still goes into the grid where a title is due, so the editor
    // stays in column 3, in line with the other rows.
    if (!name.startsWith(QLatin1Char('^')) && !(flags & VX_FLAG_EMPTYTITLE))
        title->setText(name);

    QWidget* editor = valueWidget(parent);
    if (editor)
        editor->setSizePolicy(editorPolicy(type));

    // The composite editors have their own setEnabled slot: only their
    // controls follow, so the string form picks the most derived one.
    const auto wireEditor = [this, editor, unique] {
        if (!editor)
            return;
        connect(this, SIGNAL(setEnabled(bool)), editor, SLOT(setEnabled(bool)), unique);
        connect(this, &AppSetupItem::setVisible, editor, &QWidget::setVisible, unique);
    };

    // Tested before the flag for no value, so an item with both shows its editor and no title. The
    // title stays out of the grid and gets no setVisible connection, which keeps it hidden, and
    // the editor spans from the first free column to the last.
    if ((flags & VX_FLAG_NOTITLE) || name.startsWith(QLatin1Char('~'))) {
        title->hide();
        if (editor)
            layout->addWidget(editor, row, column, 1, -1);
        wireEditor();
    } else if (flags & VX_FLAG_NOVALUE) {
        // The editor stays a hidden child of the panel, outside the grid and without the enabling
        // and visibility connections, and the title takes the width from column 2 on.
        if (editor)
            editor->hide();
        layout->addWidget(title, row, 2, 1, -1);
        connect(this, &AppSetupItem::setVisible, title, &QWidget::setVisible, unique);
    } else {
        layout->addWidget(title, row, 2, Qt::AlignRight);
        connect(this, &AppSetupItem::setVisible, title, &QWidget::setVisible, unique);
        if (editor)
            layout->addWidget(editor, row, 3);
        wireEditor();
    }

    if (editor)
        editor->setSizePolicy(editorPolicy(type));
    // Comes last, because the item's signals reach the new widgets only once the connections above
    // exist.
    refreshUI();
}

void AppSetupItem::sourceDialog()
{
    // Without a host the dialog simply has no parent window.
    AppHost* host = appHost();
    AppSourceDialog* dialog = new AppSourceDialog(this, host ? host->dialogParent() : nullptr);
    // Deletes itself when closed; this item may be gone by then.
    dialog->exec();
}
