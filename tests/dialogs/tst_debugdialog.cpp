/*
 * Tests the debug dialog inside a real main window with real plug-in libraries. For each test,
 * init fills a temporary folder and the settings, starts a window on them and waits until one
 * library runs and has offered its classes; cleanup takes it all down again. A test then opens the
 * dialog through the Tools menu, finds its widgets by object name, works them with mouse clicks
 * and reads the outcome from tree rows, library states and the window's signals. Refreshes and
 * stress steps go through the event loop, so most outcomes are waited for. The helpers below read
 * the details pane, count refreshes and show when the events queued so far have been served.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "AppClass.h"
#include "AppDebugDialog.h"
#include "AppFileDialog.h"
#include "AppGlobals.h"
#include "AppHost.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppMessageBox.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "Events.h"
#include "LibraryTestKit.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"

namespace {

// Looks at direct children and column 0, and returns the first match, so rows sharing a text have
// to be counted separately. The parent must not be null; pass the tree's invisible root item to
// search the top-level rows.
QTreeWidgetItem* childWithText(QTreeWidgetItem* parent, const QString& text)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    }
    return nullptr;
}

// The details pane as label/value pairs.
QList<QPair<QString, QString>> details(QScrollArea* area)
{
    QList<QPair<QString, QString>> rows;
    // An area without a widget, or with something other than a form layout in it, gives an empty
    // list, so a caller's size check fails before it indexes a row.
    QWidget* info = area->widget();
    auto* form = info ? qobject_cast<QFormLayout*>(info->layout()) : nullptr;
    if (!form)
        return rows;
    for (int i = 0; i < form->rowCount(); ++i) {
        // Each form row must fill both columns, because itemAt gives null for an empty cell. A
        // cell widget that is not a label gives an empty string and keeps its place, so the
        // indexes still match the rows on screen.
        auto* label = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(form->itemAt(i, QFormLayout::FieldRole)->widget());
        rows.append(qMakePair(label ? label->text() : QString(), value ? value->text() : QString()));
    }
    return rows;
}

void clickCheckBox(QCheckBox* box)
{
    // A check box reacts on its indicator and text, not on the spare width a layout may give it,
    // so the click goes near the left edge instead of to the centre. The click is delivered before
    // this returns, so slots connected directly to the box have already run.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

// A plain object among a library's children, as a layout class is: it gets
// no row. Every type test of it asks its meta-object, so it counts how often
// a refresh looks at it.
class LookCounter : public QObject
{
public:
    using QObject::QObject;
    const QMetaObject* metaObject() const override
    {
        ++looks;
        // With QObject's own meta-object, a qobject_cast to a more derived class fails, so the
        // tree code passes this child over after having looked at it.
        return &QObject::staticMetaObject;
    }
    mutable int looks = 0;
};

// Counts the refreshes delivered to the dialog it watches.
class RefreshCounter : public QObject
{
public:
    // A filter sees an event when it is delivered, not when it is posted, so refreshes that were
    // merged or withdrawn while waiting are not counted. Returning false lets the dialog handle
    // the event as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == EventDebugStateRefresh::type())
            ++delivered;
        return false;
    }
    int delivered = 0;
};

// Served once the events posted before it are: the window answers.
class Sentinel : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++served;
        return true;
    }
    // The queue of posted events belongs to the thread and is sorted by priority. Low priority
    // puts this event behind the normal ones already waiting for any object of the thread, not
    // just for this one.
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority); }
    int served = 0;
};

// count Logic Boxes under the root, each placed after the one before it.
QByteArray logicBoxes(int count)
{
    // The root instance has id 1 and stays open here; its closing tag is added after the loop.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instance>\n<identity name=\"G19\" id=\"1\"/>\n"
                     "<state modifiable=\"0\" selectable=\"0\" alerts=\"1\"/>\n<origin x=\"0\" y=\"0\"/>\n"
                     "<size w=\"320\" h=\"240\"/>\n<plugin_size w=\"-1\" h=\"-1\"/>\n<pos x=\"0\" y=\"0\" z=\"0\"/>\n"
                     "<x_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n<y_ref id=\"0\" align=\"0\" ref_align=\"0\"/>\n"
                     "<w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n<h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n";
    for (int i = 0; i < count; ++i) {
        // Ids start at 2, after the root's. Box 0 has id 2 and its x reference names the root, 1;
        // box 1 has id 3 and refers to 2, and so on. The x references thus form one chain as long
        // as the count, while y refers to the root for each box.
        const int id = i + 2;
        // Each arg call replaces the lowest place marker left, in all its places, so the first one
        // fills both the name and the id. The calls must stay in the order of the markers.
        out += QStringLiteral("<instance class=\"VX_Logic/LogicBox\">\n<identity name=\"Logic Box [%1]\" id=\"%1\"/>\n"
                              "<state modifiable=\"1\" selectable=\"1\" alerts=\"1\"/>\n<origin x=\"0\" y=\"0\"/>\n"
                              "<size w=\"1\" h=\"1\"/>\n<plugin_size w=\"1\" h=\"1\"/>\n"
                              "<pos x=\"%2\" y=\"%3\" z=\"%4\"/>\n<x_ref id=\"%5\" align=\"0\" ref_align=\"0\"/>\n"
                              "<y_ref id=\"1\" align=\"0\" ref_align=\"0\"/>\n"
                              "<w_ref id=\"0\" mod=\"0\" units=\"0\"/>\n<h_ref id=\"0\" mod=\"0\" units=\"0\"/>\n"
                              "</instance>\n")
                   .arg(id)
                   .arg(id % 300)
                   .arg(id % 200)
                   .arg(i)
                   .arg(i == 0 ? 1 : id - 1)
                   .toUtf8();
    }
    out += "</instance>\n";
    return out;
}

} // namespace

class tst_DebugDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensFromToolsMenu();
    void treeFollowsObjects();
    void stressCyclesLibraries();
    void stressStartsOnlyWhatMayStart();
    void layoutStress();
    void verboseLoadSwitch();
    void remembersGeometry();
    void largeLayoutAnswers();

private:
    AppDebugDialog* open();
    AppLibrary* library(const QString& id) const;

    // Declared before the window so that it is destroyed after it, should the members be left to
    // the destructor.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
};

void tst_DebugDialog::initTestCase()
{
    // These names choose the store that a default-made QSettings opens, so they must be set before
    // init first clears and fills it.
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    // Answers message boxes with Ok for the whole run, so that no test waits for a user.
    AppMessageBox::setHandler([](const AppMessageBox::Request&) { return QMessageBox::Ok; });
}

void tst_DebugDialog::init()
{
    // Each test starts from empty settings. All keys must be written before loadSettings runs on
    // the new window.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("dontShowWelcome"), true);
    QSettings().setValue(QStringLiteral("windows/main/debug"), true);
    folder.reset(new QTemporaryDir);
    AppState::setFolderOverride(folder->path(), folder->path() + QStringLiteral("/data"));
    // A verified, enabled library that offers a class, and an unsigned,
    // untrusted one that is only listed.
    copyPlugin(QStringLiteral("VX_CrashA"), folder->path());
    QSettings().setValue(QStringLiteral("plugins/VX_CrashA/enabled"), true);
    const QString b = copyPlugin(QStringLiteral("VX_CrashB"), folder->path());
    PluginInfo blank;
    blank.read(QFileInfo(b));
    // An empty return means that the blank signature was written.
    QVERIFY(blank.writeBlankSignature().isEmpty());
    // Enabled like the other one, so the switch is not what keeps this library stopped.
    // stressStartsOnlyWhatMayStart depends on that.
    QSettings().setValue(QStringLiteral("plugins/VX_CrashB/enabled"), true);
    // Only this test gets the third library; treeFollowsObjects expects exactly two top-level
    // rows. The QByteArray makes this a comparison of text instead of pointers.
    if (QByteArray(QTest::currentTestFunction()) == "largeLayoutAnswers") {
        QVERIFY(QFile::copy(QStringLiteral(VX_BIN_DIR "/VX_Logic.so"), folder->filePath(QStringLiteral("VX_Logic.so"))));
        QSettings().setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
    }

    window.reset(new MainWindow);
    window->trayDisabled = true;
    window->loadSettings();
    setAppHost(window.get());
    window->show();
    // The timer sends its events to the window, and they are served only while an event loop runs,
    // which the waits below provide.
    window->runTimer.start(0, window.get());
    QTRY_COMPARE_WITH_TIMEOUT(window->runStateValue(), int(MainWindow::RunRunning), 15000);
    QTRY_COMPARE(library(QStringLiteral("VX_CrashA"))->state(), AppLibrary::Running);
    // Running alone is not enough: treeFollowsObjects looks up a class of this library, and the
    // stress test tells plug-ins from drivers by what they have offered.
    QTRY_VERIFY(library(QStringLiteral("VX_CrashA"))->hasClasses);
}

void tst_DebugDialog::cleanup()
{
    // The window may be null if init gave up at its signature check. Otherwise it is terminated
    // and destroyed first, and the folder goes last, because the window was set up on the files in
    // it.
    if (window)
        window->term();
    window.reset();
    setAppHost(nullptr);
    AppState::setFolderOverride(QString(), QString());
    folder.reset();
}

// Returns null for an id that is not listed. The window's list is searched anew on each call, so a
// pointer kept from an earlier call must not be used once that library is deleted.
AppLibrary* tst_DebugDialog::library(const QString& id) const
{
    for (AppLibrary* lib : window->libraries()) {
        if (lib->pluginInfo.id() == id)
            return lib;
    }
    return nullptr;
}

AppDebugDialog* tst_DebugDialog::open()
{
    // Debug has to be the last entry of the Tools menu. With another entry there this returns null
    // and triggers nothing.
    QAction* entry = window->form()->menuTools->actions().last();
    if (entry->text() != QLatin1String("Debug"))
        return nullptr;
    entry->trigger();
    // Children are listed in the order they were added, so the last one is the dialog just opened,
    // even if an older one is still open or waiting for its deletion.
    const QList<AppDebugDialog*> all = window->findChildren<AppDebugDialog*>();
    return all.isEmpty() ? nullptr : all.last();
}

void tst_DebugDialog::opensFromToolsMenu()
{
    AppDebugDialog* dialog = open();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Debug Vistrum"));
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Stress testing"));
    // The four library delays are never read, so they are off.
    for (const char* name : {"stressUnloadPluginsDelay", "stressLoadPluginsDelay", "stressUnloadDriversDelay",
                             "stressLoadDriversDelay"})
        QVERIFY(!dialog->findChild<QSpinBox*>(QLatin1String(name))->isEnabled());
    auto* delay = dialog->findChild<QSpinBox*>(QStringLiteral("stressConstantlyReloadLayoutDelay"));
    // A spin box left at its defaults would have a maximum of 99 and a step of 1, so these values
    // show that the form set its own range.
    QCOMPARE(delay->maximum(), 10000);
    QCOMPARE(delay->singleStep(), 100);
    QCOMPARE(delay->value(), 0);

    // A second one is another window.
    AppDebugDialog* second = open();
    QVERIFY(second && second != dialog);
    QCOMPARE(window->findChildren<AppDebugDialog*>().size(), 2);
    // Closing a widget with WA_DeleteOnClose only schedules the deletion. The guarded pointer
    // turns null in a later turn of the event loop, which the wait provides.
    QPointer<AppDebugDialog> watch(second);
    second->close();
    QTRY_VERIFY(!watch);
}

void tst_DebugDialog::treeFollowsObjects()
{
    AppLibrary* a = library(QStringLiteral("VX_CrashA"));
    AppLibrary* b = library(QStringLiteral("VX_CrashB"));
    // Setup items of a library: one with a long name, and two sharing their first 32 characters.
    const QString longName = QStringLiteral("a setup item whose name runs past thirty-two characters");
    QList<AppSetupItem*> items;
    for (const QString& name : {QStringLiteral("Speed"), longName, longName + QStringLiteral(" too")}) {
        auto* item = new AppSetupItem(a);
        item->setObjectName(name);
        item->setType(1);
        item->value = 42;
        a->setupItems.append(item);
        items << item;
    }
    AppClass* cls = AppLibrary::findClass(QStringLiteral("VX_CrashA/Crashy"));
    QVERIFY(cls);
    auto* inst = new AppInstance(cls, QStringLiteral("Boxy"));
    // The test makes this instance itself and deletes it near the end, to see its row go.
    inst->init();

    AppDebugDialog* dialog = open();
    auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("appStateTree"));
    auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("objectInfoArea"));
    QVERIFY(tree->isHeaderHidden());
    QTRY_COMPARE(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* rowA = childWithText(tree->invisibleRootItem(), a->id.toString());
    QTreeWidgetItem* rowB = childWithText(tree->invisibleRootItem(), b->id.toString());
    QVERIFY(rowA && rowB);
    QCOMPARE(rowA->type(), int(AppDebugDialog::ObjectRow));
    QCOMPARE(rowA->toolTip(0), QStringLiteral("AppLibrary"));
    // The row carries the object's id as data, apart from the text it shows.
    QCOMPARE(rowA->data(0, Qt::UserRole).toInt(), a->id.toInt());

    // The instance of its class below it; the class itself has no row.
    QTreeWidgetItem* rowInst = childWithText(rowA, inst->id.toString());
    QVERIFY(rowInst);
    QCOMPARE(rowInst->toolTip(0), QStringLiteral("AppInstance"));
    // Names are cut to 32 characters in the tree, here to "a setup item whose name runs pas". Both
    // long names give that same text, and the count of 2 below shows that neither row replaces the
    // other.
    QTreeWidgetItem* rowLong = childWithText(rowA, longName.left(32));
    QVERIFY(rowLong);
    QCOMPARE(rowLong->type(), int(AppDebugDialog::SetupItemRow));
    int sharing = 0;
    for (int i = 0; i < rowA->childCount(); ++i)
        sharing += rowA->child(i)->text(0) == longName.left(32) ? 1 : 0;
    QCOMPARE(sharing, 2);
    QTreeWidgetItem* rowSpeed = childWithText(rowA, QStringLiteral("Speed"));
    QCOMPARE(rowSpeed->text(1), QStringLiteral("42"));
    QCOMPARE(rowSpeed->toolTip(1), QString::fromLatin1(AppSetupItem::mimeTypeOf(1)));
    QCOMPARE(rowSpeed->font(0).family(), QStringLiteral("Courier New"));
    // Tested as a bit, since the value may carry a vertical alignment too.
    QVERIFY(rowSpeed->textAlignment(1) & Qt::AlignRight);

    // Details of the selected row.
    tree->setCurrentItem(rowSpeed);
    // Read without a wait: the pane must be rebuilt within the change of selection itself. The
    // number of rows depends on the kind of object: seven for a setup item, three for an instance,
    // two for a library.
    auto rows = details(area);
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows.at(0), qMakePair(QStringLiteral("Class"), QStringLiteral("AppSetupItem")));
    QCOMPARE(rows.at(1), qMakePair(QStringLiteral("Name"), QStringLiteral("Speed")));
    QCOMPARE(rows.at(2), qMakePair(QStringLiteral("Owner"), a->id.toString()));
    QCOMPARE(rows.at(4), qMakePair(QStringLiteral("Data value"), QStringLiteral("42")));
    tree->setCurrentItem(rowInst);
    rows = details(area);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(1), qMakePair(QStringLiteral("Title"), QStringLiteral("Boxy")));
    QCOMPARE(rows.at(2), qMakePair(QStringLiteral("Parent"), QStringLiteral("none")));
    tree->setCurrentItem(rowB);
    rows = details(area);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1), qMakePair(QStringLiteral("Identity"), b->id.toString()));

    // Values refresh once a second; a gone item's row goes, its details fall back to the owner.
    items.first()->value = 7;
    tree->setCurrentItem(rowSpeed);
    // Emitted by hand, so the test need not wait for the window's own next second.
    emit window->onceASecond();
    QTRY_COMPARE(rowSpeed->text(1), QStringLiteral("7"));
    // Taken out of the library's list before it is deleted, so the list never names an object that
    // is gone.
    a->setupItems.removeAll(items.first());
    delete items.first();
    // Selecting another row first makes the next call a real change of selection. No event loop
    // has run since the deletion, so the row for "Speed" is still in the tree although its item is
    // gone.
    tree->setCurrentItem(rowB);
    tree->setCurrentItem(rowSpeed);
    rows = details(area);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1), qMakePair(QStringLiteral("Identity"), a->id.toString()));
    emit window->onceASecond();
    QTRY_VERIFY(!childWithText(rowA, QStringLiteral("Speed")));

    // A removed object takes its rows along; no row is left selected showing it.
    delete inst;
    delete b;
    emit window->onceASecond();
    QTRY_COMPARE(tree->topLevelItemCount(), 1);
    QVERIFY(!childWithText(tree->topLevelItem(0), QStringLiteral("Boxy")));
}

void tst_DebugDialog::stressCyclesLibraries()
{
    AppLibrary* a = library(QStringLiteral("VX_CrashA"));
    AppDebugDialog* dialog = open();
    auto box = [dialog](const char* name) { return dialog->findChild<QCheckBox*>(QLatin1String(name)); };
    int starts = 0;
    // Context object for the connections below. Being local, it ends them when the test returns,
    // also early from a failed check, so the lambdas are not called after the locals they capture
    // are gone.
    QObject counter;
    connect(window.get(), &MainWindow::libraryStateChanged, &counter, [&](AppId id) {
        // The library already runs when this is connected, so each start counted is a restart.
        if (id == a->id && a->state() == AppLibrary::Running)
            ++starts;
    });

    // The driver boxes leave a library that offers classes alone.
    clickCheckBox(box("stressUnloadDrivers"));
    QTest::qWait(300);
    QCOMPARE(a->state(), AppLibrary::Running);

    clickCheckBox(box("stressUnloadPlugins"));
    // Unloading alone must leave it stopped; only then is loading switched on, which turns the two
    // boxes into a cycle.
    QTRY_COMPARE(a->state(), AppLibrary::Stopped);
    clickCheckBox(box("stressLoadPlugins"));
    QTRY_VERIFY_WITH_TIMEOUT(starts >= 3, 30000);

    // Unticked, the cycle ends within a step or two.
    int changes = 0;
    connect(window.get(), &MainWindow::libraryStateChanged, &counter, [&](AppId id) {
        if (id == a->id)
            ++changes;
    });
    clickCheckBox(box("stressUnloadPlugins"));
    clickCheckBox(box("stressLoadPlugins"));
    QTest::qWait(1000);
    // The first second lets a step already under way finish. In the second one the count must
    // stand still, and the library must have come to rest at one end of the cycle, not between the
    // two.
    const int settled = changes;
    QTest::qWait(1000);
    QCOMPARE(changes, settled);
    QVERIFY(a->state() == AppLibrary::Running || a->state() == AppLibrary::Stopped);
}

void tst_DebugDialog::stressStartsOnlyWhatMayStart()
{
    AppLibrary* b = library(QStringLiteral("VX_CrashB"));
    QCOMPARE(b->state(), AppLibrary::Stopped);
    QVERIFY(!b->mayStart());
    AppDebugDialog* dialog = open();
    // It reported neither classes nor devices: a driver to the stress test.
    QVERIFY(!b->hasClasses && !b->hasDevices);
    clickCheckBox(dialog->findChild<QCheckBox*>(QStringLiteral("stressLoadDrivers")));
    QTest::qWait(300);
    QCOMPARE(b->state(), AppLibrary::Stopped);
    // A stopped state could also follow a short-lived start; the absence of a library thread shows
    // that none is under way.
    QVERIFY(!b->libThread());

    // Trusted, the same tick starts it.
    b->pluginInfo.setTrusted(true);
    QVERIFY(b->mayStart());
    auto* load = dialog->findChild<QCheckBox*>(QStringLiteral("stressLoadDrivers"));
    // The box is still ticked from before, so the first click clears it and the second ticks it
    // again.
    clickCheckBox(load);
    clickCheckBox(load);
    QTRY_COMPARE(b->state(), AppLibrary::Running);
}

void tst_DebugDialog::layoutStress()
{
    // A layout file to reload; the empty layout has none, so its name is asked.
    const QString file = QDir(window->layoutPath()).filePath(window->layoutName());
    AppFileDialog::setHandler([&file](const AppFileDialog::Request&) { return file; });
    const bool written = window->saveLayout();
    // Removed before the check, because QVERIFY returns from the test on failure and would leave a
    // handler that refers to a local string.
    AppFileDialog::setHandler(nullptr);
    QVERIFY(written);
    AppDebugDialog* dialog = open();
    // The spies are made after the save above, so that one is not in their counts.
    QSignalSpy loaded(window.get(), &MainWindow::layoutChanged);
    QSignalSpy saved(window.get(), &MainWindow::layoutSaved);

    auto* reload = dialog->findChild<QCheckBox*>(QStringLiteral("stressConstantlyReloadLayout"));
    clickCheckBox(reload);
    QTRY_VERIFY(loaded.count() >= 3);
    clickCheckBox(reload);
    // Leaves time for a reload already on its way; after that the count must not move.
    QTest::qWait(200);
    const int reloads = loaded.count();
    QTest::qWait(300);
    QCOMPARE(loaded.count(), reloads);

    // Saving, with a delay between the saves.
    dialog->findChild<QSpinBox*>(QStringLiteral("stressConstantlySaveLayoutDelay"))->setValue(100);
    auto* save = dialog->findChild<QCheckBox*>(QStringLiteral("stressConstantlySaveLayout"));
    clickCheckBox(save);
    // The first save happens within the click, before the event loop runs again. The later ones
    // come at the delay.
    QCOMPARE(saved.count(), 1);
    QTRY_VERIFY(saved.count() >= 3);
    clickCheckBox(save);
    // Three times the delay of 100 ms, so a save still pending has its chance before the count is
    // taken.
    QTest::qWait(300);
    const int saves = saved.count();
    QTest::qWait(300);
    QCOMPARE(saved.count(), saves);
    // Saving must not cause a reload.
    QCOMPARE(loaded.count(), reloads);
}

void tst_DebugDialog::verboseLoadSwitch()
{
    // Set before the dialog is opened, since the box is expected to show the value it finds then.
    verboseLoadLogging = true;
    AppDebugDialog* dialog = open();
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("logLoad"));
    QVERIFY(box->isChecked());
    // Brings up the third page before the click, whose position depends on the laid-out height of
    // the box.
    dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    clickCheckBox(box);
    QVERIFY(!verboseLoadLogging);
    clickCheckBox(box);
    QVERIFY(verboseLoadLogging);
}

void tst_DebugDialog::remembersGeometry()
{
    AppDebugDialog* dialog = open();
    dialog->resize(700, 450);
    QPointer<AppDebugDialog> watch(dialog);
    dialog->close();
    // The settings are read after the dialog is gone, so whatever closing and destruction write is
    // in them.
    QTRY_VERIFY(!watch);
    QVERIFY(!QSettings().value(QStringLiteral("windows/debug/geometry")).toByteArray().isEmpty());
    QVERIFY(!QSettings().value(QStringLiteral("windows/debug/splitter")).toByteArray().isEmpty());
    AppDebugDialog* again = open();
    QCOMPARE(again->size(), QSize(700, 450));
}

void tst_DebugDialog::largeLayoutAnswers()
{
    const int count = 10000;
    // The id is "Logic", although the file and the settings key say VX_Logic. The null test comes
    // first because the lookup may find nothing yet.
    QTRY_VERIFY_WITH_TIMEOUT(library(QStringLiteral("Logic")) && library(QStringLiteral("Logic"))->hasClasses,
                             15000);
    AppLibrary* logic = library(QStringLiteral("Logic"));
    // Before the boxes, so that a search through the children passes it.
    auto* counter = new LookCounter(logic);
    const QString path = folder->filePath(QStringLiteral("boxes.xml"));
    {
        // The inner scope closes the file, and so writes out its buffer, before the window opens
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(logicBoxes(count));
    }
    window->openLayout(path);
    // The root is not among these instances, so the number equals the count of boxes.
    QTRY_COMPARE_WITH_TIMEOUT(window->instanceTree()->allInstances().size(), count, 120000);

    AppDebugDialog* dialog = open();
    QVERIFY(dialog);
    RefreshCounter refreshes;
    dialog->installEventFilter(&refreshes);
    Sentinel sentinel;
    auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("appStateTree"));
    QTreeWidgetItem* logicRow = nullptr;
    auto objectRows = [](QTreeWidgetItem* row) {
        int n = 0;
        // The row is null until the library is found in the tree. Setup item rows are left out,
        // and the look counter has no row, so the sum is the number of boxes.
        for (int i = 0; row && i < row->childCount(); ++i)
            n += row->child(i)->type() == AppDebugDialog::ObjectRow ? 1 : 0;
        return n;
    };
    // The first refresh lists every box; while the window's tick refreshes
    // the dialog, what is posted to the window is served.
    QTRY_VERIFY_WITH_TIMEOUT((logicRow = childWithText(tree->invisibleRootItem(), logic->id.toString())) != nullptr
                                 && objectRows(logicRow) == count,
                             120000);
    // At least two more refreshes must arrive, and the sentinel must be served as well: refreshes
    // that follow each other must not keep other events from their turn.
    const int before = refreshes.delivered;
    sentinel.post();
    QTRY_VERIFY_WITH_TIMEOUT(refreshes.delivered >= before + 2 && sentinel.served == 1, 120000);

    // A refresh looks at each child once, not once per row.
    counter->looks = 0;
    EventDebugStateRefresh refresh;
    // Sent directly, not posted, so exactly one refresh runs between the reset and the reading. At
    // least one look shows that the children were walked; a search through them for each of the
    // 10000 rows would pass the counter about 10000 times.
    QCoreApplication::sendEvent(dialog, &refresh);
    QVERIFY2(counter->looks >= 1 && counter->looks <= 2, qPrintable(QString::number(counter->looks)));
    QCOMPARE(objectRows(logicRow), count);

    // Without the tick, ticks that come while one refresh waits make no more.
    window->runTimer.stop();
    // Flushes what was queued before the timer stopped, so that an older refresh is not counted
    // with the next ones.
    sentinel.post();
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.served, 2, 120000);
    refreshes.delivered = 0;
    for (int i = 0; i < 5; ++i)
        emit window->onceASecond();
    // Queued behind the refreshes of the five ticks, so once it is served they have all been
    // delivered. Five ticks must come to one.
    sentinel.post();
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.served, 3, 120000);
    QCOMPARE(refreshes.delivered, 1);

    // Closed with a refresh waiting, and ticks after: no refresh reaches it.
    refreshes.delivered = 0;
    // Leaves a refresh waiting when the dialog closes. The filter sits on the dialog, so either
    // this one or one from the later ticks would be counted if it were delivered before the
    // deletion.
    emit window->onceASecond();
    QPointer<AppDebugDialog> watch(dialog);
    dialog->close();
    emit window->onceASecond();
    emit window->onceASecond();
    sentinel.post();
    QTRY_VERIFY_WITH_TIMEOUT(!watch && sentinel.served == 4, 120000);
    QCOMPARE(refreshes.delivered, 0);

    // The window goes on answering.
    window->runTimer.start(0, window.get());
    QSignalSpy seconds(window.get(), &MainWindow::onceASecond);
    QVERIFY(seconds.wait(30000));
    sentinel.post();
    QTRY_COMPARE_WITH_TIMEOUT(sentinel.served, 5, 30000);
}

QTEST_MAIN(tst_DebugDialog)
#include "tst_debugdialog.moc"
