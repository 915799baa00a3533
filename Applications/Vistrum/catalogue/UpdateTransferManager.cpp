#include "UpdateTransferManager.h"

#include <QNetworkRequest>

#include "ReplyGuard.h"
#include "TransferThread.h"
#include "UpdateTransferReply.h"

UpdateTransferManager::UpdateTransferManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
}

// The thread ends with the last of its replies.
UpdateTransferManager::~UpdateTransferManager() = default;

QNetworkReply* UpdateTransferManager::createRequest(Operation op, const QNetworkRequest& request,
                                                    QIODevice* outgoingData)
{
    // Every transfer goes through the bounded one, which refuses any scheme
    // but http and https.
    if (op == GetOperation || op == HeadOperation || op == PostOperation) {
        if (!thread_)
            thread_ = std::make_shared<TransferThread>();
        const QByteArray body = op == PostOperation && outgoingData ? outgoingData->readAll() : QByteArray();
        return new UpdateTransferReply(op, request, thread_, this, body);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

QNetworkReply* UpdateTransferManager::post(const QNetworkRequest& request, const QByteArray& data, qint64 limit)
{
    QNetworkReply* reply = QNetworkAccessManager::post(request, data);
    ReplyGuard::watch(reply, limit);
    return reply;
}
