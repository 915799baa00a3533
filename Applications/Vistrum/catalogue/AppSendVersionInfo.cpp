#include "AppSendVersionInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QRandomGenerator>

#include "BuildInfo.h"
#include "UpdateLimits.h"
#include "UpdateTransferManager.h"

namespace {

QByteArray formValue(const QString& value)
{
    return QUrl::toPercentEncoding(value);
}

// The program's own manager sends the report through its bounded transfer;
// another manager sends it its own way.
QNetworkReply* sendReport(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body)
{
    if (auto* transfer = qobject_cast<UpdateTransferManager*>(&manager))
        return transfer->post(request, body, UpdateLimits::VersionReport);
    return manager.post(request, body);
}

} // namespace

QUrl AppVersionReportEndpoint()
{
    return QUrl(BuildInfo::versionReportUrl());
}

QString AppSendVersionInfo(QNetworkAccessManager& manager, const QString& user, const QString& password,
                           const QString& id, const QString& arch, int r, int apiMajor, int apiMinor,
                           const QString& url, const QString& sha1, const QUrl& endpoint)
{
    if (endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty()) {
        qWarning() << "Version report not sent: the version database address is not https:"
                   << endpoint.toString();
        return QCoreApplication::translate("QObject", "Not sent: the version database address is not https");
    }

    QProgressDialog progress(QCoreApplication::translate("QObject", "Updating database"),
                             QCoreApplication::translate("QObject", "Cancel"), 0, 0);

    // The salt comes from the system's generator: the program's own random
    // sequence is neither reseeded nor used.
    QByteArray saltBytes(16, '\0');
    for (int i = 0; i < saltBytes.size(); ++i)
        saltBytes[i] = char(QRandomGenerator::system()->bounded(256));
    const QByteArray salt = saltBytes.toHex();
    const QByteArray inner = QCryptographicHash::hash(password.toLatin1(), QCryptographicHash::Md5).toHex();
    const QByteArray pass = QCryptographicHash::hash(salt + inner, QCryptographicHash::Md5).toHex();

    QByteArray body;
    body += "user=" + formValue(user);
    body += "&salt=" + salt;
    body += "&pass=" + pass;
    body += "&id=" + formValue(id);
    body += "&arch=" + formValue(arch);
    body += "&r=" + QByteArray::number(r);
    body += "&api=" + formValue(QStringLiteral("%1.%2").arg(apiMajor).arg(apiMinor));
    body += "&url=" + formValue(url);
    body += "&sha1=" + formValue(sha1);

    QNetworkRequest request(endpoint);
    // Never carried on over plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));

    QObject::connect(&manager, &QNetworkAccessManager::finished, &progress, &QProgressDialog::accept);
    QNetworkReply* reply = sendReport(manager, request, body);
    progress.setMinimumDuration(1000);

    // Waits for this reply (another one of the manager may close the dialog
    // first) or the user's cancel; other work of the program goes on.
    QEventLoop wait;
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    QObject::connect(&progress, &QProgressDialog::canceled, &wait, &QEventLoop::quit);
    if (reply->isRunning())
        wait.exec();

    const bool cancelled = reply->isRunning();
    QByteArray answer;
    if (cancelled) {
        // The request runs on; its answer is not read.
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    } else {
        answer = reply->readAll();
        reply->deleteLater();
    }
    if (answer == "OK")
        return QString();

    QString result = QString::fromLatin1(answer);
    if (answer.isEmpty()) {
        // An empty answer must not read as success.
        if (cancelled)
            result = QCoreApplication::translate("QObject", "Cancelled");
        else if (reply->error() != QNetworkReply::NoError)
            result = reply->errorString();
        else
            result = QCoreApplication::translate("QObject", "No answer from the version database");
    }
    qCritical() << "Failed to update version database:";
    qCritical() << endpoint.toString();
    return result;
}
