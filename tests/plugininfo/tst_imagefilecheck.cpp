#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ImageFileCheck.h"

namespace {

// How a child ended, in words for a failed check.
QString ending(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("ended by signal %1 (%2)").arg(WTERMSIG(status)).arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
    return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
}

} // namespace

// The check "is this file still being written" as the program runs it, in a
// child process of its own, so that a signal that would end the program ends
// only the child.
class tst_ImageFileCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tellsAWriter();
    void writersDoNotEndTheCheck();

private:
    QTemporaryDir dir;
    QByteArray path;
};

void tst_ImageFileCheck::initTestCase()
{
    QVERIFY(dir.isValid());
    path = QFile::encodeName(dir.filePath(QStringLiteral("VX_Check.so")));
    QFile f(QFile::decodeName(path));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write("not really a library") > 0);
}

void tst_ImageFileCheck::tellsAWriter()
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QVERIFY(!ImageFileCheck::isOpenForWriting(fd));
    const int writer = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writer >= 0);
    QVERIFY(ImageFileCheck::isOpenForWriting(fd));
    ::close(writer);
    QVERIFY(!ImageFileCheck::isOpenForWriting(fd));
    ::close(fd);
}

// Another process opening the file for writing while the check holds its
// lease breaks it with SIGIO; neither that nor a stray SIGIO ends the checker.
void tst_ImageFileCheck::writersDoNotEndTheCheck()
{
    int done[2];
    QVERIFY(::pipe(done) == 0);
    const pid_t writer = ::fork();
    QVERIFY(writer >= 0);
    if (writer == 0) {
        ::close(done[0]);
        for (int i = 0; i < 20000; ++i) {
            const int w = ::open(path.constData(), O_WRONLY);
            if (w < 0)
                ::_exit(2);
            ::close(w);
        }
        ::_exit(0);
    }
    ::close(done[1]);
    const pid_t checker = ::fork();
    QVERIFY(checker >= 0);
    if (checker == 0) {
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            ::_exit(3);
        // Checks until the writer is through: its end closes the pipe.
        ::fcntl(done[0], F_SETFL, O_NONBLOCK);
        char c;
        while (::read(done[0], &c, 1) != 0)
            ImageFileCheck::isOpenForWriting(fd);
        ::raise(SIGIO);
        ::_exit(0);
    }
    ::close(done[0]);
    int status = 0;
    QCOMPARE(::waitpid(checker, &status, 0), checker);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QStringLiteral("checker ") + ending(status)));
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QStringLiteral("writer ") + ending(status)));
}

QTEST_GUILESS_MAIN(tst_ImageFileCheck)
#include "tst_imagefilecheck.moc"
