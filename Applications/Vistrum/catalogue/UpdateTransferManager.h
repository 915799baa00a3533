#ifndef UPDATETRANSFERMANAGER_H
#define UPDATETRANSFERMANAGER_H

#include <QNetworkAccessManager>

#include <memory>

class TransferThread;

// The network access of the update path: GET and HEAD over HTTP(S) go
// through UpdateTransferReply (libcurl on a thread of their own, header
// bytes and time bounded); anything else is Qt's own. Every GET and HEAD
// names the bytes its body may have: the calls without that bound are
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

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    std::shared_ptr<TransferThread> thread_;
    // The bound of the request being made; -1 outside get() and head().
    qint64 maxBytes_ = -1;
};

#endif // UPDATETRANSFERMANAGER_H
