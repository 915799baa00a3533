// The update transfer itself against servers on 127.0.0.1: a reader that
// falls behind, the words a failed transfer is reported with, and the
// header fields a reply carries.
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <sys/socket.h>

#include <memory>

#include "AppVersionCache.h"
#include "ReplyGuard.h"
#include "UpdateLimits.h"
#include "UpdateTransferManager.h"
#include "UpdateTransferReply.h"
#include "WebTestKeys.h"
#include "WebTestServer.h"

namespace {

// Keeps each connection open between requests, as most servers do, and
// drops the first request that comes on a connection it has used before:
// the client has to retry that one on a new connection.
class KeepAliveServer : public QTcpServer
{
public:
    enum After { Keep, Close, Reset };

    explicit KeepAliveServer(const TestCertificate* cert = nullptr)
        : cert_(cert)
    {
    }

    bool start() { return listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    QString base() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(cert_ ? "https" : "http").arg(serverPort());
    }
    void answer(const QByteArray& target, const QByteArray& bytes, After after = Keep)
    {
        answers_[target] = qMakePair(bytes, after);
    }
    void redirect(const QByteArray& target, const QByteArray& location)
    {
        answer(target, "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    }

    int dropped = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (cert_) {
            QSslSocket* ssl = new QSslSocket(this);
            ssl->setLocalCertificate(cert_->certificate);
            ssl->setPrivateKey(cert_->key);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (cert_)
            static_cast<QSslSocket*>(socket)->startServerEncryption();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }

private:
    void handle(QTcpSocket* socket)
    {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        for (;;) {
            const int end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray target = pending.left(end).split(' ').value(1);
            pending.remove(0, end + 4);
            if (served_.value(socket) > 0 && dropsLeft_ > 0) {
                --dropsLeft_;
                ++dropped;
                reset(socket);
                return;
            }
            ++served_[socket];
            const auto a = answers_.value(
                target, qMakePair(QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\nnot here"), Keep));
            socket->write(a.first);
            if (a.second == Close) {
                socket->disconnectFromHost();
                return;
            }
            if (a.second == Reset) {
                socket->flush();
                reset(socket);
                return;
            }
        }
    }
    // Without lingering: the peer gets a reset, not an orderly end.
    void reset(QTcpSocket* socket)
    {
        const linger off{1, 0};
        setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        forget(socket);
        socket->abort();
    }
    void forget(QTcpSocket* socket)
    {
        pending_.remove(socket);
        served_.remove(socket);
        socket->deleteLater();
    }

    const TestCertificate* cert_;
    int dropsLeft_ = 1;
    QHash<QByteArray, QPair<QByteArray, After>> answers_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QHash<QTcpSocket*, int> served_;
};

QByteArray noise(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

} // namespace

class tst_UpdateTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void slowReaderGetsEverything_data();
    void slowReaderGetsEverything();
    void failureAfterRetryHasItsOwnText_data();
    void failureAfterRetryHasItsOwnText();
    void headersOfTheLastAnswer();

private:
    TestCertificate cert;
};

void tst_UpdateTransfer::initTestCase()
{
    cert = TestCertificate::make();
    QVERIFY(!cert.key.isNull());
    cert.trust();
}

void tst_UpdateTransfer::cleanup()
{
    ReplyGuard::setTransferTimeoutForTests(0);
    ReplyGuard::setTransferDeadlineForTests(0);
}

void tst_UpdateTransfer::slowReaderGetsEverything_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("piece");
    QTest::newRow("http, read whole") << false << 0;
    QTest::newRow("http, reads of 1000 bytes") << false << 1000;
    QTest::newRow("https, reads of 1 MiB") << true << (1 << 20);
}

// A reader that takes nothing for longer than both the time without data
// and the deadline: the transfer holds no more than the backlog's bound
// for it meanwhile, waits instead of ending, and goes on once read, to the
// last byte.
void tst_UpdateTransfer::slowReaderGetsEverything()
{
    QFETCH(bool, tls);
    QFETCH(int, piece);
    // Both far above the transfer's own pauses and time, even in a sanitized
    // build on a loaded machine, whose test server encrypts on this thread.
    ReplyGuard::setTransferTimeoutForTests(5000);
    ReplyGuard::setTransferDeadlineForTests(15000);
    WebTestServer server(tls ? cert.certificate : QSslCertificate(), tls ? cert.key : QSslKey());
    QVERIFY(server.start());
    // More than the bound and what the sockets of both ends can hold.
    const QByteArray body = noise(24 << 20);
    server.serve("/big", body);

    UpdateTransferManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(AppVersionCache::request(QUrl(server.base() + QStringLiteral("/big")), QString()),
                    UpdateLimits::ProgramPackage));
    QByteArray got;
    bool reading = false;
    qint64 most = 0;
    auto drain = [&] {
        if (piece == 0) {
            got += reply->readAll();
            return;
        }
        while (reply->bytesAvailable() > 0)
            got += reply->read(piece);
    };
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
        most = qMax(most, reply->bytesAvailable());
        if (reading)
            drain();
    });

    const qint64 full = UpdateTransferReply::Backlog - 64 * 1024;
    QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() > full, 120000);
    // The reader stays away past both limits, which would each have ended
    // the transfer had its waiting counted.
    QTest::qWait(16000);
    QVERIFY2(!reply->isFinished(), qPrintable(ReplyGuard::errorText(reply.get())));
    QVERIFY2(most <= UpdateTransferReply::Backlog, qPrintable(QString::number(most)));
    QVERIFY(reply->bytesAvailable() <= UpdateTransferReply::Backlog);
    // It waited for the reader: what was sent is short of the body.
    QVERIFY2(server.sent.value("/big") < body.size(), qPrintable(QString::number(server.sent.value("/big"))));

    reading = true;
    drain();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 120000);
    drain();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY2(most <= UpdateTransferReply::Backlog, qPrintable(QString::number(most)));
    QCOMPARE(got.size(), body.size());
    QVERIFY(got == body);
}

void tst_UpdateTransfer::failureAfterRetryHasItsOwnText_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("hop");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: %1\r\nContent-Length: 0\r\n\r\n";
    const QByteArray cut = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
    QTest::newRow("too many redirects") << false << redirect << int(KeepAliveServer::Keep)
                                        << "More than 10 redirects" << int(QNetworkReply::TooManyRedirectsError);
    QTest::newRow("too many redirects, https") << true << redirect << int(KeepAliveServer::Keep)
                                               << "More than 10 redirects" << int(QNetworkReply::TooManyRedirectsError);
    QTest::newRow("redirect from https to http") << true << QByteArray(redirect).replace("%1", "%2/plain")
                                                 << int(KeepAliveServer::Keep) << "Redirect from https to http refused"
                                                 << int(QNetworkReply::ProtocolUnknownError);
    QTest::newRow("redirect to a file") << false << QByteArray(redirect).replace("%1", "file:///etc/passwd")
                                        << int(KeepAliveServer::Keep) << "Redirect to protocol \"file\" refused"
                                        << int(QNetworkReply::ProtocolUnknownError);
    QTest::newRow("redirect to a closed port") << false << QByteArray(redirect).replace("%1", "http://127.0.0.1:1/x")
                                               << int(KeepAliveServer::Keep) << "Connection refused"
                                               << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("answer cut short") << false << cut << int(KeepAliveServer::Close)
                                      << "Connection closed before the whole answer arrived"
                                      << int(QNetworkReply::RemoteHostClosedError);
    QTest::newRow("answer reset") << false << cut << int(KeepAliveServer::Reset) << "Connection broken while receiving"
                                  << int(QNetworkReply::RemoteHostClosedError);
    QTest::newRow("no answer") << false << QByteArray() << int(KeepAliveServer::Close)
                               << "Connection closed without an answer" << int(QNetworkReply::RemoteHostClosedError);
    QTest::newRow("not HTTP") << false << QByteArray("hello there\r\n\r\n") << int(KeepAliveServer::Close)
                              << "The server's answer is not HTTP" << int(QNetworkReply::ProtocolUnknownError);
    QTest::newRow("not found") << false << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")
                               << int(KeepAliveServer::Keep) << "Error transferring %1/hop - server replied: Not Found"
                               << int(QNetworkReply::ContentNotFoundError);
}

// The first answer comes on a kept-alive connection that the server then
// drops under the next request; the transfer retries that one on a new
// connection, and what ends it there is what it reports, in the
// program's words.
void tst_UpdateTransfer::failureAfterRetryHasItsOwnText()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, hop);
    QFETCH(int, after);
    QFETCH(QString, text);
    QFETCH(int, code);
    KeepAliveServer server(tls ? &cert : nullptr);
    QVERIFY(server.start());
    server.redirect("/start", "/hop");
    // %1: the hop itself, so that it redirects without end; %2: the same
    // server by plain http.
    hop.replace("%1", "/hop").replace("%2", QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()).toLatin1());
    server.answer("/hop", hop, KeepAliveServer::After(after));

    UpdateTransferManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(AppVersionCache::request(QUrl(server.base() + QStringLiteral("/start")), QString()),
                    UpdateLimits::Feed));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(server.dropped, 1);
    QCOMPARE(reply->errorString(), text.contains(QLatin1String("%1")) ? text.arg(server.base()) : text);
    QCOMPARE(int(reply->error()), code);
}

// The reply carries the final answer's status line and header fields,
// repeated ones joined; the redirect's, an interim answer's and the
// trailers' fields are not among them.
void tst_UpdateTransfer::headersOfTheLastAnswer()
{
    KeepAliveServer server;
    QVERIFY(server.start());
    server.answer("/start", "HTTP/1.1 302 Found\r\nLocation: /hop\r\nX-Hop: first\r\nContent-Length: 0\r\n\r\n");
    server.answer("/hop", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                          "HTTP/1.1 200 Fine Thanks\r\nX-Part:  a \r\nx-part: b\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n");

    UpdateTransferManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(AppVersionCache::request(QUrl(server.base() + QStringLiteral("/start")), QString()), UpdateLimits::Feed));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), QStringLiteral("Fine Thanks"));
    QCOMPARE(reply->rawHeader("X-Part"), QByteArray("a, b"));
    for (const char* name : {"Location", "X-Hop", "X-Interim", "X-Trailer"})
        QVERIFY2(!reply->hasRawHeader(name), name);
    QCOMPARE(reply->readAll(), QByteArray("hello"));
}

QTEST_MAIN(tst_UpdateTransfer)
#include "tst_updatetransfer.moc"
