// The program's command line: switches, layout path, split and show cases.
#include "AppCommandLine.h"

#include <QtTest>

// Checks how a list of arguments becomes hidden and tray flags, a layout path split into folder
// and file, and a way to show the window. Each test is a pair: QtTest runs the _data slot first to
// fill a table, then calls the slot of the same name once per row. That slot fetches the cells by
// column name, parses the arguments afresh and compares the results, so no row depends on another.
Q_DECLARE_METATYPE(AppCommandLine::ShowMode)

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("trayDisabled");
        QTest::addColumn<QString>("layoutPath");
        QTest::newRow("nothing") << QStringList() << false << false << "";
        QTest::newRow("--hidden") << QStringList{"--hidden"} << true << false << "";
        // Switches match by exact case; an argument that matches none of them is taken as the
        // layout path, even with leading dashes.
        QTest::newRow("--Hidden is a path") << QStringList{"--Hidden"} << false << false << "--Hidden";
        QTest::newRow("--HIDDEN is a path") << QStringList{"--HIDDEN"} << false << false << "--HIDDEN";
        QTest::newRow("--disable-systray") << QStringList{"--disable-systray"} << false << true << "";
        // The two tray switches set one flag in order, so the last one given decides; the next row
        // proves the reverse order.
        QTest::newRow("disable then enable") << QStringList{"--disable-systray", "--enable-systray"}
                                             << false << false << "";
        QTest::newRow("enable then disable") << QStringList{"--enable-systray", "--disable-systray"}
                                             << false << true << "";
        QTest::newRow("two paths: the second wins") << QStringList{"/a/first.xml", "/b/second.xml"}
                                                    << false << false << "/b/second.xml";
        // The doubled slash collapses, "." drops out and "z/.." cancels itself, which leaves
        // /x/y/demo.xml.
        QTest::newRow("path cleaned") << QStringList{"/x//y/./z/../demo.xml"} << false << false << "/x/y/demo.xml";
        // Cleaning keeps a relative path relative: it is not resolved against the working
        // directory.
        QTest::newRow("relative path cleaned") << QStringList{"./layouts//demo.xml"} << false << false
                                               << "layouts/demo.xml";
        QTest::newRow("switches around a path") << QStringList{"--hidden", "demo.xml", "--disable-systray"}
                                                << true << true << "demo.xml";
        QTest::newRow("switch with a value is a path") << QStringList{"--hidden=1"} << false << false << "--hidden=1";
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, hidden);
        QFETCH(bool, trayDisabled);
        QFETCH(QString, layoutPath);
        // The first argument is the program's own path and never counts.
        const AppCommandLine cmd = AppCommandLine::parse(QStringList{"--hidden"} + args);
        // "--hidden" stands in the program's own slot, so rows expecting false here fail if
        // parsing ever starts at the first element.
        QCOMPARE(cmd.hidden, hidden);
        QCOMPARE(cmd.trayDisabled, trayDisabled);
        QCOMPARE(cmd.layoutPath, layoutPath);
    }

    void split_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("hasFolder");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("folder and file") << "/home/me/layouts/demo.xml" << true << "/home/me/layouts" << "demo.xml";
        QTest::newRow("file only keeps the stored folder") << "demo.xml" << false << "" << "demo.xml";
        QTest::newRow("relative folder") << "layouts/demo.xml" << true << "layouts" << "demo.xml";
        // Cleaning comes before the split: "layouts/" becomes "layouts", which has no slash left
        // and so counts as a file name without a folder.
        QTest::newRow("trailing slash cleaned away") << "layouts/" << false << "" << "layouts";
        // Backslashes are no separators here: the whole text is the file name.
        QTest::newRow("windows path") << "C:\\Layouts\\demo.xml" << false << "" << "C:\\Layouts\\demo.xml";
    }
    void split()
    {
        QFETCH(QString, arg);
        QFETCH(bool, hasFolder);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        const AppCommandLine cmd = AppCommandLine::parse({"Vistrum", arg});
        QCOMPARE(cmd.hasLayoutFolder(), hasFolder);
        QCOMPARE(cmd.layoutFolder(), folder);
        QCOMPARE(cmd.layoutFile(), file);
    }

    void showMode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("trayAvailable");
        // An enum can be a column because it is declared as a meta type above; QFETCH must name
        // the same type and column.
        QTest::addColumn<AppCommandLine::ShowMode>("mode");
        QTest::newRow("plain") << QStringList() << true << AppCommandLine::ShowNormal;
        // Without --hidden the tray plays no part: the window shows normally.
        QTest::newRow("tray disabled, not hidden") << QStringList{"--disable-systray"} << true
                                                   << AppCommandLine::ShowNormal;
        QTest::newRow("hidden with a tray") << QStringList{"--hidden"} << true << AppCommandLine::ShowNone;
        // With no tray icon to bring the window back, hidden falls back to minimized instead of
        // showing nothing.
        QTest::newRow("hidden without a tray") << QStringList{"--hidden"} << false << AppCommandLine::ShowMinimized;
        // The switch outweighs an available tray, so the result equals that of having none.
        QTest::newRow("hidden, tray disabled") << QStringList{"--hidden", "--disable-systray"} << true
                                               << AppCommandLine::ShowMinimized;
        // The later --enable-systray clears the disabled flag, so with a tray available the mode
        // is ShowNone again.
        QTest::newRow("hidden, tray enabled again") << QStringList{"--disable-systray", "--hidden", "--enable-systray"}
                                                    << true << AppCommandLine::ShowNone;
    }
    void showMode()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, trayAvailable);
        QFETCH(AppCommandLine::ShowMode, mode);
        QCOMPARE(AppCommandLine::parse(QStringList{"Vistrum"} + args).showMode(trayAvailable), mode);
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
