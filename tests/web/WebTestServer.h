#ifndef WEBTESTSERVER_H
#define WEBTESTSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A small HTTP/1.1 server on 127.0.0.1 for the update tests, plain or over
// TLS with a certificate the test made. One request per connection.
struct WebResponse
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Content-Length to announce; above the body's size for a short body.
    qint64 announcedLength = -1;
    // No answer at all: the connection stays open.
    bool hold = false;
    // After the body, filler bytes up to this many body bytes in all, made
    // as the client takes them (for bodies too large to hold).
    qint64 fillTo = -1;
    char fill = ' ';
    // The filler goes out in writes of at most this many bytes.
    int chunk = 256 * 1024;
    // No Content-Length: the body ends when the connection closes.
    bool noLength = false;
    // Once the body is out, the connection stays open and silent.
    bool stall = false;
    // Before the other headers, this many filler bytes of header: one
    // endless line, or with headerLines lines of 64 bytes each.
    qint64 headerFill = -1;
    bool headerLines = false;
    // The filler (of the header or the body) goes out one byte every this
    // many ms instead of as fast as the client takes it.
    int trickleMs = 0;
};

struct WebRequest
{
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

class WebTestServer : public QTcpServer
{
public:
    WebTestServer(const QSslCertificate& cert = QSslCertificate(), const QSslKey& key = QSslKey())
        : cert_(cert)
        , key_(key)
    {
    }

    bool start() { return listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    bool isTls() const { return !cert_.isNull(); }
    QString base() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(isTls() ? "https" : "http").arg(serverPort());
    }

    // target: path and query as the client sends them.
    void route(const QByteArray& target, const WebResponse& response) { routes_[target] = response; }
    void serve(const QByteArray& target, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        WebResponse r;
        r.body = body;
        r.headers = headers;
        route(target, r);
    }
    void redirect(const QByteArray& target, const QByteArray& location, int status = 302)
    {
        WebResponse r;
        r.status = status;
        r.reason = "Found";
        r.headers << qMakePair(QByteArray("Location"), location);
        route(target, r);
    }
    void remove(const QByteArray& target) { routes_.remove(target); }

    QList<WebRequest> requests;
    // Body bytes sent per target, filler included.
    QHash<QByteArray, qint64> sent;
    int count(const QByteArray& target) const
    {
        int n = 0;
        for (const WebRequest& r : requests)
            n += r.target == target ? 1 : 0;
        return n;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (isTls()) {
            QSslSocket* ssl = new QSslSocket(this);
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                return;
            }
            ssl->setLocalCertificate(cert_);
            ssl->setPrivateKey(key_);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->startServerEncryption();
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this, ssl] { feed(ssl); });
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            streams_.remove(socket);
            socket->deleteLater();
        });
    }

private:
    struct Stream
    {
        QByteArray target;
        qint64 left = 0;
        QByteArray unit = " ";
        // Body bytes that go out before the filler, a chunk at a time.
        QByteArray data;
        qint64 dataAt = 0;
        bool stall = false;
        int trickleMs = 0;
        qint64 chunk = 256 * 1024;
    };

    void startStream(QTcpSocket* socket, const Stream& s)
    {
        streams_.insert(socket, s);
        if (s.trickleMs <= 0) {
            feed(socket);
            return;
        }
        QTimer* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, this, [this, socket, timer] {
            auto it = streams_.find(socket);
            if (it == streams_.end() || it->left <= 0) {
                timer->stop();
                return;
            }
            socket->write(it->unit.left(1));
            it->unit = it->unit.mid(1) + it->unit.left(1);
            --it->left;
            ++sent[it->target];
        });
        timer->start(s.trickleMs);
    }

    // Tops the socket's buffer up with filler while the client reads.
    void feed(QTcpSocket* socket)
    {
        auto it = streams_.find(socket);
        if (it == streams_.end() || it->trickleMs > 0)
            return;
        const qint64 chunk = it->chunk;
        // An encrypting socket takes plain bytes at once: count what waits
        // to go out encrypted as well.
        auto pending = [socket] {
            QSslSocket* ssl = qobject_cast<QSslSocket*>(socket);
            return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
        };
        while (it->left > 0 && pending() < 4 * chunk) {
            const qint64 n = qMin(chunk, it->left);
            if (it->dataAt < it->data.size()) {
                const QByteArray slice = it->data.mid(int(it->dataAt), int(qMin<qint64>(n, it->data.size() - it->dataAt)));
                socket->write(slice);
                it->dataAt += slice.size();
                it->left -= slice.size();
                sent[it->target] += slice.size();
                continue;
            }
            socket->write(it->unit.repeated(int(n / it->unit.size()) + 1).left(int(n)));
            it->left -= n;
            sent[it->target] += n;
        }
        if (it->left > 0)
            return;
        const bool stall = it->stall;
        streams_.erase(it);
        if (!stall)
            socket->disconnectFromHost();
    }

    void readFrom(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        WebRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length").toInt();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffers_.remove(socket);
        requests << request;

        WebResponse response;
        if (routes_.contains(request.target)) {
            response = routes_.value(request.target);
        } else {
            response.status = 404;
            response.reason = "Not Found";
            response.body = "not here";
        }
        if (response.hold)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
        if (response.headerFill > 0) {
            Stream s;
            s.target = request.target;
            s.left = response.headerFill;
            s.unit = response.headerLines ? "X-Fill: " + QByteArray(54, 'a') + "\r\n" : QByteArray("X-Fill: a");
            s.stall = true;
            s.trickleMs = response.trickleMs;
            socket->write(out);
            startStream(socket, s);
            return;
        }
        const qint64 whole = qMax<qint64>(response.body.size(), response.fillTo);
        const qint64 announced = response.announcedLength >= 0 ? response.announcedLength : whole;
        if (!response.noLength)
            out += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto& h : response.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "\r\n";
        // A large body goes out as the client takes it, as a real server's
        // would, not encrypted and buffered in one go.
        const bool streamed = request.method != "HEAD" && response.body.size() > response.chunk && response.trickleMs <= 0;
        if (streamed) {
            socket->write(out);
            Stream s;
            s.target = request.target;
            s.data = response.body;
            s.left = qMax<qint64>(response.body.size(), response.fillTo);
            s.unit = QByteArray(1, response.fill);
            s.stall = response.stall;
            s.chunk = response.chunk;
            startStream(socket, s);
            return;
        }
        if (request.method != "HEAD") {
            out += response.body;
            sent[request.target] += response.body.size();
        }
        socket->write(out);
        if (request.method != "HEAD" && (response.fillTo > response.body.size() || response.stall)) {
            Stream s;
            s.target = request.target;
            s.left = qMax<qint64>(0, response.fillTo - response.body.size());
            s.unit = QByteArray(1, response.fill);
            s.stall = response.stall;
            s.trickleMs = response.trickleMs;
            s.chunk = response.chunk;
            startStream(socket, s);
            return;
        }
        socket->disconnectFromHost();
    }

    QSslCertificate cert_;
    QSslKey key_;
    QHash<QByteArray, WebResponse> routes_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QTcpSocket*, Stream> streams_;
};

#endif // WEBTESTSERVER_H
