#ifndef SEALWRIGHTWINDOW_H
#define SEALWRIGHTWINDOW_H

#include <QMainWindow>
#include <QString>

class QAbstractButton;
class QCloseEvent;
class Ui_SealwrightWindow;

// The signing tool's window: verifies or signs one plug-in file. The key
// file and URL are kept between runs and used for nothing else, since the
// signature area holds an unkeyed digest.
class SealwrightWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SealwrightWindow(QWidget* parent = nullptr);
    ~SealwrightWindow() override;

    QString setDllFileName(const QString& fileName);
    void setPrivateKeyFileName(const QString& fileName);
    void setPublicKeyURL(const QString& url);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_buttonBox_rejected();
    void on_buttonBox_accepted();
    void on_generateKeysButton_clicked();
    void on_selectDLLButton_clicked();
    void on_selectPrivateKeyFileButton_clicked();

private:
    void readSignature();
    void writeSignature();
    void showStatus(const QString& text);
    void clearStatus();

    Ui_SealwrightWindow* ui;
};

#endif // SEALWRIGHTWINDOW_H
