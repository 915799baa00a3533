/*
 * Shows an icon named by its resource path; the constructor calls AppLayoutResources::ensure
 * before one can be set.
 */
#include "AppSourceLinkButton.h"

#include <QIcon>

#include "AppLayoutResources.h"

AppSourceLinkButton::AppSourceLinkButton(QWidget* parent)
    : QToolButton(parent)
{
    AppLayoutResources::ensure();
}

void AppSourceLinkButton::setIconResource(QString resource)
{
    setIcon(QIcon(resource));
}
