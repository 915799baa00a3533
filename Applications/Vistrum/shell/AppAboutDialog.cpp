/*
 * Builds the whole About box in its constructor: an icon beside a rich text with the values from
 * BuildInfo, and an OK button below. The box shows itself as the last step, so creating it is all
 * a caller does. OK only hides it, since it is not set to delete itself on closing.
 */
#include "AppAboutDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "BuildInfo.h"

AppAboutDialog::AppAboutDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    auto* vertical = new QVBoxLayout(this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Made without a parent: addLayout() below puts it into the outer layout, which then owns it.
    auto* horizontal = new QHBoxLayout();

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(QPixmap(QStringLiteral(":/vistrum/images/vistrum128.png")));

    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("textLabel"));
    text->setTextFormat(Qt::RichText);
    text->setOpenExternalLinks(true);
    // The build line is long: on a small screen it wraps rather than
    // pushing the OK button off the screen.
    text->setWordWrap(true);
    // The first arg() fills %1 to %3 together; each later one fills the lowest number left, so the
    // revision must come before the changeset.
    text->setText(tr("Vistrum version %1 (%2, Qt %3) changeset %4:%5<br>"
                     "Made by <a href=\"http://www.quellmark.invalid/\">Quellmark</a><br>"
                     "For assistance, please visit the "
                     "<a href=\"http://www.quellmark.invalid/forum/\">Vistrum support forum</a>.")
                      .arg(BuildInfo::appVersion(), BuildInfo::arch(), BuildInfo::qtBuildVersion())
                      .arg(BuildInfo::revision())
                      .arg(BuildInfo::changeset()));

    horizontal->addWidget(icon);
    horizontal->addWidget(text);
    vertical->addLayout(horizontal);
    vertical->addWidget(buttons);

    setModal(false);
    show();
}

AppAboutDialog::~AppAboutDialog() = default;
