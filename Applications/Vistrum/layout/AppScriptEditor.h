#ifndef APPSCRIPTEDITOR_H
#define APPSCRIPTEDITOR_H

#include <QPlainTextEdit>

// Editor of script setup items: the text reaches the item when the editor
// loses the focus or the user is done editing, not at every keystroke.
class AppScriptEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit AppScriptEditor(QWidget* parent = nullptr);

signals:
    void textEdited(QString);
    void contentStable(bool);
    void contentUnstable(bool);

public slots:
    // Reports the text as edited ("Done editing", and on focus loss).
    void commit();

private slots:
    // From the item: shows the text; never reported back as an edit.
    void setText(QString s);
    void editingInProgress();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

#endif // APPSCRIPTEDITOR_H
