/*
 * Edits a path as text or through a file dialog, and shows existing files relative to the layout's
 * folder. Typing and a choice in the dialog both leave by textEdited(), while setText() only fills
 * the field.
 */
#include "AppSetupFilename.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "AppFileDialog.h"
#include "LayoutHost.h"

AppSetupFilename::AppSetupFilename(QWidget* parent)
    : QWidget(parent)
    , lineEdit(new QLineEdit(this))
    , browseButton(new QToolButton(this))
{
    browseButton->setText(QStringLiteral("..."));
    QHBoxLayout* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(lineEdit, 1);
    box->addWidget(browseButton);
    connect(browseButton, &QToolButton::clicked, this, &AppSetupFilename::selectFile);
    connect(lineEdit, &QLineEdit::textEdited, this, &AppSetupFilename::textEdited);
}

void AppSetupFilename::setEnabled(bool b)
{
    lineEdit->setEnabled(b);
    browseButton->setEnabled(b);
}

void AppSetupFilename::setText(QString path)
{
    LayoutHost* host = layoutHost();
    // With a layout in /a/layouts, an existing /a/pics/x.png shows as ../pics/x.png. An empty or
    // nonexistent path, or one set without a host, is shown as given.
    if (host && !path.isEmpty() && QFileInfo::exists(path))
        lineEdit->setText(QDir(host->layoutFolder()).relativeFilePath(path));
    else
        lineEdit->setText(path);
}

void AppSetupFilename::selectFile()
{
    LayoutHost* host = layoutHost();
    if (!host)
        return;
    const QString layoutFolder = host->layoutFolder();
    QDir start(layoutFolder);
    const QString typed = lineEdit->text();
    // The dialog starts in the typed folder if there is one, else in the layout's folder.
    if (!typed.isEmpty() && QFileInfo(start, typed).isDir())
        start.cd(typed);
    // The panel may be rebuilt while the dialog runs.
    QPointer<AppSetupFilename> self(this);
    const QString chosen =
        AppFileDialog::getOpenFileName(host->dialogParent(), tr("Select file"), start.absolutePath(), QString());
    if (!self || chosen.isNull() || chosen.isEmpty())
        return;
    lineEdit->setText(QDir(layoutFolder).relativeFilePath(chosen));
    // Setting a line edit's text by code sends no textEdited, so the choice is reported here.
    emit textEdited(lineEdit->text());
}
