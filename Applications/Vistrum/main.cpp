#include "AppCommandLine.h"
#include "AppGlobals.h"
#include "AppId.h"
#include "AppStyle.h"
#include "BuildInfo.h"
#include "CrashGuard.h"
#include "MainWindow.h"
#include "ProgramEnd.h"
#include "QuitSignalWatcher.h"
#include "RemoteWindow.h"
#include "SettingsFileCheck.h"
#include "SystemTrayProbe.h"
#include "VX_Logger.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QTime>

namespace {

// The application's names and style, the settings file's check and the
// random seed, before anything reads settings or draws.
void setUpApplication()
{
    QApplication::setStyle(new AppStyle);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quellmark.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    QCoreApplication::setApplicationVersion(BuildInfo::appVersion());

    // Damaged typed values in the settings file would bring the program
    // down inside the settings store the moment their section is read.
    SettingsFileCheck::clean(QSettings().fileName());

    qRegisterMetaType<AppId>("AppId");

    // Two separate readings of the clock, as the seed always was.
    const int msecPart = QTime::currentTime().msec();
    const int secPart = QTime::currentTime().second();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(msecPart + secPart));
    QT_WARNING_POP
}

// The window with its settings and the command line's layout, shown as the
// command line asks.
MainWindow* createWindow(const AppCommandLine& cmd, VX_Logger* logger)
{
    MainWindow* window = new MainWindow(nullptr, Qt::WindowFlags());
    logger->setParent(window);
    window->trayDisabled = cmd.trayDisabled;
    window->loadSettings();

    if (!cmd.layoutPath.isEmpty()) {
        if (cmd.hasLayoutFolder())
            window->setLayoutPath(cmd.layoutFolder());
        window->setLayoutName(cmd.layoutFile());
    }

    switch (cmd.showMode(SystemTrayProbe::available())) {
    case AppCommandLine::ShowNormal:
        window->show();
        break;
    case AppCommandLine::ShowMinimized:
        window->showMinimized();
        break;
    case AppCommandLine::ShowNone:
        break;
    }
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts (Qt's own start with the application object),
    // so that each is marked as it starts and every crash meets the handler.
    CrashGuard::install();

#if __has_include("shell/vistrum.qrc")
    Q_INIT_RESOURCE(vistrum);
#endif

    QCoreApplication::setAttribute(Qt::AA_ImmediateWidgetCreation);
    QApplication app(argc, argv);
    setUpApplication();

    VX_Logger* logger = new VX_Logger(QStringLiteral("Vistrum"), nullptr);

    const AppCommandLine cmd = AppCommandLine::parse(QCoreApplication::arguments());
    QGuiApplication::setQuitOnLastWindowClosed(cmd.trayDisabled);

    QPointer<RemoteWindow> remote = new RemoteWindow();
    // SIGTERM and SIGINT end the program the way closing the remote window does.
    QuitSignalWatcher quitSignals;
    // Once the remote window is gone (a quit under way, perhaps waiting in a
    // box the user opened), a signal still ends the event loops.
    QObject::connect(&quitSignals, &QuitSignalWatcher::quitRequested, &app, [&remote] {
        if (remote)
            remote->close();
        else
            QCoreApplication::quit();
    });

    MainWindow* window = createWindow(cmd, logger);

    setAppHost(window);
    CrashGuard::setLoaderCrashEnd([window](const QString& library, int sig, bool inLoader) {
        window->endAfterLoaderCrash(library, sig, inLoader);
    });
    window->runTimer.start(0, window);

    const int result = app.exec();

    setAppHost(nullptr);
    if (remote) {
        remote->close();
        // It deletes itself on close; no event loop runs any more to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (CrashGuard::threadParked())
        qWarning() << "A crash parked a thread: the program ends without waiting for it";
    CrashGuard::setLoaderCrashEnd(nullptr);
    delete window;
    // The settings, the layout and the log are written by now; the
    // application object stays, since its end waits for Qt's pool without
    // a limit. obj_term and vx_destroy were the plug-ins' last calls.
    ProgramEnd::finish(result);
}
