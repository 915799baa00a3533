#ifndef UPDATETRANSFERREPLY_H
#define UPDATETRANSFERREPLY_H

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <curl/curl.h>

#include <deque>
#include <memory>

#include "UpdateLimits.h"

class TransferThread;

// A GET, HEAD or POST over HTTP(S) run by libcurl on the transfer thread, seen
// as a QNetworkReply. Unlike Qt's own reply it bounds what the server
// sends before the body as well: the header bytes of all its answers
// together (UpdateLimits::Headers). The body may not pass the limit the
// reply is made with, neither as announced nor as it arrives; a transfer
// with nothing arriving for the time-out, or not done by its deadline, is
// ended. Any of these ends the reply with the reason kept as its
// failure(). A reply made without a limit (negative) fails at once. Certificates are checked against the system's
// authorities and those of the request's SSL configuration; redirects are
// followed as the request's policy says, never from https to http.
// What has arrived and is not yet read is kept to Backlog bytes: past
// that the transfer waits for the reader, and the time it waits counts
// neither as time without data nor against the deadline.
class UpdateTransferReply : public QNetworkReply
{
    Q_OBJECT

public:
    // The transfer starts once control is back in the event loop; body is
    // what a POST sends.
    UpdateTransferReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, qint64 maxBytes,
                        std::shared_ptr<TransferThread> thread, QObject* parent,
                        const QByteArray& body = QByteArray());
    ~UpdateTransferReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The bytes the body may have.
    qint64 limit() const { return limit_; }
    // Why a bound ended or refused the reply; empty when none did.
    QString failure() const { return failure_; }
    // Keeps (and logs) the first such reason.
    void setFailure(const QString& reason, const char* verb = "stopped:");

    // At least what a reader that takes the body only once the reply has
    // finished may be sent (a feed), so that such a reader never waits.
    static constexpr qint64 Backlog = qint64(4) << 20;
    static_assert(Backlog >= UpdateLimits::Feed && Backlog >= UpdateLimits::Signature
                      && Backlog >= UpdateLimits::Head && Backlog >= UpdateLimits::VersionReport,
                  "a body read at the end must fit the backlog");

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    struct Job;
    struct Result;

    void start();
    void setOptions(CURL* easy, const QNetworkRequest& req);
    static Result resultOf(CURL* easy, CURLcode code, Job& job);
    void take();
    void headersArrived(int status, const QByteArray& reason, const QList<QPair<QByteArray, QByteArray>>& lines);
    void done(const Result& result);
    void end(NetworkError code, const QString& text);
    void detach();
    void release(qint64 bytes);

    std::shared_ptr<TransferThread> thread_;
    std::shared_ptr<Job> job_;
    quint64 id_ = 0;
    QByteArray body_;
    // Taken from the transfer, not yet read; offset_ into the first.
    std::deque<QByteArray> chunks_;
    qint64 offset_ = 0;
    qint64 held_ = 0;
    qint64 received_ = 0;
    qint64 announced_ = -1;
    qint64 limit_ = -1;
    QString failure_;
};

#endif // UPDATETRANSFERREPLY_H
