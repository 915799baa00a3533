/*
 * Runs a modal dialog that collects raw inputs while it is open and hands back the one picked.
 * While exec() runs, the model's rawInput signal feeds the list, and done() stores the current
 * entry before the dialog is hidden. exec() then copies that entry into the public fields, from
 * which choose() builds its result. A chooser set beforehand replaces all of this.
 */
#include "AppRawInputDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "AppRawInput.h"

namespace {

std::function<AppRawInputDialog::Choice()>& chooser()
{
    // Created on first use, so the order in which static objects are initialised does not matter.
    static std::function<AppRawInputDialog::Choice()> c;
    return c;
}

} // namespace

AppRawInputDialog::AppRawInputDialog(bool, QWidget* parent, Qt::WindowFlags f)
    : QDialog(parent, f)
    , list(new QListWidget(this))
{
}

AppRawInputDialog::~AppRawInputDialog() = default;

AppRawInputDialog::Choice AppRawInputDialog::choose()
{
    if (chooser())
        return chooser()();
    AppRawInputDialog dialog(true, nullptr, Qt::WindowFlags());
    Choice choice;
    choice.accepted = dialog.exec() == QDialog::Accepted;
    choice.text = dialog.text;
    choice.control = dialog.control;
    choice.flags = dialog.flags;
    return choice;
}

void AppRawInputDialog::setChooser(std::function<Choice()> c)
{
    chooser() = std::move(c);
}

int AppRawInputDialog::exec()
{
    // The widgets and layout are made once; a second exec() on the same dialog reuses them.
    if (!built) {
        built = true;
        auto* label = new QLabel(tr("Press a button or move an axis on a monitored device,\n"
                                    "then select the desired event from the list."),
                                 this);
        label->setAlignment(Qt::AlignHCenter);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(list);
        layout->addWidget(buttons);
    }
    QMetaObject::Connection connection;
    if (AppRawInput* model = AppRawInput::instance())
        connection = connect(model, &AppRawInput::rawInput, this, &AppRawInputDialog::rawInput);

    // done() sets this during QDialog::exec(), so the value read afterwards belongs to this run.
    hadEntry = false;
    const int result = QDialog::exec();
    disconnect(connection);

    // An entry is taken over after Cancel too, which is why callers must check the result first.
    if (hadEntry) {
        text = chosenText;
        control = chosenControl;
        flags = chosenFlags;
    } else if (result == QDialog::Accepted) {
        // Never a description without its control.
        text.clear();
        control.clear();
        flags = 0;
    }
    return result;
}

void AppRawInputDialog::done(int result)
{
    if (QListWidgetItem* item = list->currentItem()) {
        hadEntry = true;
        chosenText = item->text();
        chosenControl = item->toolTip();
        chosenFlags = item->data(Qt::UserRole).toInt();
    } else {
        hadEntry = false;
    }
    QDialog::done(result);
}

void AppRawInputDialog::rawInput(QByteArray devid, QString control_, int item, int val, int flags_)
{
    AppRawInput* model = AppRawInput::instance();
    if (!model)
        return;
    const QString description = model->describeInput(devid, control_, item, val, flags_);
    // Repeats of one description are dropped, so a held axis does not flood the list.
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == description)
            return;
    }
    // Passing the list to the constructor appends the entry and makes the list its owner.
    auto* entry = new QListWidgetItem(description, list);
    entry->setToolTip(control_);
    entry->setData(Qt::UserRole, flags_);
}
