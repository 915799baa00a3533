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

// The layer check alone, as the program's build runs it, over the folders
// of <root> listed top first.
Result checkLayers(const QString& root, const QString& layers)
{
    return cmake({"-DVX_SRC=" + root, "-DVX_LAYERS=" + layers,
                  "-P", QStringLiteral(VX_SOURCE_DIR "/cmake/CheckLayering.cmake")});
}

} // namespace

class tst_Layering : public QObject
{
    Q_OBJECT

private slots:
    void upwardIncludeFails_data();
    void upwardIncludeFails();
    void programFolders_data();
    void programFolders();
    void programSourcesPass();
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

void tst_Layering::programFolders_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("upward");

    // The plug-in files' hosting sits between the object pairs and the
    // layout: it may use core, never the layout, and core may not use it.
    QTest::newRow("hosting uses core") << "hosting" << "core" << false;
    QTest::newRow("layout uses hosting") << "layout" << "hosting" << false;
    QTest::newRow("shell uses hosting") << "shell" << "hosting" << false;
    QTest::newRow("core uses hosting") << "core" << "hosting" << true;
    QTest::newRow("catalogue uses hosting") << "catalogue" << "hosting" << true;
    QTest::newRow("platform uses hosting") << "platform" << "hosting" << true;
    QTest::newRow("hosting uses layout") << "hosting" << "layout" << true;
    QTest::newRow("hosting uses shell") << "hosting" << "shell" << true;
}

// A tree with the program's folders, one header each; one file includes
// another folder's header by name and by a path through that folder.
void tst_Layering::programFolders()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, upward);
    const QString layers = QStringLiteral(VX_PROGRAM_LAYERS);
    const QStringList folders = layers.split(QLatin1Char(','));
    QVERIFY2(folders.contains(from) && folders.contains(to), qPrintable(layers));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& folder : folders)
        QVERIFY(write(dir.filePath(folder + "/" + folder + "Face.h"), "int face();\n"));

    const QString header = to + "Face.h";
    const QList<QByteArray> includes = {("#include \"" + header + "\"\n").toUtf8(),
                                        ("#include \"../" + to + "/" + header + "\"\n").toUtf8()};
    for (const QByteArray& include : includes) {
        QVERIFY(write(dir.filePath(from + "/User.cpp"), include));
        const Result checked = checkLayers(dir.path(), layers);
        QVERIFY2((checked.exitCode != 0) == upward, checked.output.constData());
        if (upward)
            QVERIFY2(checked.output.contains((from + "/User.cpp: ").toUtf8()), checked.output.constData());
    }
}

void tst_Layering::programSourcesPass()
{
    const QString layers = QStringLiteral(VX_PROGRAM_LAYERS);
    QVERIFY2(layers.split(QLatin1Char(',')).contains(QStringLiteral("hosting")), qPrintable(layers));
    const Result checked = checkLayers(QStringLiteral(VX_APP_DIR), layers);
    QVERIFY2(checked.exitCode == 0, checked.output.constData());
}

QTEST_GUILESS_MAIN(tst_Layering)
#include "tst_layering.moc"
