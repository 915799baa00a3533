#ifndef UPDATETRANSFERMANAGER_H
#define UPDATETRANSFERMANAGER_H

#include <QNetworkAccessManager>

#include <memory>

class TransferThread;

// The network access of the update path: GET, HEAD and POST over HTTP(S)
// go through UpdateTransferReply (libcurl on a thread of their own, header
// bytes and time bounded); anything else is Qt's own.
class UpdateTransferManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit UpdateTransferManager(QObject* parent = nullptr);
    ~UpdateTransferManager() override;

    // Sends data; the answer's body may have at most limit bytes.
    QNetworkReply* post(const QNetworkRequest& request, const QByteArray& data, qint64 limit);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    std::shared_ptr<TransferThread> thread_;
};

#endif // UPDATETRANSFERMANAGER_H
