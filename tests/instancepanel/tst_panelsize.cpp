// The instance panel of the real window while objects of a test plug-in that
// draws are dropped on the canvas and get their first image.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsSceneDragDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppState.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

// One window serves the whole class: it is started in initTestCase() and ended in
// cleanupTestCase().
class tst_PanelSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void coordsFollowTheSize();

private:
    // Drops a class from the class tree on the canvas, as the canvas gets it.
    AppInstance* drop(const QString& classId, const QPointF& at);

    // Holds copies of the plug-ins and is set as the program folder. Declared before the window,
    // so it is destroyed after it.
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
};

// Order matters: names, plug-in copies, folder override and settings come first, since the window
// looks at them while it loads and starts.
void tst_PanelSize::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
    QVERIFY(QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"), folder.filePath("VX_TestPlugin.so")));
    QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"), folder.filePath("VX_Logic.so")));
    AppState::setFolderOverride(folder.path(), QDir::homePath() + QStringLiteral("/data"));
    {
        // The block ends the object's life before the window is made, and its destructor writes
        // the values out.
        QSettings s;
        s.setValue(QStringLiteral("dontShowWelcome"), true);
        s.setValue(QStringLiteral("plugins/VX_TestPlugin/enabled"), true);
        s.setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
    }
    window.reset(new MainWindow);
    window->trayDisabled = true;
    setAppHost(window.get());
    window->loadSettings();
    window->form()->tabWidget->setCurrentWidget(window->form()->layoutTab);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 20000);
}

void tst_PanelSize::cleanupTestCase()
{
    // There is no window when a failed copy ended initTestCase() early.
    if (window)
        window->term();
    window.reset();
    setAppHost(nullptr);
}

// Sends the scene the drop event a user's drag would end in, with the class named in a URL.
// Returns the new instance, or null when the drop selected nothing new.
AppInstance* tst_PanelSize::drop(const QString& classId, const QPointF& at)
{
    AppGraphicsScene* scene = window->scene();
    const QList<QGraphicsItem*> before = scene->items();
    QMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("vistrumclass:") + classId)});
    QGraphicsSceneDragDropEvent event(QEvent::GraphicsSceneDrop);
    event.setMimeData(&mime);
    event.setScenePos(at);
    event.setProposedAction(Qt::CopyAction);
    event.setPossibleActions(Qt::CopyAction);
    event.setDropAction(Qt::CopyAction);
    QCoreApplication::sendEvent(scene, &event);
    // The new instance is recognized as a selected item that was not in the scene before. The same
    // selection is what makes the panel show it.
    for (QGraphicsItem* item : scene->selectedItems()) {
        if (!before.contains(item))
            return dynamic_cast<AppInstance*>(item);
    }
    return nullptr;
}

// A dropped Test Box has no size until its first image, drawn 32x16; the
// panel follows by itself.
void tst_PanelSize::coordsFollowTheSize()
{
    const QString classId = QStringLiteral("VX_TestPlugin/TestBox");
    Ui_MainWindowClass* ui = window->form();
    // The window may be running before the plug-in's classes are known, so the class is awaited
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(AppLibrary::findClass(classId), 20000);
    AppInstance* inst = drop(classId, QPointF(52, 28));
    QVERIFY(inst);
    // Shown at once, before any image can have come back.
    window->doRefreshInstanceDetails();
    QCOMPARE(ui->instanceName->text(), inst->objectName());
    // The drop point and the unset size of -1 by -1. No event was processed since the drop, so no
    // image can have changed it.
    QCOMPARE(ui->instancePosSize->text(), QStringLiteral("52,28 -1x-1"));
    // Waits for the instance first and then for the label, which has to change without a refresh
    // from this test.
    QTRY_COMPARE_WITH_TIMEOUT(inst->size, QSizeF(32, 16), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(ui->instancePosSize->text(), QStringLiteral("52,28 32x16"), 10000);
}

QTEST_MAIN(tst_PanelSize)
#include "tst_panelsize.moc"
