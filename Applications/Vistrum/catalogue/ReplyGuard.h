#ifndef REPLYGUARD_H
#define REPLYGUARD_H

#include <QByteArray>
#include <QString>

class QIODevice;
class QNetworkReply;

// The bounds of one reply on the update path: the bytes its body may
// have, the time without data and the time in all it may take. The
// transfer (UpdateTransferReply) ends a reply past any of them and hands
// the reason here, where it is logged and kept for the reply's handler.
class ReplyGuard
{
public:
    // Sets the reply's limit; called before control returns to the event
    // loop, as the transfer starts from there.
    static void watch(QNetworkReply* reply, qint64 maxBytes);
    // The limit watch() set; -1 for none.
    static qint64 limit(const QNetworkReply* reply);
    // Records (and logs) why the transfer ended the reply.
    static void stopped(QNetworkReply* reply, const QString& reason);
    // Why the guard ended the reply; empty when it did not.
    static QString failure(const QNetworkReply* reply);
    // What went wrong as told to the user: the guard's reason, else the
    // reply's own error text.
    static QString errorText(const QNetworkReply* reply);
    // The body of a finished reply, checked once more against the limit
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
