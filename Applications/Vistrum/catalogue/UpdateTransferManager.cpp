#include "UpdateTransferManager.h"

#include <QNetworkRequest>

#include "TransferThread.h"
#include "UpdateTransferReply.h"

UpdateTransferManager::UpdateTransferManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
}

// The thread ends with the last of its replies.
UpdateTransferManager::~UpdateTransferManager() = default;

QNetworkReply* UpdateTransferManager::get(const QNetworkRequest& request, qint64 maxBytes)
{
    // Qt's own get() is what reports the reply to finished(); the bound
    // reaches createRequest() on the way.
    maxBytes_ = qMax<qint64>(0, maxBytes);
    QNetworkReply* reply = QNetworkAccessManager::get(request);
    maxBytes_ = -1;
    return reply;
}

QNetworkReply* UpdateTransferManager::head(const QNetworkRequest& request, qint64 maxBytes)
{
    maxBytes_ = qMax<qint64>(0, maxBytes);
    QNetworkReply* reply = QNetworkAccessManager::head(request);
    maxBytes_ = -1;
    return reply;
}

QNetworkReply* UpdateTransferManager::createRequest(Operation op, const QNetworkRequest& request,
                                                    QIODevice* outgoingData)
{
    // Every transfer goes through the bounded one, which refuses any scheme
    // but http and https.
    if (op == GetOperation || op == HeadOperation || op == PostOperation) {
        if (!thread_)
            thread_ = std::shared_ptr<TransferThread>(new TransferThread, &TransferThread::dispose);
        const QByteArray body = op == PostOperation && outgoingData ? outgoingData->readAll() : QByteArray();
        return new UpdateTransferReply(op, request, maxBytes_, thread_, this, body);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QNetworkReply* UpdateTransferManager::post(const QNetworkRequest& request, const QByteArray& data, qint64 maxBytes)
{
    maxBytes_ = qMax<qint64>(0, maxBytes);
    QNetworkReply* reply = QNetworkAccessManager::post(request, data);
    maxBytes_ = -1;
    return reply;
}
