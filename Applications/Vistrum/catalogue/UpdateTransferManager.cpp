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
    const QString scheme = request.url().scheme().toLower();
    if ((op == GetOperation || op == HeadOperation) && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        if (!thread_)
            thread_ = std::make_shared<TransferThread>();
        return new UpdateTransferReply(op, request, thread_, this);
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
