#include "UpdateTransferReply.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <atomic>
#include <cstring>

#include <openssl/x509_vfy.h>

#include "ReplyGuard.h"
#include "TransferThread.h"
#include "UpdateLimits.h"

namespace {

QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0);
}

// Qt's error codes for an HTTP status, as its own reply gives them.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 400 && status < 500)
        return QNetworkReply::UnknownContentError;
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    return QNetworkReply::NoError;
}

QNetworkReply::NetworkError curlError(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return QNetworkReply::NoError;
    case CURLE_COULDNT_RESOLVE_HOST: return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_CONNECT: return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT: return QNetworkReply::TimeoutError;
    case CURLE_TOO_MANY_REDIRECTS: return QNetworkReply::TooManyRedirectsError;
    case CURLE_UNSUPPORTED_PROTOCOL: return QNetworkReply::ProtocolUnknownError;
    case CURLE_URL_MALFORMAT: return QNetworkReply::ProtocolInvalidOperationError;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return QNetworkReply::RemoteHostClosedError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return QNetworkReply::SslHandshakeFailedError;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_ABORTED_BY_CALLBACK: return QNetworkReply::OperationCanceledError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

bool isHttp(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The program's words for the code that ended a transfer, from the
// address it started at and the one it had reached. libcurl's error buffer
// is not used: it keeps the transfer's first failure, which may be one it
// recovered from, such as a kept-alive connection the server had dropped.
QString failureText(CURLcode code, const QUrl& from, const QUrl& at, int maxRedirects, long verifyResult)
{
    const QString scheme = at.scheme().toLower();
    const bool redirected = at != from;
    switch (code) {
    case CURLE_COULDNT_CONNECT: return QStringLiteral("Connection refused");
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("Host %1 not found").arg(at.host());
    case CURLE_TOO_MANY_REDIRECTS: return QStringLiteral("More than %1 redirects").arg(maxRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
        if (redirected && from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            return QStringLiteral("Redirect from https to http refused");
        if (!isHttp(scheme)) {
            return redirected ? QStringLiteral("Redirect to protocol \"%1\" refused").arg(scheme)
                              : QStringLiteral("Protocol \"%1\" is unknown").arg(scheme);
        }
        // An answer without a status line, which curl takes for HTTP/0.9.
        return QStringLiteral("The server's answer is not HTTP");
    case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("The server's answer is not HTTP");
    case CURLE_GOT_NOTHING: return QStringLiteral("Connection closed without an answer");
    case CURLE_PARTIAL_FILE: return QStringLiteral("Connection closed before the whole answer arrived");
    case CURLE_RECV_ERROR: return QStringLiteral("Connection broken while receiving");
    case CURLE_SEND_ERROR: return QStringLiteral("Connection broken while sending");
    case CURLE_URL_MALFORMAT: return QStringLiteral("Malformed address %1").arg(at.toString());
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl checks the name itself, after the chain: a name that does
        // not match leaves the verify result without a chain error.
        if (verifyResult == X509_V_OK || verifyResult == X509_V_ERR_UNSPECIFIED
            || verifyResult == X509_V_ERR_HOSTNAME_MISMATCH || verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return QStringLiteral("SSL handshake failed: the server's certificate is not for %1").arg(at.host());
        return QStringLiteral("SSL handshake failed: the server's certificate could not be verified: %1")
            .arg(QString::fromUtf8(X509_verify_cert_error_string(verifyResult)));
    case CURLE_SSL_CONNECT_ERROR: return QStringLiteral("SSL handshake failed");
    default: break;
    }
    const QString text = QString::fromUtf8(curl_easy_strerror(code));
    if (curlError(code) == QNetworkReply::SslHandshakeFailedError)
        return QStringLiteral("SSL handshake failed: %1").arg(text);
    return text;
}

// The header fields of the latest answer, in the order they came; the
// interim answers' and the trailers are not among them.
QList<QPair<QByteArray, QByteArray>> fields(CURL* easy)
{
    QList<QPair<QByteArray, QByteArray>> out;
    curl_header* h = nullptr;
    while ((h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h))) {
        if (*h->name)
            out.append(qMakePair(QByteArray(h->name), QByteArray(h->value)));
    }
    return out;
}

// The last field of that name in the latest answer; empty when none.
QByteArray lastField(CURL* easy, const char* name)
{
    curl_header* h = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK)
        return QByteArray();
    if (h->amount > 1 && curl_easy_header(easy, name, h->amount - 1, CURLH_HEADER, -1, &h) != CURLHE_OK)
        return QByteArray();
    return QByteArray(h->value);
}

// The body length the latest answer announced; -1 when none or no number.
qint64 contentLength(CURL* easy)
{
    bool ok = false;
    const qint64 length = lastField(easy, "Content-Length").toLongLong(&ok);
    return ok ? length : -1;
}

// Certificates are checked against the system's authorities and those the
// program's SSL configuration adds.
void verifyPeer(CURL* easy, const QSslConfiguration& configuration)
{
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    QByteArray authorities;
    for (const QSslCertificate& c : configuration.caCertificates())
        authorities += c.toPem();
    if (!authorities.isEmpty()) {
        curl_blob blob{authorities.data(), size_t(authorities.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
}

} // namespace

struct UpdateTransferReply::Result
{
    CURLcode code = CURLE_OK;
    QString text;
    QString stop;
    QUrl url;
};

// What the reply and the transfer thread share. The first group is set
// before the transfer starts, the second is the thread's alone while it
// runs; the rest is under the mutex.
struct UpdateTransferReply::Job
{
    static constexpr qint64 PieceBytes = 256 * 1024;

    qint64 limit = -1;
    qint64 idleMs = 0;
    qint64 deadlineMs = 0;
    bool follow = false;
    int maxRedirects = 0;
    QUrl start;
    QUrl url;
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;

    QElapsedTimer clock;
    qint64 lastData = 0;
    // Since when the transfer waits for the reader (-1: it does not), and
    // how long it waited before.
    qint64 pausedAt = -1;
    qint64 pausedMs = 0;
    qint64 headerBytes = 0;
    qint64 received = 0;
    qint64 announced = -1;
    bool finalHeaders = false;
    int status = 0;
    QByteArray reason;
    QString stop;

    QMutex mutex;
    UpdateTransferReply* owner = nullptr;
    // In pieces of a fixed capacity, so that no byte is copied again
    // while the reader waits for the mutex.
    std::deque<QByteArray> incoming;
    bool takePosted = false;
    // Received and not yet read, here and in the reply; paused: the
    // transfer waits for the reader to bring it down.
    qint64 backlog = 0;
    bool paused = false;

    ~Job() { curl_slist_free_all(headers); }

    // Runs f on the reply's thread, if the reply still wants to hear.
    template <class F>
    void post(F f)
    {
        QMutexLocker lock(&mutex);
        postLocked(std::move(f));
    }
    template <class F>
    void postLocked(F f)
    {
        if (UpdateTransferReply* o = owner)
            QMetaObject::invokeMethod(o, [o, f] { f(o); }, Qt::QueuedConnection);
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Job*>(self)->header(data, size * count);
    }
    static size_t onBody(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Job*>(self)->body(data, size * count);
    }

    size_t header(const char* data, size_t n)
    {
        lastData = clock.elapsed();
        headerBytes += qint64(n);
        if (headerBytes > UpdateLimits::Headers) {
            stop = QStringLiteral("reply headers of more than %1 bytes").arg(UpdateLimits::Headers);
            return 0;
        }
        // Trailers after a chunked body count, but are not headers.
        if (finalHeaders)
            return n;
        const QByteArray line = QByteArray(data, int(n)).trimmed();
        if (line.startsWith("HTTP/")) {
            // A new answer: a redirect's or an interim one's headers go.
            const QList<QByteArray> parts = line.split(' ');
            status = parts.value(1).toInt();
            reason = parts.size() > 2 ? line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1) : QByteArray();
            announced = -1;
            return n;
        }
        // The fields themselves are libcurl's, once the answer's are all in.
        if (!line.isEmpty() || (status >= 100 && status < 200))
            return n;
        announced = contentLength(easy);
        const QByteArray location = lastField(easy, "Location");
        if (follow && status >= 300 && status < 400 && status != 304 && !location.isEmpty()) {
            url = url.resolved(QUrl::fromEncoded(location));
            const QUrl to = url;
            post([to](UpdateTransferReply* r) { emit r->redirected(to); });
            return n;
        }
        finalHeaders = true;
        const int s = status;
        const QByteArray why = reason;
        const auto all = fields(easy);
        post([s, why, all](UpdateTransferReply* r) { r->headersArrived(s, why, all); });
        return n;
    }

    size_t body(const char* data, size_t n)
    {
        const qint64 now = clock.elapsed();
        if (pausedAt >= 0) {
            pausedMs += now - pausedAt;
            pausedAt = -1;
        }
        lastData = now;
        if (limit >= 0 && received + qint64(n) > limit) {
            stop = QStringLiteral("more than the limit of %1 bytes").arg(limit);
            return 0;
        }
        QMutexLocker lock(&mutex);
        if (!owner)
            return 0;
        // libcurl keeps these bytes and hands them over again on resume.
        if (backlog > 0 && backlog + qint64(n) > UpdateTransferReply::Backlog) {
            paused = true;
            pausedAt = now;
            return CURL_WRITEFUNC_PAUSE;
        }
        received += qint64(n);
        backlog += qint64(n);
        if (incoming.empty() || incoming.back().size() + qint64(n) > incoming.back().capacity()) {
            incoming.emplace_back();
            incoming.back().reserve(int(qMax<qint64>(qint64(n), PieceBytes)));
        }
        incoming.back().append(data, int(n));
        if (!takePosted) {
            takePosted = true;
            // Taken from a timer, not straight from the queue: a fast
            // transfer would otherwise refill the queue at every pass and
            // starve the reader thread's timers.
            postLocked([](UpdateTransferReply* r) { QTimer::singleShot(0, r, &UpdateTransferReply::take); });
        }
        return n;
    }

    // Nothing at all for the time-out, or not done by the deadline;
    // checked here rather than by curl, whose speed check looks at whole
    // seconds and a moving average, and whose deadline would count the
    // time spent waiting for the reader.
    bool overdue()
    {
        if (pausedAt >= 0)
            return false;
        const qint64 now = clock.elapsed();
        if (now - lastData >= idleMs) {
            stop = QStringLiteral("no data for %1 s").arg(seconds(idleMs));
            return true;
        }
        if (now - pausedMs >= deadlineMs) {
            stop = QStringLiteral("not done within %1 s").arg(seconds(deadlineMs));
            return true;
        }
        return false;
    }

    // A trickle that keeps the idle check quiet ends as well.
    long lowSpeedSeconds() const { return long(qMax<qint64>(1, idleMs / 1000)); }

    // Why the transfer ended, in the guard's words; empty when it was not
    // one of its bounds.
    QString reasonFor(CURLcode code) const
    {
        if (!stop.isEmpty())
            return stop;
        switch (code) {
        case CURLE_FILESIZE_EXCEEDED:
            return QStringLiteral("announced %1 bytes, more than the limit of %2").arg(announced).arg(limit);
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("less than a byte a second for %1 s").arg(seconds(lowSpeedSeconds() * 1000));
        case CURLE_OUT_OF_MEMORY:
            // libcurl's own bound on one header line, far above ours.
            if (!finalHeaders)
                return QStringLiteral("reply headers of more than %1 bytes").arg(UpdateLimits::Headers);
            return QString();
        default:
            return QString();
        }
    }
};

UpdateTransferReply::UpdateTransferReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                                         qint64 maxBytes, std::shared_ptr<TransferThread> thread, QObject* parent,
                                         const QByteArray& body)
    : QNetworkReply(parent)
    , thread_(std::move(thread))
    , job_(std::make_shared<Job>())
    , body_(body)
    , limit_(maxBytes)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    job_->owner = this;
    QMetaObject::invokeMethod(this, &UpdateTransferReply::start, Qt::QueuedConnection);
}

UpdateTransferReply::~UpdateTransferReply()
{
    detach();
}

void UpdateTransferReply::detach()
{
    {
        QMutexLocker lock(&job_->mutex);
        job_->owner = nullptr;
    }
    if (id_) {
        thread_->cancel(id_);
        id_ = 0;
    }
}

// What the request asks of the transfer, in libcurl's terms.
void UpdateTransferReply::setOptions(CURL* easy, const QNetworkRequest& req)
{
    Job& job = *job_;
    const QByteArray address = req.url().toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // As Qt's own requests: no proxy unless the program sets one.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    if (operation() == QNetworkAccessManager::HeadOperation)
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (operation() == QNetworkAccessManager::PostOperation) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body_.constData());
        // The body goes at once, not after a wait for the server's go-ahead.
        job.headers = curl_slist_append(job.headers, "Expect:");
    }

    const QVariant policy = req.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const bool follow = policy.isValid() && policy.toInt() != QNetworkRequest::ManualRedirectPolicy;
    job.follow = follow;
    if (follow) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(req.maximumRedirectsAllowed()));
        // Never from https to http.
        const bool secure = req.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }

    for (const QByteArray& name : req.rawHeaderList())
        job.headers = curl_slist_append(job.headers, (name + ": " + req.rawHeader(name)).constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job.headers);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Job::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Job::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
    if (job.limit >= 0 && operation() != QNetworkAccessManager::HeadOperation)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(job.limit));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, job.lowSpeedSeconds());
}

// Read on the transfer thread, at the end: the reply takes it in later.
UpdateTransferReply::Result UpdateTransferReply::resultOf(CURL* e, CURLcode code, Job& job)
{
    Result r;
    r.code = code;
    char* effective = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        r.url = QUrl::fromEncoded(effective);
    // libcurl refuses the length as soon as its field is in.
    if (code == CURLE_FILESIZE_EXCEEDED)
        job.announced = contentLength(e);
    r.stop = job.reasonFor(code);
    long verifyResult = X509_V_OK;
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    r.text = failureText(code, job.start, job.url, job.maxRedirects, verifyResult);
    return r;
}

void UpdateTransferReply::start()
{
    if (isFinished())
        return;
    Job& job = *job_;
    const QNetworkRequest req = request();
    job.url = req.url();
    job.start = job.url;
    job.maxRedirects = req.maximumRedirectsAllowed();
    if (limit_ < 0) {
        setFailure(QStringLiteral("no limit for the body"), "refused:");
        end(ProtocolInvalidOperationError, failure_);
        return;
    }
    job.limit = limit_;
    job.idleMs = ReplyGuard::transferTimeoutMs();
    job.deadlineMs = ReplyGuard::transferDeadlineMs(job.limit);

    CURL* easy = curl_easy_init();
    if (!easy) {
        end(UnknownNetworkError, QStringLiteral("no transfer could be set up"));
        return;
    }
    job.easy = easy;
    setOptions(easy, req);
    verifyPeer(easy, req.sslConfiguration());

    std::shared_ptr<Job> shared = job_;
    job.clock.start();
    id_ = thread_->add(easy, [shared] { return shared->overdue(); }, [shared](CURL* e, CURLcode code) {
        const Result r = resultOf(e, code, *shared);
        shared->post([r](UpdateTransferReply* reply) { reply->done(r); });
    });
}

void UpdateTransferReply::take()
{
    std::deque<QByteArray> pieces;
    {
        QMutexLocker lock(&job_->mutex);
        pieces.swap(job_->incoming);
        job_->takePosted = false;
    }
    if (pieces.empty() || isFinished())
        return;
    for (QByteArray& piece : pieces) {
        // A piece taken early gives back the room it did not fill.
        if (piece.size() < piece.capacity() / 2)
            piece.squeeze();
        received_ += piece.size();
        held_ += piece.size();
        chunks_.push_back(std::move(piece));
    }
    emit readyRead();
    emit downloadProgress(received_, announced_);
}

void UpdateTransferReply::headersArrived(int status, const QByteArray& reason,
                                         const QList<QPair<QByteArray, QByteArray>>& lines)
{
    if (isFinished())
        return;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(reason));
    for (const auto& h : lines) {
        const QByteArray earlier = rawHeader(h.first);
        setRawHeader(h.first, earlier.isEmpty() ? h.second : earlier + ", " + h.second);
    }
    bool ok = false;
    const qint64 length = header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    announced_ = ok ? length : -1;
    emit metaDataChanged();
}

void UpdateTransferReply::done(const Result& result)
{
    if (isFinished())
        return;
    take();
    id_ = 0;
    if (result.url.isValid())
        setUrl(result.url);
    if (!result.stop.isEmpty()) {
        setFailure(result.stop);
        end(curlError(result.code) == NoError ? OperationCanceledError : curlError(result.code), result.stop);
        return;
    }
    if (result.code != CURLE_OK) {
        end(curlError(result.code), result.text);
        return;
    }
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const NetworkError code = statusError(status);
    if (code != NoError) {
        end(code, QStringLiteral("Error transferring %1 - server replied: %2")
                      .arg(url().toString(), attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    end(NoError, QString());
}

void UpdateTransferReply::end(NetworkError code, const QString& text)
{
    if (code != NoError) {
        setError(code, text);
        emit errorOccurred(code);
    }
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

void UpdateTransferReply::setFailure(const QString& reason, const char* verb)
{
    if (!failure_.isEmpty())
        return;
    failure_ = reason;
    qWarning() << "Transfer of" << url().toString() << verb << reason;
}

void UpdateTransferReply::abort()
{
    if (isFinished())
        return;
    detach();
    end(OperationCanceledError, tr("Operation canceled"));
}

void UpdateTransferReply::close()
{
    abort();
    QNetworkReply::close();
}

qint64 UpdateTransferReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + held_;
}

qint64 UpdateTransferReply::readData(char* data, qint64 maxSize)
{
    qint64 done = 0;
    while (done < maxSize && !chunks_.empty()) {
        const QByteArray& first = chunks_.front();
        const qint64 n = qMin(maxSize - done, qint64(first.size()) - offset_);
        std::memcpy(data + done, first.constData() + offset_, size_t(n));
        done += n;
        offset_ += n;
        if (offset_ == first.size()) {
            chunks_.pop_front();
            offset_ = 0;
        }
    }
    if (done == 0)
        return isFinished() ? -1 : 0;
    held_ -= done;
    release(done);
    return done;
}

// Read bytes leave the backlog; a transfer that waited for them goes on
// once half of it is free, so that it is not woken for every read.
void UpdateTransferReply::release(qint64 bytes)
{
    bool resume = false;
    {
        QMutexLocker lock(&job_->mutex);
        job_->backlog -= bytes;
        if (job_->paused && job_->backlog <= Backlog / 2) {
            job_->paused = false;
            resume = true;
        }
    }
    if (resume && id_)
        thread_->resume(id_);
}
