// The real program on an X server, ended as a desktop ends it: another
// client closes its remote-quit window or its main window.
#include "ProcessSignals.h"
#include "ProgramHome.h"

#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <functional>

namespace {

using programhome::ProgramHome;
using programhome::waitForProgram;

// Tries _NET_WM_NAME before WM_NAME and returns the first one that decodes to something. A
// property that is absent, empty or not in 8-bit format counts as no name, so the loop moves on;
// with neither usable the result is an empty string.
QString windowName(Display* display, Window window)
{
    for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(display, property, False);
        // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of the name.
        // AnyPropertyType accepts whatever text type the property was stored with. Xlib allocates
        // the data, hence the XFree once it is copied into the QString.
        if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success && data) {
            const QString name = format == 8 ? QString::fromUtf8(reinterpret_cast<char*>(data), int(count)) : QString();
            XFree(data);
            if (!name.isEmpty())
                return name;
        }
    }
    return QString();
}

// Searches depth first and tests a window before its children, so an ancestor wins over a matching
// descendant. Returns 0 when nothing in the subtree matches. The whole tree is walked because a
// window manager may have reparented the program's window into a frame of its own.
Window findWindow(Display* display, Window parent, const std::function<bool(const QString&)>& match)
{
    if (match(windowName(display, parent)))
        return parent;
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // root and up are outputs that Xlib insists on; only the child list is used. That list belongs
    // to the caller and is freed after the recursion has finished with it.
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = findWindow(display, children[i], match);
        if (children)
            XFree(children);
    }
    return found;
}

// Asks the first window whose name matches to close, as a window manager
// or another program does; false while there is none.
bool closeWindow(const std::function<bool(const QString&)>& match)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window window = findWindow(display, DefaultRootWindow(display), match);
    if (window) {
        // A close request is a WM_PROTOCOLS message in 32-bit format whose first word is the
        // WM_DELETE_WINDOW atom. With an empty event mask, the server delivers it to the client
        // that created the window. It only asks: the program runs its own close handling.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        // XSendEvent only queues the request; the round trip makes sure the server has handled it
        // before the connection goes.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

} // namespace

class tst_ProgramWindows : public QObject
{
    Q_OBJECT

private slots:
    void pluginStaticsEndAtAClose_data();
    void pluginStaticsEndAtAClose();
};

void tst_ProgramWindows::pluginStaticsEndAtAClose_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("window");
    // This name is matched in full, while the next row's leading space selects a match on the end
    // of the title.
    QTest::newRow("remote quit") << QStringList{QStringLiteral("--hidden")} << QStringLiteral("VistrumRemote");
    // Without a tray icon, closing the window ends the program.
    QTest::newRow("window close") << QStringList{QStringLiteral("--disable-systray")} << QStringLiteral(" - Vistrum");
}

// A plug-in's static stream, built with the compiler's defaults, reaches
// its file after the plug-in's last calls when the program is closed.
void tst_ProgramWindows::pluginStaticsEndAtAClose()
{
    QFETCH(QStringList, args);
    QFETCH(QString, window);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the X server that cmake/XServerTest.sh starts");
    ProgramHome home;
    QVERIFY(home.setUp({QStringLiteral(VX_TEST_PLUGIN_DIR "/statics/VX_StaticStream.so")}));
    {
        // The scope matters: the QSettings destructor writes the value out before the program
        // starts.
        QSettings settings;
        settings.setValue(QStringLiteral("dontShowWelcome"), true);
    }
    // The default layout is there: no box about a missing one blocks the close.
    const QString layouts = QFileInfo(home.bin()).path() + QStringLiteral("/Documents/Vistrum/layouts/g19-default");
    // QFile::copy creates no folders, so the target has to exist first.
    QVERIFY(QDir().mkpath(layouts));
    const QDir shipped(QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default"));
    for (const QString& f : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(f), layouts + QLatin1Char('/') + f));
    const QString journal = home.config() + QStringLiteral("/journal.txt");
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VXS_JOURNAL"), journal);
    QProcess program;
    home.start(program, env, args);
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // " - Vistrum" accepts any title that ends so, whatever stands before it; "VistrumRemote" must
    // be equal.
    const auto matches = [&window](const QString& name) {
        return window.startsWith(QLatin1Char(' ')) ? name.endsWith(window) : name == window;
    };
    // closeWindow stands last because it acts: && holds the request back until the log shows the
    // plug-ins loaded, VX_StaticStream among them. It yields false while no window matches, so the
    // condition holds only once a request has been sent.
    QVERIFY2(waitForProgram(program, [&] {
                 return home.logText().contains(QStringLiteral("All plugins loaded"))
                        && home.logText().contains(QStringLiteral("\"VX_StaticStream\" loaded with")) && closeWindow(matches);
             }),
             qPrintable(home.logText()));
    // A program that hangs is killed and reaped first, and the verdict waits until its output is
    // read, so that a failure can show both log and output.
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QByteArray output = program.readAll();
    QVERIFY2(ended, qPrintable(home.logText() + QString::fromLocal8Bit(output)));
    // Checked before the exit code, which means something only if the process did not crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.constData());
    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole list is compared, so a missing, repeated or misplaced entry fails. "static
    // destructor" has to come after "vx_destroy": the stream must still be usable in the plug-in's
    // last call and be flushed afterwards.
    QCOMPARE(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({"loaded", "vx_create", "obj_term", "vx_destroy", "static destructor"}));
    QSettings saved(home.conf(), QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("windows/devices/cpurefresh")), qPrintable(home.logText()));
}

// This process needs no Qt GUI: it reaches the windows through Xlib alone.
QTEST_GUILESS_MAIN(tst_ProgramWindows)
#include "tst_programwindows.moc"
