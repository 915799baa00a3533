/*
 * Works out the time bounds for transfers and takes finished or partial bodies out of replies. The
 * two overrides are process-wide, and 0 in them means the default applies. Failure reasons live in
 * the UpdateTransferReply itself, so failure() and errorText() can find what readBody() stored
 * there.
 */
#include "ReplyGuard.h"

#include <QDebug>
#include <QNetworkReply>
#include <QVariant>

#include "UpdateLimits.h"
#include "UpdateTransferReply.h"

namespace {

int& timeoutOverride()
{
    static int ms = 0;
    return ms;
}

int& deadlineOverride()
{
    static int ms = 0;
    return ms;
}

} // namespace

int ReplyGuard::transferTimeoutMs()
{
    return timeoutOverride() > 0 ? timeoutOverride() : UpdateLimits::TransferTimeoutMs;
}

void ReplyGuard::setTransferTimeoutForTests(int ms)
{
    timeoutOverride() = ms > 0 ? ms : 0;
}

qint64 ReplyGuard::transferDeadlineMs(qint64 maxBytes)
{
    if (deadlineOverride() > 0)
        return deadlineOverride();
    // Bytes times 1000 over bytes per second gives milliseconds: at 10000 bytes per second,
    // 5000000 bytes would add 500000 ms. Without a limit only the fixed part remains.
    const qint64 slowest = maxBytes > 0 ? maxBytes * 1000 / UpdateLimits::SlowestRate : 0;
    return UpdateLimits::TransferDeadlineMs + slowest;
}

void ReplyGuard::setTransferDeadlineForTests(int ms)
{
    deadlineOverride() = ms > 0 ? ms : 0;
}

QNetworkReply* ReplyGuard::finished(QObject* sender, LoggedUrl logged)
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender);
    if (!reply)
        return nullptr;
    // Done before the error check so that both outcomes release the reply; the handler can still
    // read it until control returns to the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QUrl url = logged == RequestedUrl ? reply->request().url() : reply->url();
        qWarning() << "Network error:" << url.toString() << errorText(reply);
        return nullptr;
    }
    return reply;
}

QString ReplyGuard::failure(const QNetworkReply* reply)
{
    const auto* transfer = qobject_cast<const UpdateTransferReply*>(reply);
    return transfer ? transfer->failure() : QString();
}

QString ReplyGuard::errorText(const QNetworkReply* reply)
{
    if (!reply)
        return QString();
    const QString why = failure(reply);
    return why.isEmpty() ? reply->errorString() : why;
}

bool ReplyGuard::readBody(QNetworkReply* reply, QByteArray* body)
{
    body->clear();
    auto* transfer = qobject_cast<UpdateTransferReply*>(reply);
    if (!transfer)
        return false;
    const qint64 max = transfer->limit();
    // Compared before readAll(), so an oversized body is not copied; *body stays empty on false.
    if (reply->bytesAvailable() > max) {
        transfer->setFailure(QStringLiteral("%1 bytes received, more than the limit of %2")
                                 .arg(reply->bytesAvailable())
                                 .arg(max),
                             "refused:");
        return false;
    }
    *body = reply->readAll();
    return true;
}

bool ReplyGuard::readInto(QNetworkReply* reply, QIODevice* out, qint64* written)
{
    while (reply && reply->bytesAvailable() > 0) {
        // At most 1 MiB at a time, which bounds the memory used for a large body.
        const QByteArray chunk = reply->read(qint64(1) << 20);
        // An empty read would otherwise repeat forever while bytes are still reported.
        if (chunk.isEmpty())
            break;
        if (out->write(chunk) != qint64(chunk.size()))
            return false;
        *written += chunk.size();
    }
    return true;
}
