#ifndef REPLYGUARD_H
#define REPLYGUARD_H

#include <QByteArray>
#include <QString>

class QIODevice;
class QNetworkReply;
class QObject;

// The bounds of the replies on the update path, and reading them: the
// time without data and the time in all a transfer may take; the bytes
// its body may have are given with each request (UpdateTransferManager).
// The transfer (UpdateTransferReply) ends a reply past any of them and
// keeps the reason for the reply's handler.
class ReplyGuard
{
public:
    enum LoggedUrl { RequestedUrl, ReachedUrl };
    // The reply that finished, handed to deleteLater; null for none or for
    // a network error, which is logged with the requested or the reached
    // address.
    static QNetworkReply* finished(QObject* sender, LoggedUrl logged);
    // Why a bound ended the reply; empty when none did.
    static QString failure(const QNetworkReply* reply);
    // What went wrong as told to the user: the guard's reason, else the
    // reply's own error text.
    static QString errorText(const QNetworkReply* reply);
    // The body of a finished reply, checked once more against its limit
    // by the bytes received; false (logged, and kept as the failure) when
    // there are more.
    static bool readBody(QNetworkReply* reply, QByteArray* body);
    // Moves the body bytes the reply holds so far into out, adding their
    // number to *written; false when out took fewer.
    static bool readInto(QNetworkReply* reply, QIODevice* out, qint64* written);

    // The time without a byte that ends a transfer (30 s).
    static int transferTimeoutMs();
    // Test seam: another time-out; 0 restores the default.
    static void setTransferTimeoutForTests(int ms);
    // The time a transfer of at most maxBytes (-1: no limit) may take in all.
    static qint64 transferDeadlineMs(qint64 maxBytes);
    // Test seam: another deadline for every transfer; 0 restores the default.
    static void setTransferDeadlineForTests(int ms);
};

#endif // REPLYGUARD_H
