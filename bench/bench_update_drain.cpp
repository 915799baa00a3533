// Draining a download that piled up while the window's thread was busy.
// A server on a thread of its own sends the first 50, 100 and 200 MiB of a
// file over http on 127.0.0.1; the window's thread reads the update
// transfer's reply as the program does (1 MiB pieces at each readyRead)
// and, a quarter into the body, is held busy for 2 s. Our figure: the
// longest block of that thread outside the busy time, as processor time of
// the thread (wall time beside it). The floor reads the same bytes, the
// whole body, from a QBuffer in 1 MiB pieces, as one block. That the
// longest block is shorter than the floor's whole read says only that the
// drain is cut into pieces; what the reading costs is the second figure:
// the reading thread's processor time over the whole download (less the
// busy time) per MiB, against that of a bare QNetworkAccessManager reply
// of the same bytes from the same server, read the same way with the same
// busy time. Both check the bytes they read last against the file's. Also
// the peak resident growth over our rounds, against the backlog's bound.
// Each figure is the median of its rounds, floor and ours taking turns;
// the last line is the worst ratio over the sizes and the two figures.
// Usage: bench_update_drain [rounds, default 3]
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "AppVersionCache.h"
#include "UpdateLimits.h"
#include "UpdateTransferManager.h"
#include "UpdateTransferReply.h"

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 Piece = MiB;
constexpr int BusyMs = 2000;

qint64 threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

qint64 statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray k = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Answers "GET /<bytes>" with that many bytes of the file, then closes.
class FileServer
{
public:
    explicit FileServer(const QString& path)
    {
        file_ = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (file_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(listener_, 4) != 0
            || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FileServer()
    {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
        if (file_ >= 0)
            ::close(file_);
    }
    quint16 port() const { return port_; }

private:
    void serve()
    {
        while (!stopping_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, int(n));
            }
            const qint64 size = request.split(' ').value(1).mid(1).toLongLong();
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size)
                                    + "\r\nConnection: close\r\n\r\n";
            bool ok = send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size();
            off_t at = 0;
            while (ok && at < size) {
                const ssize_t n = sendfile(fd, file_, &at, size_t(size - at));
                ok = n > 0;
            }
            ::close(fd);
        }
    }

    int file_ = -1;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Figures
{
    qint64 cpuUs = 0;
    qint64 wallUs = 0;
    // The reading thread's processor time for the whole body.
    qint64 totalCpuUs = 0;
    qint64 growthKiB = 0;
    bool ok = false;
};

// The whole body from memory, in pieces.
Figures floorRound(const QByteArray& bytes)
{
    static char scratch[Piece];
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Figures f;
    QElapsedTimer wall;
    const qint64 cpu = threadCpuUs();
    wall.start();
    qint64 total = 0;
    for (qint64 n; (n = buffer.read(scratch, Piece)) > 0;)
        total += n;
    f.wallUs = wall.nsecsElapsed() / 1000;
    f.cpuUs = threadCpuUs() - cpu;
    f.totalCpuUs = f.cpuUs;
    f.ok = total == bytes.size();
    return f;
}

// The floor for the time per MiB: the same download from the same server
// through a bare QNetworkAccessManager reply (Qt's own http thread beside
// the reading one, as the transfer's thread is beside ours), its backlog
// bounded as the transfer's is, read as ours is (1 MiB pieces at each
// readyRead), the thread held busy for 2 s a quarter of the way in as
// well, that time taken off.
Figures bareReplyRound(QNetworkAccessManager& manager, quint16 port, qint64 size, const QByteArray& bytes)
{
    static char scratch[Piece];
    Figures f;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(size));
    const qint64 startCpu = threadCpuUs();
    qint64 busyCpu = 0;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    // Held to the same backlog as the transfer's: Qt's thread stops
    // reading the socket meanwhile.
    reply->setReadBufferSize(UpdateTransferReply::Backlog);
    qint64 total = 0;
    qint64 last = 0;
    bool busyAsked = false;
    bool busyDone = false;
    const auto readAll = [&] {
        for (qint64 n; (n = reply->read(scratch, Piece)) > 0;) {
            total += n;
            last = n;
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        readAll();
        if (!busyAsked && total >= size / 4) {
            busyAsked = true;
            QTimer::singleShot(0, [&] {
                const qint64 cpu = threadCpuUs();
                QElapsedTimer spin;
                spin.start();
                while (spin.elapsed() < BusyMs) {
                }
                busyCpu += threadCpuUs() - cpu;
                busyDone = true;
            });
        }
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    readAll();
    f.totalCpuUs = threadCpuUs() - startCpu - busyCpu;
    f.ok = busyDone && reply->error() == QNetworkReply::NoError && total == size && last > 0
           && std::memcmp(scratch, bytes.constData() + (total - last), size_t(last)) == 0;
    if (!f.ok)
        std::fprintf(stderr, "bare download of %lld bytes: %lld read, %s\n", size, total,
                     qPrintable(reply->errorString()));
    delete reply;
    // What Qt's reply left in the heap would count as our rounds' growth.
    malloc_trim(0);
    return f;
}

// One download through the update transfer, read as the program reads it.
// Its resident growth is counted from the size before the first measured
// round (plus the floor's bytes, which are held meanwhile), so that what
// earlier rounds left behind counts as well.
// Unmetered, the meter's 1 ms timer does not add its own time to the
// reading thread's: the round for the time per MiB.
Figures oursRound(UpdateTransferManager& manager, quint16 port, qint64 size, qint64 before, bool busy = true,
                  bool metered = true, const QByteArray* bytes = nullptr)
{
    static char scratch[Piece];
    Figures f;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(size));
    resetPeak();
    const qint64 startCpu = threadCpuUs();
    qint64 allBusyCpu = 0;

    QNetworkReply* reply = manager.get(AppVersionCache::request(url, QString()), UpdateLimits::ProgramPackage);
    qint64 total = 0;
    qint64 last = 0;
    bool busyDone = false;
    bool busyAsked = false;
    // Processor time and wall time at the meter's last run; the busy
    // handler's own share is taken off the gap it falls in.
    qint64 lastCpu = threadCpuUs();
    QElapsedTimer wall;
    wall.start();
    qint64 lastWall = 0;
    qint64 busyCpu = 0;
    qint64 busyWall = 0;
    auto sample = [&] {
        const qint64 cpu = threadCpuUs();
        const qint64 now = wall.nsecsElapsed() / 1000;
        f.cpuUs = std::max(f.cpuUs, cpu - lastCpu - busyCpu);
        f.wallUs = std::max(f.wallUs, now - lastWall - busyWall);
        busyCpu = busyWall = 0;
        lastCpu = cpu;
        lastWall = now;
    };
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    meter.setInterval(1);
    QObject::connect(&meter, &QTimer::timeout, sample);
    if (metered)
        meter.start();

    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        for (qint64 n; (n = reply->read(scratch, Piece)) > 0;) {
            total += n;
            last = n;
        }
        if (busy && !busyAsked && total >= size / 4) {
            busyAsked = true;
            QTimer::singleShot(0, [&] {
                const qint64 cpu = threadCpuUs();
                QElapsedTimer spin;
                spin.start();
                while (spin.elapsed() < BusyMs) {
                }
                busyWall += spin.nsecsElapsed() / 1000;
                const qint64 spent = threadCpuUs() - cpu;
                busyCpu += spent;
                allBusyCpu += spent;
                busyDone = true;
            });
        }
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    for (qint64 n; (n = reply->read(scratch, Piece)) > 0;) {
        total += n;
        last = n;
    }
    sample();
    meter.stop();
    f.totalCpuUs = threadCpuUs() - startCpu - allBusyCpu;
    f.growthKiB = statusKiB("VmHWM") - before;
    f.ok = busyDone == busy && reply->error() == QNetworkReply::NoError && total == size;
    // The same bytes as the floor's, where it is compared.
    if (bytes)
        f.ok = f.ok && last > 0 && std::memcmp(scratch, bytes->constData() + (total - last), size_t(last)) == 0;
    if (!f.ok)
        std::fprintf(stderr, "download of %lld bytes: %lld read, %s\n", size, total,
                     qPrintable(reply->errorString()));
    delete reply;
    return f;
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const std::vector<qint64> sizes{50 * MiB, 100 * MiB, 200 * MiB};

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.bin"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(int(16 * MiB), Qt::Uninitialized);
        QRandomGenerator gen(29);
        for (qint64 written = 0; written < sizes.back(); written += block.size()) {
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            out.write(block);
        }
    }
    FileServer server(path);
    if (!server.port())
        return 1;
    UpdateTransferManager manager;
    // The transfer thread and libcurl start once, before any figure; so
    // do Qt's http thread and its connection cache.
    oursRound(manager, server.port(), 8 * MiB, 0, false);
    QNetworkAccessManager bare;
    bare.setProxy(QNetworkProxy::NoProxy);
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly) || !bareReplyRound(bare, server.port(), 8 * MiB, in.read(8 * MiB)).ok)
            return 1;
    }
    const qint64 resident = statusKiB("VmRSS");

    std::printf("reading thread's longest block, processor time (wall time), median of %d rounds\n", rounds);
    std::printf("backlog bound %lld MiB\n", UpdateTransferReply::Backlog / MiB);
    double worst = 0;
    bool ok = true;
    for (qint64 size : sizes) {
        QByteArray bytes;
        {
            QFile in(path);
            if (in.open(QIODevice::ReadOnly))
                bytes = in.read(size);
        }
        // Its first read pays for the machine's first touch of the memory,
        // which the reader of a download never does.
        floorRound(bytes);
        const qint64 base = resident + bytes.size() / 1024;
        std::vector<qint64> oursCpu, oursWall, floorCpu, floorWall, oursTotal, floorTotal;
        qint64 growth = 0;
        for (int r = 0; r < rounds; ++r) {
            // Turns: the floor first in even rounds, ours in odd ones.
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (r % 2 == 0)) {
                    const Figures f = floorRound(bytes);
                    ok = ok && f.ok;
                    floorCpu.push_back(f.cpuUs);
                    floorWall.push_back(f.wallUs);
                    const Figures b = bareReplyRound(bare, server.port(), size, bytes);
                    ok = ok && b.ok;
                    floorTotal.push_back(b.totalCpuUs);
                } else {
                    const Figures f = oursRound(manager, server.port(), size, base);
                    ok = ok && f.ok;
                    oursCpu.push_back(f.cpuUs);
                    oursWall.push_back(f.wallUs);
                    growth = std::max(growth, f.growthKiB);
                    const Figures u = oursRound(manager, server.port(), size, base, true, false, &bytes);
                    ok = ok && u.ok;
                    oursTotal.push_back(u.totalCpuUs);
                    growth = std::max(growth, u.growthKiB);
                }
            }
        }
        const qint64 ours = median(oursCpu);
        const qint64 floor = std::max<qint64>(1, median(floorCpu));
        const double ratio = double(ours) / double(floor);
        const double mib = double(size) / double(MiB);
        const double oursPerMiB = double(median(oursTotal)) / mib;
        const double floorPerMiB = std::max(1.0, double(median(floorTotal))) / mib;
        const double perMiBRatio = oursPerMiB / floorPerMiB;
        worst = std::max({worst, ratio, perMiBRatio});
        std::printf("%lld MiB: longest block ours %.2f ms (%.2f ms), floor %.2f ms (%.2f ms), ratio %.3f; "
                    "reading thread per MiB ours %.1f us, bare reply %.1f us, ratio %.2f; "
                    "peak resident growth %.1f MiB (%.2f of the bound)\n",
                    size / MiB, ours / 1000.0, median(oursWall) / 1000.0, floor / 1000.0,
                    median(floorWall) / 1000.0, ratio, oursPerMiB, floorPerMiB, perMiBRatio, growth / 1024.0,
                    double(growth) * 1024 / double(UpdateTransferReply::Backlog));
    }
    if (!ok) {
        std::printf("a round failed\n");
        return 1;
    }
    std::printf("ratio: %.3f\n", worst);
    return 0;
}
