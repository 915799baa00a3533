/*
 * Exercises AppSendVersionInfo() against a local HTTPS server and checks both what is posted and
 * how the answer is judged. Before a test or data row runs, init() sets up a fresh server and
 * points endpoint at it. The test then routes an answer, calls send(), and examines the returned
 * text, the captured log and the requests the server recorded. An empty return means success;
 * other text is the reason for failure. Routes must be set before send(), which returns with the
 * outcome already decided.
 */
#include <QCryptographicHash>
#include <QUrlQuery>
#include <QtTest>

#include "AppSendVersionInfo.h"
#include "MessageCapture.h"
#include "UpdateLimits.h"
#include "UpdateTransferManager.h"
#include "WebTestKeys.h"
#include "WebTestServer.h"

namespace {

// Splits at '&' before decoding, so an escaped %26 inside a value can't end its field. A repeated
// name keeps its last value, and '+' stays a plus because fromPercentEncoding() decodes only %XX.
QMap<QString, QString> formFields(const QByteArray& body)
{
    QMap<QString, QString> out;
    for (const QByteArray& item : body.split('&')) {
        // Only the first '=' separates name from value. Without one, eq is -1 and the whole item
        // becomes both name and value: "abc" gives abc -> abc.
        const int eq = item.indexOf('=');
        out.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(eq))),
                   QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(eq + 1))));
    }
    return out;
}

bool isLowerHex32(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(s).hasMatch();
}

} // namespace

class tst_VersionReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answers_data();
    void answers();
    void answerPastLimit();
    void postOverHttps();
    void valuesArriveWhole();
    void saltsDiffer();
    void plainHttpNotSent();
    void noDowngradeRedirect();
    void defaultEndpointIsHttps();

private:
    QString send(const QString& user = QStringLiteral("maker"), const QString& url = QStringLiteral("https://h/$ID.zip"));

    TestCertificate cert;
    std::unique_ptr<WebTestServer> tls;
    QUrl endpoint;
};

void tst_VersionReport::initTestCase()
{
    cert = TestCertificate::make();
    QVERIFY(!cert.certificate.isNull());
    QVERIFY(!cert.key.isNull());
    cert.trust();
}

// Qt Test runs this before each test function and data row. The new server starts with no recorded
// requests, and resetting endpoint undoes the plain address plainHttpNotSent() leaves there.
void tst_VersionReport::init()
{
    tls.reset(new WebTestServer(cert.certificate, cert.key));
    QVERIFY(tls->start());
    endpoint = QUrl(tls->base() + QStringLiteral("/vistrum/version.php"));
}

// The fixed arguments reappear in postOverHttps(): 7 arrives as r, 5 and 0 as api "5.0". The
// manager lives for one call, so calls share no connection state through it.
QString tst_VersionReport::send(const QString& user, const QString& url)
{
    UpdateTransferManager manager;
    return AppSendVersionInfo(manager, user, QStringLiteral("s3cret"), QStringLiteral("VX_Logic"),
                              QStringLiteral("linux64"), 7, 5, 0, url, QStringLiteral("0123abcd"), endpoint);
}

void tst_VersionReport::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");
    // Exactly "OK" counts as success: a line feed or lower case turns the answer into an error
    // text, while status 500 with body "OK" still succeeds.
    QTest::newRow("OK") << QByteArray("OK") << 200 << "";
    QTest::newRow("OK and line feed") << QByteArray("OK\n") << 200 << "OK\n";
    QTest::newRow("lower case") << QByteArray("ok") << 200 << "ok";
    QTest::newRow("refusal") << QByteArray("bad password") << 200 << "bad password";
    QTest::newRow("OK with error status") << QByteArray("OK") << 500 << "";
    // An empty body needs a text of its own, since returning it unchanged would read as success.
    QTest::newRow("empty answer") << QByteArray() << 200 << "No answer from the version database";
}

void tst_VersionReport::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    WebResponse r;
    r.status = status;
    r.body = answer;
    tls->route("/vistrum/version.php", r);
    MessageLog log;
    const QString result = send();
    QTEST(result, "result");
    QCOMPARE(log.count(QStringLiteral("Failed to update version database:")), result.isEmpty() ? 0 : 1);
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
}

// An answer announced past its bound is not taken: the report failed, for
// that reason.
void tst_VersionReport::answerPastLimit()
{
    WebResponse r;
    r.body = "OK";
    // 1 << 20 puts the answer 1 MiB (1048576 bytes) above the limit.
    r.fillTo = UpdateLimits::VersionReport + (1 << 20);
    tls->route("/vistrum/version.php", r);
    MessageLog log;
    const QString result = send();
    QVERIFY2(result.contains(QStringLiteral("more than the limit of %1").arg(UpdateLimits::VersionReport)),
             qPrintable(result));
    QCOMPARE(log.count(QStringLiteral("Failed to update version database:")), 1);
}

void tst_VersionReport::postOverHttps()
{
    tls->serve("/vistrum/version.php", "OK");
    QCOMPARE(send(), QString());
    QCOMPARE(tls->requests.size(), 1);
    const WebRequest& req = tls->requests.first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.target, QByteArray("/vistrum/version.php"));
    QCOMPARE(req.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(!req.body.contains("s3cret"));
    const QMap<QString, QString> f = formFields(req.body);
    // QMap returns its keys sorted, so the expected list must stay alphabetical. Comparing the
    // whole list also catches an extra field.
    QCOMPARE(f.keys(), (QStringList{"api", "arch", "id", "pass", "r", "salt", "sha1", "url", "user"}));
    QVERIFY(isLowerHex32(f.value("salt")));
    QVERIFY(isLowerHex32(f.value("pass")));
    // The expected pass is MD5(salt + hex(MD5(password))): the inner digest enters as 32
    // lower-case hex characters, not as 16 raw bytes.
    const QByteArray inner = QCryptographicHash::hash("s3cret", QCryptographicHash::Md5).toHex();
    QCOMPARE(f.value("pass").toLatin1(),
             QCryptographicHash::hash(f.value("salt").toLatin1() + inner, QCryptographicHash::Md5).toHex());
    QCOMPARE(f.value("api"), QStringLiteral("5.0"));
    QCOMPARE(f.value("r"), QStringLiteral("7"));
    QCOMPARE(f.value("id"), QStringLiteral("VX_Logic"));
    QCOMPARE(f.value("sha1"), QStringLiteral("0123abcd"));
}

void tst_VersionReport::valuesArriveWhole()
{
    tls->serve("/vistrum/version.php", "OK");
    // Sent unescaped, the '&' would cut user to "a" and create a field named b, so the size check
    // below would see ten fields instead of nine.
    const QString user = QStringLiteral("a&b=c%d#e f+g");
    const QString url = QStringLiteral("https://h/x?a=1&b=2#frag");
    QCOMPARE(send(user, url), QString());
    const QMap<QString, QString> f = formFields(tls->requests.first().body);
    QCOMPARE(f.value("user"), user);
    QCOMPARE(f.value("url"), url);
    QCOMPARE(f.size(), 9);
}

void tst_VersionReport::saltsDiffer()
{
    tls->serve("/vistrum/version.php", "OK");
    QCOMPARE(send(), QString());
    QCOMPARE(send(), QString());
    QCOMPARE(tls->requests.size(), 2);
    QVERIFY(formFields(tls->requests[0].body).value("salt") != formFields(tls->requests[1].body).value("salt"));
}

void tst_VersionReport::plainHttpNotSent()
{
    WebTestServer plain;
    QVERIFY(plain.start());
    plain.serve("/vistrum/version.php", "OK");
    endpoint = QUrl(plain.base() + QStringLiteral("/vistrum/version.php"));
    MessageLog log;
    const QString result = send();
    QVERIFY(!result.isEmpty());
    QVERIFY(result.contains(QStringLiteral("not https")));
    QCOMPARE(log.count(QStringLiteral("Version report not sent")), 1);
    // Runs the event loop for 200 ms so that a late connection would be recorded before the list
    // is checked.
    QTest::qWait(200);
    QVERIFY(plain.requests.isEmpty());
}

void tst_VersionReport::noDowngradeRedirect()
{
    WebTestServer plain;
    QVERIFY(plain.start());
    plain.serve("/vistrum/version.php", "OK");
    // Status 307 keeps the method and body, so following it would post the whole form, salted hash
    // included, over plain HTTP.
    tls->redirect("/vistrum/version.php", (plain.base() + QStringLiteral("/vistrum/version.php")).toLatin1(), 307);
    const QString result = send();
    QVERIFY(!result.isEmpty());
    QVERIFY(plain.requests.isEmpty());
}

// The other tests pass their own endpoint, so only this one notices a change to the built-in
// address. It checks the scheme without posting.
void tst_VersionReport::defaultEndpointIsHttps()
{
    QCOMPARE(AppVersionReportEndpoint().scheme(), QStringLiteral("https"));
}

QTEST_MAIN(tst_VersionReport)
#include "tst_versionreport.moc"
