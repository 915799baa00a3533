// An update transfer against a server on 127.0.0.1 that answers with the
// input: the first byte picks GET or HEAD and the body's limit, the rest is
// sent as the answer, then the connection is closed. Whatever comes, the
// reply finishes, holds no more than its limit, and a reply the guard
// stopped reports an error.
#include <QByteArray>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "FuzzQuiet.h"
#include "ReplyGuard.h"
#include "UpdateTransferManager.h"

namespace {

std::mutex answerMutex;
QByteArray answer;
int listener = -1;
quint16 port = 0;

// One connection at a time: reads the request's head, sends the answer.
void serve()
{
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n") && request.size() < 65536) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, int(n));
        }
        QByteArray out;
        {
            std::lock_guard<std::mutex> lock(answerMutex);
            out = answer;
        }
        qint64 done = 0;
        while (done < out.size()) {
            const ssize_t n = send(fd, out.constData() + done, size_t(out.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += n;
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start("fuzz_transferreply");
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        abort();
    port = ntohs(address.sin_port);
    std::thread(serve).detach();
    ReplyGuard::setTransferTimeoutForTests(2000);
    ReplyGuard::setTransferDeadlineForTests(4000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool head = data[0] & 1;
    const qint64 limit = qint64(data[0] >> 1) * 64;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        answer = QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1));
    }
    static UpdateTransferManager manager;
    // Redirects are not followed: they could lead off this host.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(port)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = head ? manager.head(request, limit) : manager.get(request, limit);
    QEventLoop wait;
    QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(10000, &wait, [] { abort(); });
    wait.exec();
    if (!reply->isFinished() || reply->bytesAvailable() > limit)
        abort();
    if (!ReplyGuard::failure(reply).isEmpty() && reply->error() == QNetworkReply::NoError)
        abort();
    (void)reply->readAll();
    (void)reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    (void)reply->rawHeaderPairs();
    delete reply;
    return 0;
}
