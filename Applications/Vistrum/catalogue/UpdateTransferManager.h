#ifndef UPDATETRANSFERMANAGER_H
#define UPDATETRANSFERMANAGER_H

#include <QNetworkAccessManager>

#include <memory>

class TransferThread;

// The network access of the update path: GET and HEAD over HTTP(S) go
// through UpdateTransferReply (libcurl on a thread of their own, header
// bytes and time bounded); anything else is Qt's own.
class UpdateTransferManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit UpdateTransferManager(QObject* parent = nullptr);
    ~UpdateTransferManager() override;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    std::shared_ptr<TransferThread> thread_;
};

#endif // UPDATETRANSFERMANAGER_H
