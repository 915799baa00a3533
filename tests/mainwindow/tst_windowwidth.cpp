// The main window's minimum width on an X server with its default font: the
// same from the start, whichever pages have been shown, and what each page
// needs of it.
#include <QApplication>
#include <QSettings>
#include <QTabWidget>
#include <QtTest>

#include "AppGlobals.h"
#include "AppMessageBox.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

class tst_WindowWidth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void minimumFromTheStart();
};

void tst_WindowWidth::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    QSettings().clear();
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
}

void tst_WindowWidth::minimumFromTheStart()
{
    MainWindow w;
    w.trayDisabled = true;
    setAppHost(&w);
    struct Ends
    {
        MainWindow& w;
        ~Ends()
        {
            w.term();
            setAppHost(nullptr);
        }
    } ends{w};
    w.runTimer.start(0, &w);
    QTRY_COMPARE_WITH_TIMEOUT(w.runStateValue(), int(MainWindow::RunRunning), 20000);
    Ui_MainWindowClass* ui = w.form();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    const int atStart = w.minimumSizeHint().width();

    // Every page shown once: the minimum stays.
    int widest = 0;
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        ui->tabWidget->setCurrentIndex(i);
        QCoreApplication::processEvents();
        QCOMPARE(w.minimumSizeHint().width(), atStart);
        widest = qMax(widest, ui->tabWidget->widget(i)->minimumSizeHint().width());
    }
    // What the window adds around its widest page.
    const int chrome = atStart - widest;
    QVERIFY(chrome > 0);
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        QWidget* page = ui->tabWidget->widget(i);
        // The Layout page shows the whole device area next to the instance
        // panel's controls at their full size and is wider.
        if (page == ui->layoutTab)
            continue;
        QVERIFY2(page->minimumSizeHint().width() + chrome <= 800,
                 qPrintable(QStringLiteral("%1 needs %2").arg(page->objectName()).arg(page->minimumSizeHint().width() + chrome)));
    }
}

QTEST_MAIN(tst_WindowWidth)
#include "tst_windowwidth.moc"
