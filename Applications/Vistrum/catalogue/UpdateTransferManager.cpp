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
    // Every download goes through the bounded transfer, which refuses any
    // scheme but http and https; only the version report posts through Qt.
    if (op == GetOperation || op == HeadOperation) {
        if (!thread_)
            thread_ = std::make_shared<TransferThread>();
        return new UpdateTransferReply(op, request, maxBytes_, thread_, this);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
