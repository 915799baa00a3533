/*
 * Sets up a hidden object with two text inputs and one text output for the rules to work on.
 * userInit lets the base class initialise first, then creates the items and registers the inputs
 * as rule sources and the output as the rule target. The initialized signal later runs
 * refreshOutput, which relies on the output item made there. Drawing yields just one transparent
 * pixel.
 */
#include "VX_LogicBox.h"

#include "VX_Qt_QString.h"
#include "VX_Qt_bool.h"

vx_class VX_LogicBox::vx_class_record = VX_CLASS_RECORD("Miscellaneous/Logic", "LogicBox", "Logic Box", -1, -1);

namespace {
const char inputHelp[] =
    "<p>This field is one of the inputs to the Logic Box.</p> <p>Link this item to another item's value, then you "
    "can perform a logic operation using the rules to affect the \"Output\" field.</p>";
const char outputHelp[] =
    "<p>This field is the output the Logic Box.</p> <p>You should \"derive\" this value using the inputs and your "
    "custom rules and then set it as a data source to be used elsewhere in your layout as you require.</p>";
} // namespace

VX_LogicBox::VX_LogicBox()
    : VX_QtCFInstance(nullptr)
{
}

VX_LogicBox::~VX_LogicBox() = default;

const char* VX_LogicBox::userInit()
{
    if (const char* error = VX_QtCFInstance::userInit())
        return error;

    // Sent only after the base userInit has succeeded, since a callback made before initialisation
    // is dropped.
    int hidden = 1;
    callback(vx_cb_sethidden, &hidden);

    // The flags differ by direction: inputs are not published and the output cannot subscribe, so
    // values enter through the inputs and leave through the output.
    input1 = new VX_Qt_QString(this, QStringLiteral("Input 1"), QString(), VX_FLAG_NOSAVE_DATA | VX_FLAG_NOPUBLISH);
    input1->setHelp(QString::fromLatin1(inputHelp));
    input2 = new VX_Qt_QString(this, QStringLiteral("Input 2"), QString(), VX_FLAG_NOSAVE_DATA | VX_FLAG_NOPUBLISH);
    input2->setHelp(QString::fromLatin1(inputHelp));
    output = new VX_Qt_QString(this, QStringLiteral("Output"), QString(), VX_FLAG_NOSAVE_DATA | VX_FLAG_NOSUBSCRIBE);
    output->setHelp(QString::fromLatin1(outputHelp));

    add_cf_source(input1);
    add_cf_source(input2);
    add_cf_target(output);

    // The output follows its inputs at once; the choice is not offered.
    cfOnChange()->setValue(true);
    cfOnChange()->setFlag(VX_FLAG_HIDDEN, true);

    connect(this, &VX_QtCFInstance::initialized, this, &VX_LogicBox::refreshOutput);
    return nullptr;
}

void VX_LogicBox::refreshOutput()
{
    output->setValue(QString());
}

QImage* VX_LogicBox::render_qimage(int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    QImage* image = initImage(1, 1);
    // initImage may give null, which is passed on to the caller unfilled.
    if (image)
        image->fill(Qt::transparent);
    return image;
}
