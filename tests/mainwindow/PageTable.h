#ifndef PAGETABLE_H
#define PAGETABLE_H

// The window's pages as the window tests visit them, each with the object
// selected while it shows, and the selection of an object by its name.
#include <QCoreApplication>
#include <QScrollArea>
#include <QString>
#include <QVector>
#include <QtTest>

#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

namespace pagetable {

struct Page
{
    const char* row;
    const char* page;
    // The layout object selected; none when empty.
    const char* selected;
};

inline const QVector<Page>& pages()
{
    static const QVector<Page> table = {
        {"System", "systemTab", ""},
        {"Plugins", "pluginsTab", ""},
        {"Output", "outputTab", ""},
        {"Input", "inputTab", ""},
        {"Layout, nothing selected", "layoutTab", ""},
        {"Layout, Logic Box", "layoutTab", "Logic Box [1]"},
        {"Layout, Ticker", "layoutTab", "Ticker [1]"},
        {"Log", "logTab", ""},
    };
    return table;
}

// Selects the layout's object of that name and waits for its setup panel.
inline bool select(MainWindow* window, const QString& name)
{
    Ui_MainWindowClass* ui = window->form();
    AppInstance* inst = nullptr;
    for (AppInstance* candidate : window->instanceTree()->allInstances()) {
        if (candidate->objectName() == name)
            inst = candidate;
    }
    if (!inst)
        return false;
    ui->instanceTreeView->selectionModel()->select(window->instanceTree()->indexFromInstance(inst),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QScrollArea* area = ui->instanceSettingsArea;
    const QString classId = inst->classId;
    const bool shown = QTest::qWaitFor(
        [area, &classId] {
            return area->windowTitle().endsWith(classId) && area->widget()
                   && !area->widget()->findChildren<QWidget*>().isEmpty();
        },
        20000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return shown && ui->instanceName->text() == name;
}

// Shows the page with its object selected, or none.
inline bool show(MainWindow* window, const QString& page, const QString& selected)
{
    Ui_MainWindowClass* ui = window->form();
    QWidget* shown = ui->tabWidget->findChild<QWidget*>(page);
    if (!shown)
        return false;
    ui->tabWidget->setCurrentWidget(shown);
    if (!selected.isEmpty())
        return select(window, selected);
    ui->instanceTreeView->clearSelection();
    return true;
}

} // namespace pagetable

#endif // PAGETABLE_H
