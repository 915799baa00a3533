// The remote-quit window and the quit signals that take its path.
#include "QuitSignalWatcher.h"
#include "RemoteWindow.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>

// Each case makes its own RemoteWindow and holds it in a QPointer, which turns null when the
// window deletes itself. The two closing cases run the real event loop under a guard timer.
class tst_RemoteWindow : public QObject
{
    Q_OBJECT

private slots:
    void isInvisibleNamedAndNative()
    {
        QPointer<RemoteWindow> remote = new RemoteWindow();
        QCOMPARE(remote->windowTitle(), QStringLiteral("VistrumRemote"));
        QVERIFY(remote->isWindow());
        QVERIFY(!remote->parent());
        QVERIFY(remote->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(remote->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(remote->testAttribute(Qt::WA_DeleteOnClose));
        // The native window must exist although it is never shown; otherwise other X clients would
        // find nothing to close.
        QVERIFY(remote->testAttribute(Qt::WA_WState_Created));
        QVERIFY(remote->windowHandle());
        QVERIFY(!remote->isVisible());
        delete remote;
    }

    // Closing it ends the event loop, and it deletes itself.
    void closingQuits()
    {
        QPointer<RemoteWindow> remote = new RemoteWindow();
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        // The zero timer delays the close until exec() is running, so that there is a loop to end.
        QTimer::singleShot(0, remote.data(), &QWidget::close);
        QTimer guard;
        guard.setSingleShot(true);
        bool timedOut = false;
        // If nothing quits the loop, exec() returns 3 after 5 s and the comparison with 0 fails,
        // instead of the test hanging.
        connect(&guard, &QTimer::timeout, [&] { timedOut = true; QCoreApplication::exit(3); });
        guard.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        QCOMPARE(aboutToQuit.count(), 1);
        // Delete-on-close goes through deleteLater(), and the loop may have ended before that
        // event was handled, so it is delivered here by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(remote.isNull());
    }

    void quitSignals_data()
    {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    // SIGTERM, SIGINT and SIGHUP close the remote window, so they end the loop the same way.
    void quitSignals()
    {
        QFETCH(int, signo);
        // With no new action given, sigaction only reads. This has to happen before the watcher
        // exists, for the comparison at the end.
        struct sigaction before = {};
        ::sigaction(signo, nullptr, &before);
        QPointer<RemoteWindow> remote = new RemoteWindow();
        {
            // The block bounds the watcher's life: its destructor must have run before the
            // signal's handler is read again.
            QuitSignalWatcher watcher;
            // Checked before the signal is raised: with the default action in place, raise() would
            // end the test process itself.
            QVERIFY(watcher.isActive());
            QSignalSpy requested(&watcher, &QuitSignalWatcher::quitRequested);
            connect(&watcher, &QuitSignalWatcher::quitRequested, remote.data(), &QWidget::close);
            QTimer::singleShot(0, [signo] { ::raise(signo); });
            QTimer guard;
            bool timedOut = false;
            connect(&guard, &QTimer::timeout, [&] { timedOut = true; QCoreApplication::exit(3); });
            guard.start(5000);
            QCOMPARE(QCoreApplication::exec(), 0);
            QVERIFY(!timedOut);
            // One signal gives exactly one request, and its first argument is the signal's number.
            QCOMPARE(requested.count(), 1);
            QCOMPARE(requested.first().first().toInt(), signo);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(remote.isNull());

        // The watcher gave the signals back as it found them.
        struct sigaction now = {};
        ::sigaction(signo, nullptr, &now);
        QVERIFY(now.sa_handler == before.sa_handler);
    }
};

QTEST_MAIN(tst_RemoteWindow)
#include "tst_remotewindow.moc"
