// The build's update key check, its record of the commit built from and its
// warnings.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "BuildInfo.h"

namespace {

// The defaults describe a process that was not seen to finish: exitCode -1 and no output. -2
// stands for one that crashed.
struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both output streams, blocking the test meanwhile. It
// reports failure through exitCode alone, so callers have to check that before they use out.
Result runProcess(const QString& program, const QStringList& args, const QString& workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    Result r;
    // Two minutes at most. waitForFinished() also returns false for a program that could not be
    // started, so a missing git or cmake gives -1 here as well.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Lets the killed process end before p goes out of scope; a QProcess destroyed while its
        // process still runs prints a warning.
        p.waitForFinished();
        return r;
    }
    // exitCode() has a meaning only after a normal exit. Without the -2, a crashed child might
    // pass for one that returned 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

Result cmake(const QStringList& args, const QString& workDir = QString())
{
    return runProcess(QStringLiteral(VX_CMAKE_COMMAND), args, workDir);
}

// Passes the settings on the command line, ahead of the subcommand as git requires, so that
// commits work on a machine where no user is configured and none waits for a signing passphrase.
Result git(const QString& folder, const QStringList& args)
{
    return runProcess(QStringLiteral("git"),
                      QStringList{"-C", folder, "-c", "user.name=Test", "-c", "user.email=test@example.invalid",
                                  "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"}
                          + args);
}

// As long as a SHA-1 commit hash in hex; the value expected where there is no commit to record.
const QByteArray kZeros(40, '0');
// CMake wraps long messages over several lines, so this is looked for in simplified() output,
// where a line break and its indent have become one blank.
const char* const kKeyProblem = "VX_UPDATE_PUBLIC_KEY is not Base64 of a raw 32-byte Ed25519 public key";

} // namespace

class tst_BuildConfig : public QObject
{
    Q_OBJECT

private slots:
    void updateKey_data();
    void updateKey();
    void configureRefusesBadKey();
    void changesetOfThisBuild();
    void changesetFollowsCommits();
    void changesetWithoutHistory_data();
    void changesetWithoutHistory();
    void warnings_data();
    void warnings();

private:
    QByteArray changeset(const QString& source, const QString& header);
};

// The length of the text cannot decide alone: 31, 32 and 33 bytes all encode to 44 characters,
// ending in two, one and no equals signs.
void tst_BuildConfig::updateKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("accepted");
    const QByteArray raw(32, '\x5a');
    QTest::newRow("empty") << "" << true;
    QTest::newRow("32 bytes") << QString::fromLatin1(raw.toBase64()) << true;
    // Bytes of 0xff encode to slashes, so this row covers a character outside letters and digits.
    // The URL alphabet row below has the same bytes with underscores instead, and is refused.
    QTest::newRow("32 other bytes") << QString::fromLatin1(QByteArray(32, '\xff').toBase64()) << true;
    QTest::newRow("31 bytes") << QString::fromLatin1(raw.left(31).toBase64()) << false;
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'x').toBase64()) << false;
    QTest::newRow("64 bytes") << QString::fromLatin1(QByteArray(64, 'x').toBase64()) << false;
    // 43 characters: the missing equals sign alone makes the key unacceptable.
    QTest::newRow("without padding") << QString::fromLatin1(raw.toBase64(QByteArray::OmitTrailingEquals)) << false;
    QTest::newRow("URL alphabet") << QString::fromLatin1(QByteArray(32, '\xff').toBase64(QByteArray::Base64UrlEncoding))
                                  << false;
    QTest::newRow("a blank inside") << QString::fromLatin1(raw.toBase64()).insert(10, QLatin1Char(' ')) << false;
    // 64 hex digits are Base64 characters too, and would decode to 48 bytes.
    QTest::newRow("hex") << QString::fromLatin1(raw.toHex()) << false;
    QTest::newRow("not Base64") << "abc" << false;
    // The 43rd character carries the last four bits of the key and two spare bits that have to be
    // 0. Here it is an "o" (40, binary 101000); "b" is 27, binary 011011, and sets both spare
    // bits. A lenient decoder would still return 32 bytes.
    QTest::newRow("low bits set") << QString::fromLatin1(raw.toBase64()).replace(42, 1, QLatin1Char('b')) << false;
}

// The configure step's check, run as a script with the same value.
void tst_BuildConfig::updateKey()
{
    QFETCH(QString, key);
    QFETCH(bool, accepted);
    // cmake reads its arguments in order, so the -D has to come before -P for the script to see
    // the value.
    const Result r = cmake({QStringLiteral("-DVX_UPDATE_PUBLIC_KEY=") + key, QStringLiteral("-P"),
                            QStringLiteral(VX_SOURCE_DIR "/cmake/UpdateKey.cmake")});
    if (accepted) {
        QCOMPARE(r.exitCode, 0);
        // An accepted key passes in silence: even a warning on the error stream fails the row.
        QCOMPARE(r.err, QByteArray());
    } else {
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.simplified().contains(kKeyProblem), r.err.constData());
        // The refusal also has to carry a hint that names an openssl pkey command.
        QVERIFY(r.err.contains("openssl pkey"));
    }
}

// The project's own configure step stops at a key it cannot use.
void tst_BuildConfig::configureRefusesBadKey()
{
    QTemporaryDir build;
    QVERIFY(build.isValid());
    // Configuring could fail for other reasons, such as a missing Ninja, so the message is checked
    // below and not just the exit code.
    const Result r = cmake({QStringLiteral("-S"), QStringLiteral(VX_SOURCE_DIR), QStringLiteral("-B"), build.path(),
                            QStringLiteral("-G"), QStringLiteral("Ninja"),
                            QStringLiteral("-DVX_UPDATE_PUBLIC_KEY=bm90IGEga2V5")});
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.simplified().contains(kKeyProblem), r.err.constData());
    // With no build.ninja written, the refusal came before anything could be built.
    QVERIFY(!QFileInfo::exists(build.filePath(QStringLiteral("build.ninja"))));
}

// Runs the changeset script and reads back the hash it wrote. On failure it returns a text that
// can equal neither a hash nor the zeros, so the caller's QCOMPARE fails and prints the reason.
QByteArray tst_BuildConfig::changeset(const QString& source, const QString& header)
{
    const Result r = cmake({QStringLiteral("-DVX_SOURCE=") + source, QStringLiteral("-DVX_OUTPUT=") + header,
                            QStringLiteral("-P"), QStringLiteral(VX_SOURCE_DIR "/cmake/Changeset.cmake")});
    if (r.exitCode != 0)
        return "failed: " + r.err;
    QFile f(header);
    if (!f.open(QIODevice::ReadOnly))
        return "no header";
    // Anchored at both ends, so other text before or after the define makes the header unreadable.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^#define VX_CHANGESET \"([^\"]*)\"\n$")).match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray("unreadable header");
}

// This build recorded a commit of the sources' history: it is that
// history's (now or an earlier commit), in the About dialog's form.
void tst_BuildConfig::changesetOfThisBuild()
{
    const QString recorded = BuildInfo::changeset();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(recorded).hasMatch());
    // Prints the top folder of the repository that holds the sources. If that is another folder,
    // or git fails, the sources have no history of their own and the zeros are expected. Canonical
    // paths make a folder reached through a symbolic link compare equal.
    const Result head = git(QStringLiteral(VX_SOURCE_DIR), {"rev-parse", "--show-toplevel"});
    if (head.exitCode != 0 || QFileInfo(QString::fromLocal8Bit(head.out.trimmed())).canonicalFilePath()
                                  != QFileInfo(QStringLiteral(VX_SOURCE_DIR)).canonicalFilePath()) {
        QCOMPARE(recorded.toLatin1(), kZeros);
        return;
    }
    QVERIFY(recorded.toLatin1() != kZeros);
    // Exits with 0 if the recorded commit is HEAD or an ancestor of it, so the test still passes
    // when commits were added after the build.
    QCOMPARE(git(QStringLiteral(VX_SOURCE_DIR), {"merge-base", "--is-ancestor", recorded, "HEAD"}).exitCode, 0);
}

// Each run (the build runs it every time) records the commit checked out
// then; one that finds the same commit leaves the header alone, so that
// nothing is compiled again.
void tst_BuildConfig::changesetFollowsCommits()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString source = work.filePath(QStringLiteral("src"));
    const QString header = work.filePath(QStringLiteral("out/VistrumChangeset.h"));
    QVERIFY(QDir().mkpath(source));
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("out"))));
    QCOMPARE(git(source, {"init", "-q"}).exitCode, 0);
    // A repository without a commit has no HEAD to resolve and gives the zeros too.
    QCOMPARE(changeset(source, header), kZeros);

    QCOMPARE(git(source, {"commit", "-q", "--allow-empty", "-m", "first"}).exitCode, 0);
    const QByteArray first = git(source, {"rev-parse", "HEAD"}).out.trimmed();
    QCOMPARE(first.size(), 40);
    QCOMPARE(changeset(source, header), first);

    {
        // An hour back, so that a rewrite shows whatever the clock's grain.
        QFile f(header);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const QDateTime before = QFileInfo(header).lastModified();
    QCOMPARE(changeset(source, header), first);
    QCOMPARE(QFileInfo(header).lastModified(), before);

    QCOMPARE(git(source, {"commit", "-q", "--allow-empty", "-m", "second"}).exitCode, 0);
    const QByteArray second = git(source, {"rev-parse", "HEAD"}).out.trimmed();
    QVERIFY(second != first);
    QCOMPARE(changeset(source, header), second);
    // The header was set back an hour, so writing it now must change its time.
    QVERIFY(QFileInfo(header).lastModified() != before);
}

void tst_BuildConfig::changesetWithoutHistory_data()
{
    QTest::addColumn<bool>("insideRepository");
    QTest::newRow("unpacked archive") << false;
    QTest::newRow("folder inside another repository") << true;
}

// Sources without history of their own get 40 zeros, not the commit of a
// repository they happen to lie in.
void tst_BuildConfig::changesetWithoutHistory()
{
    QFETCH(bool, insideRepository);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString source = work.filePath(QStringLiteral("outer/src"));
    QVERIFY(QDir().mkpath(source));
    // Git looks for a repository in the parent folders as well, so from outer/src it would find
    // the commit made here.
    if (insideRepository) {
        const QString outer = work.filePath(QStringLiteral("outer"));
        QCOMPARE(git(outer, {"init", "-q"}).exitCode, 0);
        QCOMPARE(git(outer, {"commit", "-q", "--allow-empty", "-m", "outer"}).exitCode, 0);
    }
    QCOMPARE(changeset(source, work.filePath(QStringLiteral("VistrumChangeset.h"))), kZeros);
}

// builds tells whether the compile step is to succeed; an empty complaint means that the output
// must not mention a warning at all.
void tst_BuildConfig::warnings_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("werror");
    QTest::addColumn<bool>("builds");
    QTest::addColumn<QString>("complaint");
    const QByteArray clean("int f(int used) { return used; }\n");
    // One of -Wall's, one that only -Wextra turns on.
    const QByteArray unusedVariable("int f() { int unused = 1; return 2; }\n");
    const QByteArray unusedParameter("int f(int unused) { return 2; }\n");
    QTest::newRow("clean, as errors") << clean << "ON" << true << QString();
    QTest::newRow("-Wall's") << unusedVariable << "OFF" << true << "warning: unused variable";
    QTest::newRow("-Wall's, as errors") << unusedVariable << "ON" << false << "error: unused variable";
    QTest::newRow("-Wextra's") << unusedParameter << "OFF" << true << "warning: unused parameter";
    QTest::newRow("-Wextra's, as errors") << unusedParameter << "ON" << false << "error: unused parameter";
}

// A project that includes the build's warning settings, built with this
// build's compiler: warnings are shown, and with VX_WERROR they stop it.
void tst_BuildConfig::warnings()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, werror);
    QFETCH(bool, builds);
    QFETCH(QString, complaint);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString src = work.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(src));
    QFile lists(src + QStringLiteral("/CMakeLists.txt"));
    QVERIFY(lists.open(QIODevice::WriteOnly));
    // A static library needs no main() and is not linked, so the result depends on compiling w.cpp
    // alone.
    lists.write("cmake_minimum_required(VERSION 3.16)\n"
                "project(warnings CXX)\n"
                "include(" VX_SOURCE_DIR "/cmake/Warnings.cmake)\n"
                "add_library(w STATIC w.cpp)\n");
    // Closing writes out what QFile still buffers; cmake reads the file from disk.
    lists.close();
    QFile code(src + QStringLiteral("/w.cpp"));
    QVERIFY(code.open(QIODevice::WriteOnly));
    code.write(source);
    code.close();

    const QString build = work.filePath(QStringLiteral("build"));
    const Result configured = cmake({"-S", src, "-B", build, "-G", QStringLiteral(VX_CMAKE_GENERATOR),
                                     "-DCMAKE_CXX_COMPILER=" VX_CXX_COMPILER, "-DVX_WERROR=" + werror});
    QVERIFY2(configured.exitCode == 0, configured.err.constData());
    const Result built = cmake({"--build", build});
    // Build tools differ in the stream on which they pass on the compiler's messages, so both are
    // searched.
    const QString output = QString::fromLocal8Bit(built.out + built.err);
    QVERIFY2((built.exitCode == 0) == builds, qPrintable(output));
    if (complaint.isEmpty())
        QVERIFY2(!output.contains(QLatin1String("warning")), qPrintable(output));
    else
        QVERIFY2(output.contains(complaint), qPrintable(output));
}

QTEST_MAIN(tst_BuildConfig)
#include "tst_buildconfig.moc"
