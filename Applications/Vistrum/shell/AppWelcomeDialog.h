#ifndef APPWELCOMEDIALOG_H
#define APPWELCOMEDIALOG_H

#include <QDialog>
#include <QString>

class Ui_AppWelcomeDialog;

// What is new in this version, with the choice not to be welcomed at the
// next start ("dontShowWelcome"). Modal, on top, deletes itself when closed;
// shows itself.
class AppWelcomeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AppWelcomeDialog(QWidget* parent = nullptr);
    ~AppWelcomeDialog() override;

    // The page shown in place of the built-in text when it can be read.
    static QString whatsNewResource;

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void on_dontShowAgainCheckBox_stateChanged(int state);
    void on_okButton_clicked();

private:
    Ui_AppWelcomeDialog* ui;
};

#endif // APPWELCOMEDIALOG_H
