#ifndef APPRAWINPUTDIALOG_H
#define APPRAWINPUTDIALOG_H

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>

class QListWidget;

// The modal capture dialog: lists the inputs that arrive while it is open,
// one entry per description, and returns the one the user picks.
class AppRawInputDialog : public QDialog
{
    Q_OBJECT

public:
    // What a caller gets: act on it only when accepted. An accepted choice
    // without an entry has empty text and control and flags 0.
    struct Choice
    {
        bool accepted = false;
        QString text;
        QString control;
        int flags = 0;
    };

    // The first argument has no effect.
    AppRawInputDialog(bool, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AppRawInputDialog() override;

    // Where callers (input editors, the input panel) open the dialog: runs
    // one on the stack and returns its choice, or asks the test chooser.
    static Choice choose();
    // Test seam: the chooser used instead of the dialog; empty = the dialog.
    static void setChooser(std::function<Choice()> chooser);

    QListWidget* list;
    QString text;
    QString control;
    int flags = 0;

public slots:
    int exec() override;
    void rawInput(QByteArray devid, QString control, int item, int val, int flags);

protected:
    // The entry current when the user ends the dialog; hiding it may move
    // the list's current row.
    void done(int result) override;

private:
    bool built = false;
    bool hadEntry = false;
    QString chosenText;
    QString chosenControl;
    int chosenFlags = 0;
};

#endif // APPRAWINPUTDIALOG_H
