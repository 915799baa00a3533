#ifndef REPLYGUARD_H
#define REPLYGUARD_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;
class QTimer;

// Bounds one reply on the update path: the size its Content-Length
// announces and the bytes as they arrive may not pass the limit, and a
// transfer that brings no byte for the time-out is ended. Past either the
// reply is aborted, the reason logged and kept for the reply's handler.
class ReplyGuard : public QObject
{
    Q_OBJECT

public:
    // Watches the reply until it finishes; the guard is its child.
    static void watch(QNetworkReply* reply, qint64 maxBytes);
    // Why the guard ended the reply; empty when it did not.
    static QString failure(const QNetworkReply* reply);
    // What went wrong as told to the user: the guard's reason, else the
    // reply's own error text.
    static QString errorText(const QNetworkReply* reply);
    // The body of a finished reply, checked once more against the limit
    // by the bytes received; false (logged, and kept as the failure) when
    // there are more.
    static bool readBody(QNetworkReply* reply, QByteArray* body);

    // The time without a byte that ends a transfer (30 s).
    static int transferTimeoutMs();
    // Test seam: another time-out; 0 restores the default.
    static void setTransferTimeoutForTests(int ms);

private:
    ReplyGuard(QNetworkReply* reply, qint64 maxBytes);
    void stop(const QString& reason);
    void checkAnnounced();
    void progress(qint64 received, qint64 total);
    void alive();

    QNetworkReply* reply_;
    qint64 maxBytes_;
    QTimer* idle_;
};

#endif // REPLYGUARD_H
