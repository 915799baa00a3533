#ifndef APPSENDVERSIONINFO_H
#define APPSENDVERSIONINFO_H

#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// The maker's version database endpoint of this build.
QUrl AppVersionReportEndpoint();

// Sends one component version to the version database as a POST over
// HTTPS and waits (processing events) for the answer. Empty when the
// database answered exactly "OK"; else what went wrong or what it said.
// The password only goes into the salted pass value of the request body.
// Through an UpdateTransferManager the answer is bounded as every other
// one on the update path (UpdateLimits::VersionReport).
QString AppSendVersionInfo(QNetworkAccessManager& manager, const QString& user, const QString& password,
                           const QString& id, const QString& arch, int r, int apiMajor, int apiMinor,
                           const QString& url, const QString& sha1,
                           const QUrl& endpoint = AppVersionReportEndpoint());

#endif // APPSENDVERSIONINFO_H
