#include "ReplyGuard.h"

#include <QDebug>
#include <QNetworkReply>
#include <QTimer>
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

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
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

void ReplyGuard::watch(QNetworkReply* reply, qint64 maxBytes)
{
    if (reply && !reply->isFinished())
        new ReplyGuard(reply, maxBytes);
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
    bool watched = false;
    const qint64 max = reply->property(LimitProperty).toLongLong(&watched);
    if (!watched) {
        *body = reply->readAll();
        return true;
    }
    if (reply->bytesAvailable() > max) {
        const QString reason = QStringLiteral("%1 bytes received, more than the limit of %2")
                                   .arg(reply->bytesAvailable()).arg(max);
        reply->setProperty(FailureProperty, reason);
        qWarning() << "Transfer of" << reply->url().toString() << "refused:" << reason;
        return false;
    }
    *body = reply->readAll();
    return true;
}

ReplyGuard::ReplyGuard(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply)
    , reply_(reply)
    , maxBytes_(maxBytes)
    , idle_(new QTimer(this))
{
    reply->setProperty(LimitProperty, maxBytes);
    // Without a bound the network thread reads on as fast as the peer
    // sends while this thread is busy, and the limit is seen only after
    // the whole body sits in memory. One byte past the limit is enough to
    // tell it was passed.
    reply->setReadBufferSize(maxBytes + 1);
    idle_->setSingleShot(true);
    connect(idle_, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("no data for %1 s").arg(seconds(transferTimeoutMs())));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        alive();
        checkAnnounced();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyGuard::progress);
    // Progress reports come at most every so often; every chunk that
    // arrives comes with readyRead, and the handlers read only at the end.
    connect(reply, &QIODevice::readyRead, this, [this] { progress(reply_->bytesAvailable(), -1); });
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyGuard::alive);
    connect(reply, &QNetworkReply::redirected, this, &ReplyGuard::alive);
    connect(reply, &QNetworkReply::finished, idle_, &QTimer::stop);
    idle_->start(transferTimeoutMs());
}

void ReplyGuard::alive()
{
    if (!reply_->isFinished())
        idle_->start(transferTimeoutMs());
}

void ReplyGuard::checkAnnounced()
{
    bool ok = false;
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > maxBytes_)
        stop(QStringLiteral("announced %1 bytes, more than the limit of %2").arg(announced).arg(maxBytes_));
}

void ReplyGuard::progress(qint64 received, qint64 total)
{
    alive();
    if (received > maxBytes_)
        stop(QStringLiteral("more than the limit of %1 bytes").arg(maxBytes_));
    else if (total > maxBytes_)
        stop(QStringLiteral("announced %1 bytes, more than the limit of %2").arg(total).arg(maxBytes_));
}

void ReplyGuard::stop(const QString& reason)
{
    if (reply_->isFinished() || !failure(reply_).isEmpty())
        return;
    idle_->stop();
    reply_->setProperty(FailureProperty, reason);
    qWarning() << "Transfer of" << reply_->url().toString() << "stopped:" << reason;
    // Whatever came already is dropped with the reply.
    reply_->abort();
}
