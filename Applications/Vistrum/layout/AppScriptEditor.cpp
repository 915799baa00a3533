/*
 * Reports the text as unstable on every change and as stable again once it is set or committed;
 * losing focus commits.
 */
#include "AppScriptEditor.h"

AppScriptEditor::AppScriptEditor(QWidget* parent)
    : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, &AppScriptEditor::editingInProgress);
}

void AppScriptEditor::editingInProgress()
{
    emit contentUnstable(true);
    emit contentStable(false);
}

void AppScriptEditor::setText(QString s)
{
    setPlainText(s);
    // Must follow setPlainText(), whose textChanged reports the text as unstable.
    emit contentStable(true);
    emit contentUnstable(false);
}

void AppScriptEditor::commit()
{
    emit contentStable(true);
    emit contentUnstable(false);
    emit textEdited(toPlainText());
}

void AppScriptEditor::focusOutEvent(QFocusEvent* event)
{
    commit();
    QPlainTextEdit::focusOutEvent(event);
}
