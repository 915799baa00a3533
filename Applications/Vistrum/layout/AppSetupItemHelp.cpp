/*
 * Draws a 16-pixel icon that is greyed until the mouse is over it and pops up its help text on a
 * left click.
 */
#include "AppSetupItemHelp.h"

#include <QMouseEvent>
#include <QToolTip>

#include "AppLayoutResources.h"

AppSetupItemHelp::AppSetupItemHelp(QString help, QWidget* parent)
    : QLabel(parent)
    , helpText(help)
{
    // Must precede the icon, whose path lies in the Qt resources.
    AppLayoutResources::ensure();
    icon = QIcon(QStringLiteral(":/vistrum/images/information.png"));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Shown in a tool tip only, which opens no links.
    setToolTip(helpText);
    setFixedWidth(16);
    showIcon(QIcon::Disabled);
}

void AppSetupItemHelp::showIcon(QIcon::Mode mode)
{
    setPixmap(icon.pixmap(16, 16, mode));
}

void AppSetupItemHelp::mousePressEvent(QMouseEvent* event)
{
    // Shows the text without the usual tool tip delay.
    if (event->button() == Qt::LeftButton)
        QToolTip::showText(event->globalPos(), helpText, this);
}

void AppSetupItemHelp::enterEvent(QEvent*)
{
    showIcon(QIcon::Active);
}

void AppSetupItemHelp::leaveEvent(QEvent*)
{
    showIcon(QIcon::Disabled);
}
