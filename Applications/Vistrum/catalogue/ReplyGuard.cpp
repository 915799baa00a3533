#include "ReplyGuard.h"

#include <QDebug>
#include <QNetworkReply>
#include <QVariant>

#include "UpdateLimits.h"

namespace {

const char FailureProperty[] = "vxGuardFailure";
const char LimitProperty[] = "vxGuardLimit";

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
    const qint64 slowest = maxBytes > 0 ? maxBytes * 1000 / UpdateLimits::SlowestRate : 0;
    return UpdateLimits::TransferDeadlineMs + slowest;
}

void ReplyGuard::setTransferDeadlineForTests(int ms)
{
    deadlineOverride() = ms > 0 ? ms : 0;
}

void ReplyGuard::watch(QNetworkReply* reply, qint64 maxBytes)
{
    if (reply && !reply->isFinished())
        reply->setProperty(LimitProperty, maxBytes);
}

qint64 ReplyGuard::limit(const QNetworkReply* reply)
{
    bool watched = false;
    const qint64 max = reply ? reply->property(LimitProperty).toLongLong(&watched) : -1;
    return watched ? max : -1;
}

void ReplyGuard::stopped(QNetworkReply* reply, const QString& reason)
{
    if (!reply || !failure(reply).isEmpty())
        return;
    reply->setProperty(FailureProperty, reason);
    qWarning() << "Transfer of" << reply->url().toString() << "stopped:" << reason;
}

QString ReplyGuard::failure(const QNetworkReply* reply)
{
    return reply ? reply->property(FailureProperty).toString() : QString();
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
    if (!reply)
        return false;
    const qint64 max = limit(reply);
    if (max >= 0 && reply->bytesAvailable() > max) {
        const QString reason = QStringLiteral("%1 bytes received, more than the limit of %2")
                                   .arg(reply->bytesAvailable()).arg(max);
        reply->setProperty(FailureProperty, reason);
        qWarning() << "Transfer of" << reply->url().toString() << "refused:" << reason;
        return false;
    }
    *body = reply->readAll();
    return true;
}

bool ReplyGuard::readInto(QNetworkReply* reply, QIODevice* out, qint64* written)
{
    while (reply && reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(qint64(1) << 20);
        if (chunk.isEmpty())
            break;
        if (out->write(chunk) != qint64(chunk.size()))
            return false;
        *written += chunk.size();
    }
    return true;
}
