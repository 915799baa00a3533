// Folders as the program's build sets them up: each a library of its own,
// seeing only the folders below it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Result {
    int exitCode = -1;
    QByteArray output;
};

Result cmake(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VX_CMAKE_COMMAND), args);
    Result r;
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.output = p.readAll();
    return r;
}

bool write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Two folders, "high" above "low"; low.cpp includes what it is given. With
// checked, the build also checks the include lines themselves.
bool makeTree(const QString& root, const QByteArray& lowInclude, bool checked)
{
    QByteArray lists = "cmake_minimum_required(VERSION 3.16)\n"
                       "project(layers CXX)\n"
                       "include(" VX_SOURCE_DIR "/cmake/Layers.cmake)\n"
                       "vx_add_layer(low ${CMAKE_CURRENT_SOURCE_DIR}/low)\n"
                       "vx_add_layer(high ${CMAKE_CURRENT_SOURCE_DIR}/high LINKS low)\n";
    if (checked)
        lists += "vx_check_layers(low ${CMAKE_CURRENT_SOURCE_DIR} LAYERS high low)\n";
    return write(root + "/CMakeLists.txt", lists)
           && write(root + "/low/Low.h", "int low();\n")
           && write(root + "/low/Low.cpp", "#include \"Low.h\"\n" + lowInclude + "int low() { return 1; }\n")
           && write(root + "/high/High.h", "int high();\n")
           && write(root + "/high/High.cpp", "#include \"High.h\"\n#include \"Low.h\"\nint high() { return low() + 1; }\n");
}

} // namespace

class tst_Layering : public QObject
{
    Q_OBJECT

private slots:
    void upwardIncludeFails_data();
    void upwardIncludeFails();
};

void tst_Layering::upwardIncludeFails_data()
{
    QTest::addColumn<QByteArray>("include");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("builds");
    QTest::addColumn<QString>("complaint");

    const QByteArray byName("#include \"High.h\"\n");
    const QByteArray byPath("#include \"../high/High.h\"\n");
    QTest::newRow("none") << QByteArray() << false << true << QString();
    QTest::newRow("none, checked") << QByteArray() << true << true << QString();
    // The compiler does not find it: the lower library's include path has
    // only its own folder (GCC and Clang word it apart).
    QTest::newRow("by name") << byName << false << false
                             << QStringLiteral("High\\.h(: No such file|' file not found)");
    QTest::newRow("by name, checked") << byName << true << false << QStringLiteral("low/Low\\.cpp: High\\.h");
    QTest::newRow("by a relative path, checked") << byPath << true << false
                                                 << QStringLiteral("low/Low\\.cpp: \\.\\./high/High\\.h");
}

void tst_Layering::upwardIncludeFails()
{
    QFETCH(QByteArray, include);
    QFETCH(bool, checked);
    QFETCH(bool, builds);
    QFETCH(QString, complaint);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("src"));
    const QString build = dir.filePath(QStringLiteral("build"));
    QVERIFY(makeTree(source, include, checked));

    const Result configured = cmake({"-S", source, "-B", build, "-G", QStringLiteral(VX_CMAKE_GENERATOR),
                                     "-DCMAKE_CXX_COMPILER=" VX_CXX_COMPILER});
    QVERIFY2(configured.exitCode == 0, configured.output.constData());
    const Result built = cmake({"--build", build});
    QVERIFY2((built.exitCode == 0) == builds, built.output.constData());
    if (!builds)
        QVERIFY2(QString::fromLocal8Bit(built.output).contains(QRegularExpression(complaint)), built.output.constData());
}

QTEST_GUILESS_MAIN(tst_Layering)
#include "tst_layering.moc"
