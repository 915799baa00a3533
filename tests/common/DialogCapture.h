#ifndef DIALOGCAPTURE_H
#define DIALOGCAPTURE_H

// Message boxes and file dialogs answered by the test: each request is
// recorded, boxes take the queued answers (Ok once none is left), file
// dialogs return chosenFile.
#include <QList>
#include <QMessageBox>
#include <QString>

#include "AppFileDialog.h"
#include "AppMessageBox.h"

struct DialogCapture
{
    QList<AppMessageBox::Request> boxes;
    QList<QMessageBox::StandardButton> answers;
    QList<AppFileDialog::Request> dialogs;
    QString chosenFile;

    void installDialogSeams()
    {
        boxes.clear();
        answers.clear();
        dialogs.clear();
        chosenFile.clear();
        AppMessageBox::setHandler([this](const AppMessageBox::Request& r) {
            boxes << r;
            return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
        });
        AppFileDialog::setHandler([this](const AppFileDialog::Request& r) {
            dialogs << r;
            return chosenFile;
        });
    }

    static void removeDialogSeams()
    {
        AppMessageBox::setHandler(nullptr);
        AppFileDialog::setHandler(nullptr);
    }
};

#endif // DIALOGCAPTURE_H
