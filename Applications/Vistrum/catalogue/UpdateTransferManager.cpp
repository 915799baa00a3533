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

QNetworkReply* UpdateTransferManager::createRequest(Operation op, const QNetworkRequest& request,
                                                    QIODevice* outgoingData)
{
    // Every download goes through the bounded transfer, which refuses any
    // scheme but http and https; only the version report posts through Qt.
    if (op == GetOperation || op == HeadOperation) {
        if (!thread_)
            thread_ = std::make_shared<TransferThread>();
        return new UpdateTransferReply(op, request, thread_, this);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
