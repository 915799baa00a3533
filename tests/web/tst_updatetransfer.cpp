// The update transfer itself against servers on 127.0.0.1: a reader that
// falls behind.
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

#include "AppVersionCache.h"
#include "ReplyGuard.h"
#include "UpdateLimits.h"
#include "UpdateTransferManager.h"
#include "UpdateTransferReply.h"
#include "WebTestKeys.h"
#include "WebTestServer.h"

namespace {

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
    ReplyGuard::setTransferTimeoutForTests(1000);
    ReplyGuard::setTransferDeadlineForTests(5000);
    WebTestServer server(tls ? cert.certificate : QSslCertificate(), tls ? cert.key : QSslKey());
    QVERIFY(server.start());
    // More than the bound and what the sockets of both ends can hold.
    const QByteArray body = noise(32 << 20);
    server.serve("/big", body);

    UpdateTransferManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.get(AppVersionCache::request(QUrl(server.base() + QStringLiteral("/big")), QString())));
    ReplyGuard::watch(reply.get(), UpdateLimits::ProgramPackage);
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
    QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() > full, 30000);
    // The reader stays away past both limits, which would each have ended
    // the transfer had its waiting counted.
    QTest::qWait(6000);
    QVERIFY2(!reply->isFinished(), qPrintable(ReplyGuard::errorText(reply.get())));
    QVERIFY2(most <= UpdateTransferReply::Backlog, qPrintable(QString::number(most)));
    QVERIFY(reply->bytesAvailable() <= UpdateTransferReply::Backlog);
    // It waited for the reader: what was sent is short of the body.
    QVERIFY2(server.sent.value("/big") < body.size(), qPrintable(QString::number(server.sent.value("/big"))));

    reading = true;
    drain();
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
    drain();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY2(most <= UpdateTransferReply::Backlog, qPrintable(QString::number(most)));
    QCOMPARE(got.size(), body.size());
    QVERIFY(got == body);
}

QTEST_MAIN(tst_UpdateTransfer)
#include "tst_updatetransfer.moc"
