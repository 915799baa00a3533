#ifndef APPDOWNLOADUPDATEDIALOG_H
#define APPDOWNLOADUPDATEDIALOG_H

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class NoFollowSaveFile;
class QNetworkReply;
class Ui_AppDownloadUpdateDialog;

// Offers the program's announced new version: downloads the package and
// its signature, checks the signature, stores the package in the data
// folder's "downloads", unpacks a zip there and starts the checked
// executable. Every failure is told in the status line and the log, and
// the dialog stays open to show it.
class AppDownloadUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AppDownloadUpdateDialog(QWidget* parent);
    ~AppDownloadUpdateDialog() override;

public slots:
    void downloadComplete();
    void downloadProgress(qint64 received, qint64 total);

private slots:
    void on_downloadButton_clicked();
    void on_pushButton_clicked();
    void signatureComplete();
    // Moves what the package's reply received into its file.
    void store();

private:
    struct Stored;

    QNetworkReply* get(const QUrl& url, qint64 maxBytes);
    void fail(const QString& status);
    // Checks, names and unpacks the package off the GUI thread, then
    // starts it.
    void install(const QByteArray& signature);
    // Checked and stored: a zip is unpacked next, which the status says.
    void checked();
    void installed();
    // On the worker: the signature's check, and unpacking the archive.
    static void checkAndStore(Stored& s);
    static void unpack(Stored& s);
    void startChecked(const QString& path);

    QNetworkReply* reply;
    Ui_AppDownloadUpdateDialog* ui;
    QUrl packageUrl;
    QString packageName;
    QString packageVersion;
    std::shared_ptr<NoFollowSaveFile> download;
    qint64 downloaded = 0;
    bool writeFailed = false;
    // Set while the worker has the package.
    std::shared_ptr<Stored> stored;
};

#endif // APPDOWNLOADUPDATEDIALOG_H
