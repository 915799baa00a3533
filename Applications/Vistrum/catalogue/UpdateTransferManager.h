#ifndef UPDATETRANSFERMANAGER_H
#define UPDATETRANSFERMANAGER_H

#include <QNetworkAccessManager>

#include <memory>

class TransferThread;

// The network access of the update path: GET, HEAD and POST over HTTP(S) go
// through UpdateTransferReply (libcurl on a thread of their own, header
// bytes and time bounded); anything else is Qt's own. Every request names
// the bytes its answer's body may have: the calls without that bound are
// not to be had, and one that reaches the manager all the same (through
// the base class) fails at once.
class UpdateTransferManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit UpdateTransferManager(QObject* parent = nullptr);
    ~UpdateTransferManager() override;

    QNetworkReply* get(const QNetworkRequest& request, qint64 maxBytes);
    QNetworkReply* head(const QNetworkRequest& request, qint64 maxBytes);
    QNetworkReply* get(const QNetworkRequest& request) = delete;
    QNetworkReply* head(const QNetworkRequest& request) = delete;
    // Sends data; the answer's body may have at most maxBytes bytes.
    QNetworkReply* post(const QNetworkRequest& request, const QByteArray& data, qint64 maxBytes);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    std::shared_ptr<TransferThread> thread_;
    // The bound of the request being made; -1 outside get(), head() and post().
    qint64 maxBytes_ = -1;
};

#endif // UPDATETRANSFERMANAGER_H
