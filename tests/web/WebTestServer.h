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
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }

private:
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
        const qint64 announced = response.announcedLength >= 0 ? response.announcedLength : response.body.size();
        out += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto& h : response.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "\r\n";
        if (request.method != "HEAD")
            out += response.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    QSslCertificate cert_;
    QSslKey key_;
    QHash<QByteArray, WebResponse> routes_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

#endif // WEBTESTSERVER_H
