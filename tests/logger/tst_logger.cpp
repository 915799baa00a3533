// The logger: real handler, real log file, threads, a stuck lock, an unwritable folder.
#include "LogHtml.h"
#include "VX_Logger.h"
#include "VX_LoggerEvent.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "MessageCapture.h"

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {

// Stands in for the main window: collects what the logger posts.
class Pane : public QObject
{
public:
    // Qt routes events of user-registered types here. The tests run no event loop, so this happens
    // only inside QCoreApplication::sendPostedEvents(), and nothing arrives in the middle of a
    // case.
    void customEvent(QEvent* e) override
    {
        // This check is what makes the static_cast below valid, so it has to stay ahead of it.
        if (e->type() != VX_LoggerEvent::type())
            return;
        // Counts events, not lines: one event can carry many lines, and the cases compare the two
        // numbers to see that lines are batched.
        ++messages;
        // The range expression is evaluated once, so takeLines() is called a single time per
        // event.
        for (const VX_LoggerEvent::Line& line : static_cast<VX_LoggerEvent*>(e)->takeLines())
            lines.append(line);
    }
    // Grows across events in delivery order; the cases index into it by the order of logging.
    QVector<VX_LoggerEvent::Line> lines;
    int messages = 0;
};

// Returns an empty list both for a file that can't be opened and for an empty one. Where the
// difference matters, the cases ask QFile::exists() as well.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    // The newline that ends the last line leaves an empty piece after the split: "a\nb\n" gives
    // "a", "b" and "", and dropping the last leaves 2. An empty file gives one empty piece and so
    // ends up as no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Anchored at both ends, so two lines run together or a line cut at the front do not match. Group
// 1 is the time to the second, group 2 the three-character tag, group 3 the text: a line ending in
// " | .W. | a warning" gives ".W." and "a warning".
const QRegularExpression linePattern(
    QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) \\| (D\\.\\.|\\.W\\.|\\.\\.E|\\*\\*\\*|\\?\\?\\?) \\| (.*)$"));

} // namespace

class tst_Logger : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> home;

private slots:
    // Runs before each case and each data row. The capture handler must be in place before a case
    // creates its logger, because the logger passes messages on to the handler it found.
    void init()
    {
        // A fresh home per case: the data folder follows $HOME.
        home.reset(new QTemporaryDir);
        QVERIFY(home->isValid());
        qputenv("HOME", home->path().toLocal8Bit());
        // Throws away what an earlier case left behind, so the counts in each case start from
        // zero.
        takeCaptured();
        qInstallMessageHandler(captureHandler);
    }
    // Runs even when a failed check has returned early from a case and left its logger's handler
    // installed; Qt's default handler takes over again.
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
    }

    // The expected paths use this case's own temporary home, so a path remembered from an earlier
    // home would fail here.
    void folders()
    {
        QCOMPARE(VX_Logger::dataPath(), home->path() + QStringLiteral("/Documents/Vistrum"));
        QCOMPARE(VX_Logger::logPath(), home->path() + QStringLiteral("/Documents/Vistrum/logs"));
    }

    void fileNameAndLines()
    {
        Pane pane;
        // Taken on either side of the constructor, to bracket the time stamp in the file name.
        const QDateTime before = QDateTime::currentDateTime();
        auto* logger = new VX_Logger(QStringLiteral("LogTest"), &pane);
        const QDateTime after = QDateTime::currentDateTime();
        // The constructor makes the folder, although the file itself has to wait for a first line.
        QVERIFY(QFileInfo(VX_Logger::logPath()).isDir());

        const QString name = logger->fileName();
        // The folder path is escaped because characters such as a dot in it would otherwise act as
        // pattern syntax.
        const QRegularExpression namePattern(QStringLiteral("^%1/LogTest-(\\d{8}-\\d{6})\\.log$")
                                                 .arg(QRegularExpression::escape(VX_Logger::logPath())));
        const QRegularExpressionMatch m = namePattern.match(name);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        // The stamp has whole seconds only, so the milliseconds are taken off the lower bound.
        // With a start at 10.700 s and a stamp of 10 s, the plain comparison would fail.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
        QVERIFY2(!QFile::exists(name), "the file is created by the first line");

        qDebug("debug %d", 1);
        qWarning("a warning");
        qCritical("a critical");
        qInfo("an info");
        // An empty text goes to the previous handler and the pane but adds no line to the file.
        // That is why the counts below differ: 4 lines in the file, 5 in the pane.
        qDebug("%s", "");
        // Deleted before the next message, which must then reach the previous handler alone: 5
        // messages with the logger plus 1 after it make the 6 captured.
        delete logger;
        qDebug("after the logger");

        const QStringList lines = readLines(name);
        QStringList tagged;
        for (const QString& line : lines) {
            const QRegularExpressionMatch lm = linePattern.match(line);
            QVERIFY2(lm.hasMatch(), qPrintable(line));
            tagged << lm.captured(2) + QLatin1Char(' ') + lm.captured(3);
        }
        QCOMPARE(tagged, QStringList({"D.. debug 1", ".W. a warning", "..E a critical", "??? an info"}));

        // The previous handler saw everything, the empty text too.
        const QList<Captured> seen = takeCaptured();
        QCOMPARE(seen.size(), 6);
        QCOMPARE(seen.at(4).text, QString());

        // The pane got every message, the empty one included, with the line's
        // time: all of them in the one message posted for the first.
        QCoreApplication::sendPostedEvents(&pane);
        QCOMPARE(pane.messages, 1);
        QCOMPARE(pane.lines.size(), 5);
        QCOMPARE(pane.lines.at(1).msgtype, int(QtWarningMsg));
        QCOMPARE(pane.lines.at(1).msgtext, QStringLiteral("a warning"));
        QCOMPARE(pane.lines.at(4).msgtext, QString());
        QCOMPARE(pane.lines.at(4).msgtype, int(QtDebugMsg));
        QCOMPARE(pane.lines.at(3).msgtype, int(QtInfoMsg));
        // Index 1 is the warning in both lists. File and pane indexes agree up to 3, because the
        // message missing from the file is the last one.
        const QString lineTime = linePattern.match(lines.at(1)).captured(1);
        // The pane gets seconds since the epoch and the file gets formatted local time; formatting
        // the first must give the second.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(pane.lines.at(1).msgtime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 lineTime);
    }

    void markupIsForThePaneOnly()
    {
        // A load-logging line: markup for the pane, plain text for the file
        // and the terminal (the previous handler), from any thread. The same
        // text logged by anyone else is an ordinary line, even when a markup
        // line of that text went unseen before the logger existed.
        const QString html = QStringLiteral("<span style=\"background-color: #f0f0f0;\">Thread</span> <tt>%1</tt> run()")
                                 .arg(LogHtml::escaped(QStringLiteral("A&B <x> \"q\"")));
        const QString plain = QStringLiteral("Thread A&B <x> \"q\" run()");
        LogHtml::debug(html);
        // Without a logger the markup goes out unchanged. Taking it here also empties the capture,
        // so that only the four messages below are counted later.
        QCOMPARE(takeCaptured().at(0).text, html);

        Pane pane;
        auto* logger = new VX_Logger(QStringLiteral("LogPlain"), &pane);
        LogHtml::debug(html);
        // Without noquote() QDebug would put quotes around the string and escape those inside, and
        // the text would no longer equal html.
        qDebug().noquote() << html;
        qDebug("<b>not ours</b>");
        // The lambda holds html by reference, which is fine because the thread is waited for
        // before html goes away. Waiting also fixes this line as the fourth.
        QThread* other = QThread::create([&html] { LogHtml::debug(html); });
        other->start();
        QVERIFY(other->wait(10000));
        delete other;
        const QString name = logger->fileName();
        delete logger;

        const QStringList lines = readLines(name);
        QCOMPARE(lines.size(), 4);
        // Same order as the calls: the first and last came through LogHtml::debug() and lose their
        // markup, while the two from qDebug() keep their text as it is.
        const QStringList texts = {plain, html, QStringLiteral("<b>not ours</b>"), plain};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(lines.at(i).endsWith(QStringLiteral(" | D.. | ") + texts.at(i)), qPrintable(lines.at(i)));
        const QList<Captured> seen = takeCaptured();
        QCOMPARE(seen.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(seen.at(i).type, QtDebugMsg);
            QCOMPARE(seen.at(i).text, texts.at(i));
        }
        QCoreApplication::sendPostedEvents(&pane);
        QCOMPARE(pane.lines.size(), 4);
        const bool markup[] = {true, false, false, true};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(pane.lines.at(i).markup, markup[i]);
            QCOMPARE(pane.lines.at(i).msgtext, i == 2 ? texts.at(2) : html);
        }
    }

    void plainTextOfMarkup_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        QTest::newRow("tags") << QStringLiteral("<b>a</b> <tt>b</tt>") << QStringLiteral("a b");
        // Entities are replaced in a single pass: "&amp;amp;" becomes "&amp;" and is not read
        // again. "&nbsp;" and the unfinished "&x" are not among those replaced and stay as
        // written.
        QTest::newRow("entities") << QStringLiteral("&lt;x&gt; &quot;&#39; &amp;amp; &nbsp;&x")
                                  << QStringLiteral("<x> \"' &amp; &nbsp;&x");
        // The tags go first: an entity split by a tag is read whole.
        QTest::newRow("split") << QStringLiteral("&l<i>t;") << QStringLiteral("<");
        // A "<" with no ">" after it is no tag and "&gt" without its semicolon is no entity, so
        // the text passes unchanged.
        QTest::newRow("open tag") << QStringLiteral("a < b &gt") << QStringLiteral("a < b &gt");
        QTest::newRow("only tags") << QStringLiteral("<b></b>") << QString();
    }
    void plainTextOfMarkup()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        auto* logger = new VX_Logger(QStringLiteral("LogMarkup"), nullptr);
        LogHtml::debug(html);
        const QString name = logger->fileName();
        delete logger;
        const QStringList lines = readLines(name);
        // Text that is empty once the tags are gone adds no line to the file, yet the previous
        // handler still gets one message, as checked below.
        if (plain.isEmpty()) {
            QVERIFY(lines.isEmpty());
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.at(0).endsWith(QStringLiteral(" | D.. | ") + plain), qPrintable(lines.at(0)));
        }
        const QList<Captured> seen = takeCaptured();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).text, plain);
    }

    void escapedAsQt_data()
    {
        // Qt's own toHtmlEscaped() is the reference, so the rows need no expected column. The
        // "all" row includes an apostrophe, which Qt leaves alone, and an existing "&amp;", which
        // is escaped again.
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("Logic Box [12]");
        QTest::newRow("empty") << QString();
        QTest::newRow("all") << QStringLiteral("<a href=\"x\">&amp;'</a>");
        // A special character at the very end, with no plain text after it to copy.
        QTest::newRow("last") << QStringLiteral("a>");
    }
    void escapedAsQt()
    {
        QFETCH(QString, text);
        QCOMPARE(LogHtml::escaped(text), text.toHtmlEscaped());
    }

    // Every line is in the file as soon as the message returns, with the
    // logger still open, and stays there when the process is killed.
    void lineIsInTheFileAtOnce()
    {
        auto* logger = new VX_Logger(QStringLiteral("LogAtOnce"), nullptr);
        const QString name = logger->fileName();
        for (int i = 0; i < 50; ++i) {
            qWarning("line %d", i);
            // The file is opened anew on each round while the logger still has it open, so text
            // waiting in the logger's own buffer would not be seen. After the message with i = 0
            // there must be 1 line.
            const QStringList lines = readLines(name);
            QCOMPARE(lines.size(), i + 1);
            QVERIFY2(lines.last().endsWith(QStringLiteral(" | .W. | line %1").arg(i)), qPrintable(lines.last()));
        }
        delete logger;
        // Closing the logger must neither add nor repeat a line.
        QCOMPARE(readLines(name).size(), 50);
    }

    void killedProcessLeavesEveryLine()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child must log below this case's temporary home, where the files are looked for
        // afterwards.
        env.insert(QStringLiteral("HOME"), home->path());
        child.setProcessEnvironment(env);
        // Starts this same program again; main() recognises the argument and logs instead of
        // running the tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--killed-child")});
        QVERIFY(child.waitForFinished(20000));
        // On Unix an end by signal counts as CrashExit, so this shows that the child was killed
        // and did not simply return.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The name contains the child's start time, so it is found by pattern; exactly one file
        // must match.
        const QStringList files = QDir(VX_Logger::logPath()).entryList({QStringLiteral("LogKilled-*.log")});
        QCOMPARE(files.size(), 1);
        const QStringList lines = readLines(VX_Logger::logPath() + QLatin1Char('/') + files.first());
        // Must equal the loop count in main()'s killed-child branch; the index check below then
        // proves that none is missing or out of order.
        QCOMPARE(lines.size(), 2000);
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).endsWith(QStringLiteral(" | D.. | before the kill %1").arg(i)), qPrintable(lines.at(i)));
    }

    // The file holds a line's text in the locale's encoding, whatever it holds.
    void lineEncoding()
    {
        auto* logger = new VX_Logger(QStringLiteral("LogEncoding"), nullptr);
        const QString name = logger->fileName();
        // Covers two-, three- and four-byte UTF-8, then lone surrogates at the start and at the
        // end of a text. The last entry has a lone high surrogate directly before a valid pair,
        // then 0x7ff and 0x800, where UTF-8 goes from two bytes to three.
        const QVector<QString> texts = {
            QStringLiteral("plain"),
            QString::fromUtf8("\xc3\xa4\xc3\xb6 \xe2\x82\xac \xf0\x9d\x84\x9e end"),
            QString(QChar(0xd834)) + QStringLiteral(" lone high"),
            QStringLiteral("lone low ") + QChar(0xdd1e),
            QStringLiteral("high last ") + QChar(0xd834),
            QString(QChar(0xd834)) + QChar(0xd834) + QChar(0xdd1e) + QChar(0x7ff) + QChar(0x800) + QChar(0xffff),
        };
        for (const QString& text : texts)
            qWarning().noquote() << text;
        delete logger;
        // Compared as raw bytes and not through readLines(), since decoding could hide a
        // difference in how broken surrogates were written.
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The newline after the last line leaves one empty piece: 6 texts give 7.
        QCOMPARE(lines.size(), texts.size() + 1);
        // The separator " | .W. | " is 9 bytes long, so the text starts 9 after the place where it
        // is found.
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(lines.at(i).mid(lines.at(i).indexOf(" | .W. | ") + 9), texts.at(i).toLocal8Bit());
    }

    void emptyNameTakesApplicationName()
    {
        // With no application name set, Qt takes it from the executable, hence the tst_logger
        // prefix expected below.
        VX_Logger logger(QString(), nullptr);
        QVERIFY2(logger.fileName().startsWith(VX_Logger::logPath() + QStringLiteral("/tst_logger-")),
                 qPrintable(logger.fileName()));
        qWarning("no parent");
        QCOMPARE(readLines(logger.fileName()).size(), 1);
    }

    void threadsDoNotInterleave()
    {
        constexpr int threads = 8;
        constexpr int perThread = 500;
        Pane pane;
        auto* logger = new VX_Logger(QStringLiteral("LogThreads"), &pane);
        // Makes each line over 300 characters long, so that lines written in pieces by several
        // threads would visibly mix.
        const QString padding(300, QLatin1Char('x'));
        QList<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            // t is copied because the loop changes it; padding can be a reference because all the
            // workers are waited for before it goes away.
            workers << QThread::create([t, &padding] {
                for (int i = 0; i < perThread; ++i)
                    qDebug("thread %d line %d %s", t, i, qPrintable(padding));
            });
        }
        for (QThread* w : workers)
            w->start();
        for (QThread* w : workers) {
            QVERIFY(w->wait(60000));
            delete w;
        }
        const QString name = logger->fileName();
        delete logger;

        const QStringList lines = readLines(name);
        QCOMPARE(lines.size(), threads * perThread);
        // The line number expected next from each thread. Threads may alternate in any way, but
        // each one's own lines must come in order without gaps.
        QVector<int> next(threads, 0);
        // A single digit is enough for thread numbers 0 to 7; with more than 10 threads this
        // pattern would have to change.
        const QRegularExpression textPattern(QStringLiteral("^thread (\\d) line (\\d+) x{300}$"));
        for (const QString& line : lines) {
            const QRegularExpressionMatch lm = linePattern.match(line);
            QVERIFY2(lm.hasMatch(), qPrintable(line.left(120)));
            QCOMPARE(lm.captured(2), QStringLiteral("D.."));
            const QRegularExpressionMatch tm = textPattern.match(lm.captured(3));
            QVERIFY2(tm.hasMatch(), qPrintable(line.left(120)));
            const int t = tm.captured(1).toInt();
            QCOMPARE(tm.captured(2).toInt(), next[t]);
            ++next[t];
        }
        // The pane has them in the file's order, in few messages.
        QCoreApplication::sendPostedEvents(&pane);
        QCOMPARE(pane.lines.size(), threads * perThread);
        // 8 threads with 500 lines each make 4000 lines, which must arrive in fewer than 400
        // events.
        QVERIFY2(pane.messages < threads * perThread / 10, qPrintable(QString::number(pane.messages)));
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).endsWith(QStringLiteral(" | D.. | ") + pane.lines.at(i).msgtext), qPrintable(lines.at(i).left(120)));
    }

    // A message the parent never reads (its receiver went away) does not
    // keep the next lines from the next parent.
    void droppedMessageDoesNotStopThePane()
    {
        auto* first = new Pane;
        auto* logger = new VX_Logger(QStringLiteral("LogDropped"), first);
        qDebug("for the first pane");
        // Detached before the pane is deleted, because the logger is used again with the next one.
        logger->setParent(nullptr);
        delete first; // with its posted message, unread
        Pane second;
        logger->setParent(&second);
        qDebug("for the second pane");
        qDebug("and another");
        QCoreApplication::sendPostedEvents(&second);
        // Exactly the two later lines: the one meant for the first pane went with it and is not
        // delivered again.
        QCOMPARE(second.lines.size(), 2);
        QCOMPARE(second.lines.at(0).msgtext, QStringLiteral("for the second pane"));
        QCOMPARE(second.lines.at(1).msgtext, QStringLiteral("and another"));
        // Deleted while its parent still exists; second goes out of scope only after this.
        delete logger;
    }

    // The second logger's handler must not call the first one's: one line per message.
    void secondLoggerTakesOver()
    {
        auto* first = new VX_Logger(QStringLiteral("LogFirst"), nullptr);
        auto* second = new VX_Logger(QStringLiteral("LogSecond"), nullptr);
        qWarning("only once");
        qWarning("and again");
        QCOMPARE(readLines(second->fileName()).size(), 2);
        QVERIFY(readLines(second->fileName()).first().endsWith(QStringLiteral(" | .W. | only once")));
        // A file is created by its first line, so its absence shows that the first logger received
        // nothing.
        QVERIFY(!QFile::exists(first->fileName()));
        // The second logger does not pass messages on to the capture handler either.
        QCOMPARE(takeCaptured().size(), 0);
        const QString secondName = second->fileName();
        delete second;
        delete first;
        // Installed explicitly, so the last message has a known receiver whatever handler the two
        // deletions left behind.
        qInstallMessageHandler(captureHandler);
        qWarning("after both");
        QCOMPARE(readLines(secondName).size(), 2);
    }

    // The real limit: a message waits one second for a held lock, then is lost.
    void stuckLockLosesMessage()
    {
        auto* logger = new VX_Logger(QStringLiteral("LogStuck"), nullptr);
        // A successful lock() returns the logger and keeps the lock held until unlock() below.
        QCOMPARE(VX_Logger::lock(), logger);
        QElapsedTimer timer;
        timer.start();
        // The message has to come from another thread, as this one holds the lock for the whole
        // wait.
        QThread* writer = QThread::create([] { qWarning("blocked"); });
        writer->start();
        QVERIFY(writer->wait(10000));
        // Read before unlock(), so it covers the time the writer was kept waiting.
        const qint64 waited = timer.elapsed();
        delete writer;
        VX_Logger::unlock();
        // Slightly under the full second, to leave room for timer rounding.
        QVERIFY2(waited >= 950, qPrintable(QString::number(waited)));

        const QList<Captured> seen = takeCaptured();
        QCOMPARE(seen.size(), 2);
        // The previous handler gets the message even though the file loses it, followed by the
        // logger's own complaint.
        QCOMPARE(seen.at(0).text, QStringLiteral("blocked"));
        QCOMPARE(seen.at(1).type, QtCriticalMsg);
        // Compared letter by letter, so the spelling must stay the same as in the logger.
        QCOMPARE(seen.at(1).text, QStringLiteral("VX_Logger::lock() failed to aquire mutex"));
        // The lost message did not even create the file; the next one, with the lock free, does.
        QVERIFY(!QFile::exists(logger->fileName()));
        qWarning("free again");
        QCOMPARE(readLines(logger->fileName()).size(), 1);
        delete logger;
        // With no logger left, lock() returns null.
        QVERIFY(!VX_Logger::lock());
    }

    void unwritableFolder()
    {
        // A plain file where the log folder should be: neither mkpath nor fopen can work.
        QVERIFY(QDir().mkpath(VX_Logger::dataPath()));
        QFile blocker(VX_Logger::logPath());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();

        Pane pane;
        auto* logger = new VX_Logger(QStringLiteral("LogBlocked"), &pane);
        for (int i = 0; i < 20; ++i)
            qCritical("lost %d", i);
        delete logger;

        QVERIFY(QFileInfo(VX_Logger::logPath()).isFile());
        // The blocking file is still the only entry, so the logger put no log anywhere else in the
        // data folder.
        QCOMPARE(QDir(VX_Logger::dataPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{QStringLiteral("logs")});
        QFile check(VX_Logger::logPath());
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("not a folder"));
        QCoreApplication::sendPostedEvents(&pane);
        // Failing to write the file does not keep messages from the pane: all 20 arrive.
        QCOMPARE(pane.lines.size(), 20);
    }

    // A fatal message aborts the process, so a child process writes it.
    void fatalTag()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home->path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fatal-child")});
        QVERIFY(child.waitForFinished(20000));
        // qFatal() ends in an abort, which counts as CrashExit; the line must already be in the
        // file by then.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList files = QDir(VX_Logger::logPath()).entryList({QStringLiteral("LogFatal-*.log")});
        QCOMPARE(files.size(), 1);
        const QStringList lines = readLines(VX_Logger::logPath() + QLatin1Char('/') + files.first());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QStringLiteral(" | *** | the end")), qPrintable(lines.first()));
        QVERIFY(linePattern.match(lines.first()).hasMatch());
    }

    void systemErrorText()
    {
        QCOMPARE(VX_Logger::systemErrorText(ENOENT), QStringLiteral("No such file or directory"));
        QCOMPARE(VX_Logger::systemErrorText(EACCES), QStringLiteral("Permission denied"));
        // A number that stands for no error gives an empty string, not an "Unknown error" text;
        // the same goes for negative numbers.
        QCOMPARE(VX_Logger::systemErrorText(987654), QString());
        QCOMPARE(VX_Logger::systemErrorText(-1), QString());
    }
};

int main(int argc, char** argv)
{
    // The child modes are handled before QTest sees the arguments, since it would reject them as
    // unknown options.
    if (argc > 1 && qstrcmp(argv[1], "--fatal-child") == 0) {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore); // the abort is expected: leave no core file
        QCoreApplication app(argc, argv);
        VX_Logger logger(QStringLiteral("LogFatal"), nullptr);
        // Does not return, so this branch never runs on into the tests.
        qFatal("the end");
    }
    if (argc > 1 && qstrcmp(argv[1], "--killed-child") == 0) {
        QCoreApplication app(argc, argv);
        // Not deleted on purpose: no destructor may get a chance to flush or close the file.
        new VX_Logger(QStringLiteral("LogKilled"), nullptr);
        // The count and the text are checked in killedProcessLeavesEveryLine() and must be changed
        // together with it.
        for (int i = 0; i < 2000; ++i)
            qDebug("before the kill %d", i);
        // SIGKILL can't be caught, so no exit handler or buffer flush runs; only what was already
        // handed to the system survives.
        raise(SIGKILL);
    }
    QCoreApplication app(argc, argv);
    tst_Logger tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_logger.moc"
