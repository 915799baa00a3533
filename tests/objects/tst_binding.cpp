/*
 * Binds real test plug-ins through LibLibrary and checks what each one noted in its probe record
 * about the calls it received. The LibLibrary lives on the Worker's thread and is handled there
 * through worker.run(), while AppObject and the main window stay on the test thread; between them,
 * control passes by posted events. One test walks through plug-ins that each fail at a different
 * point, the other takes a working one through loading, setup, notes and unbinding. The probe is
 * shared by both threads, so it is read after run() has returned or copied inside it.
 */
#include <QLibrary>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <functional>
#include <future>

#include "AppGlobals.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "LibClass.h"
#include "LibLibrary.h"
#include "MainWindow.h"
#include "MessageLog.h"
#include "SystemSampler.h"
#include "TestTwins.h"
#include "vx_bindtest_probe.h"

namespace {

// For "VX_BindGood" this gives the plug-in directory followed by "/VX_BindGood.so".
QString pluginPath(const QString& name)
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/") + name + QStringLiteral(".so");
}

vxbind_probe_t* probeOf(const QString& name)
{
    // Same file, same handle: the probe is the plug-in's own record.
    QLibrary lib(pluginPath(name));
    // Resolving loads the library if needed. QLibrary's destructor does not unload it, so the
    // returned pointer stays valid after lib is gone. Null means the file or the symbol is
    // missing, and callers check for that.
    auto fn = reinterpret_cast<vxbind_probe_fn>(lib.resolve("vxbind_probe"));
    return fn ? fn() : nullptr;
}

// A plain worker thread standing in for the library thread.
class Worker
{
public:
    Worker()
    {
        // A queued call runs in the thread its context object belongs to, so this move is what
        // sends the functions passed to run() to the worker.
        context.moveToThread(&thread);
        thread.start();
    }
    ~Worker()
    {
        // Destroying a QThread that is still running aborts the program, so the loop is ended and
        // waited for first.
        thread.quit();
        thread.wait();
    }
    // Waits through a std::promise, whose hand-over ThreadSanitizer sees:
    // what the function wrote is the test's to read once it returns.
    void run(const std::function<void()>& f)
    {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        // Capturing by reference works because run() does not return before the function has
        // finished. The call queues behind events already posted to that thread, so an empty
        // function serves as a barrier. Calling run() from the worker thread itself would wait
        // forever.
        QMetaObject::invokeMethod(&context, [&] {
            f();
            done.set_value();
        }, Qt::QueuedConnection);
        finished.wait();
    }

    // Declared before context, so context is destroyed first, at a time when the destructor has
    // already ended the thread.
    QThread thread;
    QObject context;
};

// Records what reaches the main window from the plug-in side.
class MainWindowTap : public QObject
{
public:
    QStringList clearTimeouts;
    QList<int> setupCompletes;

protected:
    // A heartbeat is noted and swallowed, so the window never handles it. A setup completion is
    // noted and passed on, because the window should still do its own work with it.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == EventClearTimeout::type()) {
            clearTimeouts << static_cast<EventClearTimeout*>(e)->name;
            return true;
        }
        if (e->type() == EventSetupComplete::type())
            setupCompletes << static_cast<EventSetupComplete*>(e)->id;
        return false;
    }
};

// Gives fixed readings, so a figure seen by the plug-in can be traced to one source: 4096 bytes of
// memory and a single processor.
struct FakeSampler : SystemSampler
{
    int processorCount() override { return 1; }
    int sampleCpu(int count, vx_cpudata* out) override
    {
        for (int i = 0; i < count; ++i)
            out[i] = vx_cpudata{1, 2, 3};
        return count;
    }
    double selfUsage() override { return 0.0; }
    void sampleMemory(vx_memdata* out) override { out->tot_phys = 4096; }
    void sampleNetwork(vx_netdata*, const QString&) override {}
    QStringList adapters() override { return {}; }
};

} // namespace

class tst_Binding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bindingErrors_data();
    void bindingErrors();
    void goodPluginHandshake();

private:
    // Shared by the tests of this class, so the plug-in entry points can be compared with one
    // known thread.
    Worker worker;
};

void tst_Binding::initTestCase()
{
    qRegisterMetaType<const AppSetupItem*>("const AppSetupItem*");
    // Stops early with the full path in the message when the plug-ins have not been built.
    QVERIFY2(QFile::exists(pluginPath(QStringLiteral("VX_BindGood"))), qPrintable(pluginPath("VX_BindGood")));
}

// The three numbers are the calls expected during that row. A destroy is due exactly when
// vx_create() gave an object, even if binding failed afterwards: a null table has 1 create, 1
// destroy and 0 inits.
void tst_Binding::bindingErrors_data()
{
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("creates");
    QTest::addColumn<int>("destroys");
    QTest::addColumn<int>("inits");

    QTest::newRow("no vx_create") << "VX_BindNoCreate" << "missing vx_create()" << 0 << 0 << 0;
    QTest::newRow("no vx_get_object_calltable") << "VX_BindNoTable" << "missing vx_get_object_calltable()" << 0 << 0
                                               << 0;
    // Fails before vx_create is called.
    QTest::newRow("no vx_destroy") << "VX_BindNoDestroy" << "missing vx_destroy()" << 0 << 0 << 0;
    // No object: nothing to release.
    QTest::newRow("vx_create gives null") << "VX_BindCreateNull" << "vx_create() failed" << 1 << 0 << 0;
    QTest::newRow("table null") << "VX_BindTableNull" << "vx_get_object_calltable returned NULL" << 1 << 1 << 0;
    QTest::newRow("table size - 4") << "VX_BindTableShort" << "vx_object_calltable is wrong size" << 1 << 1 << 0;
    QTest::newRow("table size + 4") << "VX_BindTableLong" << "vx_object_calltable is wrong size" << 1 << 1 << 0;
    QTest::newRow("no obj_init") << "VX_BindNoInit" << "missing obj_init()" << 1 << 1 << 0;
    // The only failing row in which obj_init() is reached; the plug-in's own text becomes the
    // error.
    QTest::newRow("obj_init fails") << "VX_BindInitFail" << "init refused by plug-in" << 1 << 1 << 1;
    QTest::newRow("good") << "VX_BindGood" << "" << 1 << 1 << 1;
}

void tst_Binding::bindingErrors()
{
    QFETCH(QString, plugin);
    QFETCH(QString, error);
    QFETCH(int, creates);
    QFETCH(int, destroys);
    QFETCH(int, inits);

    vxbind_probe_t* probe = probeOf(plugin);
    QVERIFY(probe);
    // A copy and not a pointer: the probe keeps counting as long as the library is loaded, so only
    // differences to this snapshot belong to the current row.
    const vxbind_probe_t before = *probe;
    QLibrary library(pluginPath(plugin));
    AppObject app;
    app.init();

    LibLibrary* lib = nullptr;
    QString result;
    bool registered = false;
    // The object is created inside the worker, which makes that thread its own and the one on
    // which the plug-in is called.
    worker.run([&] {
        lib = new LibLibrary(&library, app.id);
        result = lib->init();
        registered = app.id.hasLibObject();
    });
    QCOMPARE(lib->objectName(), plugin);
    QCOMPARE(result, error);
    QCOMPARE(registered, error.isEmpty());
    QCOMPARE(probe->create_calls - before.create_calls, creates);
    QCOMPARE(probe->init_calls - before.init_calls, inits);
    if (creates) {
        // The plug-in is given the LibLibrary itself as its host handle.
        QCOMPARE(probe->host, static_cast<void*>(lib));
        QCOMPARE(probe->entry_thread, static_cast<const void*>(&worker.thread));
    }
    if (error == QLatin1String("vx_object_calltable is wrong size"))
        QVERIFY(!lib->calltable());
    // A failed init() does not release the plug-in object yet. That is left to term(), so a caller
    // must run term() after an error too.
    QCOMPARE(probe->destroy_calls, before.destroy_calls);

    MessageLog log;
    worker.run([&] {
        lib->term();
        delete lib;
    });
    QCOMPARE(probe->destroy_calls - before.destroy_calls, destroys);
    // The object released must be the very one that vx_create() returned.
    if (destroys)
        QCOMPARE(probe->destroyed, probe->created);
    QVERIFY(!app.id.hasLibObject());
    QCOMPARE(log.count(QStringLiteral("has not been terminated")), 0);
    app.term();
}

// Follows one plug-in from binding to release. The stored items are chosen so that Title needs
// more room, Hidden loses to the plug-in's value and Gone is not declared at all.
void tst_Binding::goodPluginHandshake()
{
    const QString name = QStringLiteral("VX_BindGood");
    vxbind_probe_t* probe = probeOf(name);
    QVERIFY(probe);
    // Lower than the shortest interval allowed, so the 16 expected further down shows that the
    // value was raised.
    probe->poll_result = 5;
    probe->notify_result = 0;
    probe->class_set = 0;

    // These settings are static: they are in place before AppState is constructed and are reset at
    // the end, or they would reach into later tests.
    AppState::setSamplerFactory([] { return new FakeSampler; });
    AppState::setFolderOverride(QStringLiteral(VX_TEST_PLUGIN_DIR), QString());
    AppState state;
    MainWindow window;
    MainWindowTap tap;
    window.installEventFilter(&tap);
    setAppHost(&window);
    MessageLog log;

    QLibrary library(pluginPath(name));
    AppObject app;
    app.setObjectName(name);
    app.init();
    // Stored earlier; one of them the plug-in no longer has.
    restored(&app, QStringLiteral("Title"), VX_SETUP_TEXT, QStringLiteral("a stored title that is long"));
    restored(&app, QStringLiteral("Hidden"), VX_SETUP_TEXT, QStringLiteral("stale"));
    restored(&app, QStringLiteral("Gone"), VX_SETUP_INTEGER, 3);
    app.requestSetupItems();

    LibLibrary* lib = nullptr;
    QString error;
    worker.run([&] {
        lib = new LibLibrary(&library, app.id);
        // Binding comes first, as the class list is read through the table that init() obtains.
        error = lib->init();
        lib->loadClassList();
        lib->postLoaded();
    });
    QCOMPARE(error, QString());
    QCOMPARE(QByteArray(probe->init_name), name.toUtf8());
    QCOMPARE(probe->init_id, int(app.id));
    // The plug-in holds the address of this record and no copy, which is how it later sees
    // refreshed figures without a new call to obj_init().
    QCOMPARE(probe->init_state, &lib->state);
    QCOMPARE(lib->state.size, int32_t(sizeof(vx_systemstate_t)));
    QVERIFY(lib->state.dir_data);

    // The handshake goes back and forth between two threads, so the test keeps its own event loop
    // running until it is done.
    QTRY_VERIFY(app.setupDone);
    // Gone was stored but never declared and stays in front; the other seven follow in the
    // plug-in's order.
    QCOMPARE(namesOf(app.setupItems),
             QStringList({"Gone", "Count", "Title", "Mode", "Font", "Key", "Hidden", "Linked"}));
    QCOMPARE(app.setupItems.at(1)->value, QVariant(10));
    QCOMPARE(app.setupItems.at(1)->help, QStringLiteral("<html><p>How many</p></html>"));
    QCOMPARE(app.setupItems.at(2)->value, QVariant(QStringLiteral("a stored title that is long")));
    QCOMPARE(app.setupItems.at(3)->value, QVariant(0));
    QCOMPARE(app.setupItems.at(3)->list, QStringList({"one", "two", "three"}));
    QCOMPARE(app.setupItems.at(4)->value, QVariant(QFont().toString()));
    QCOMPARE(app.setupItems.at(6)->value, QVariant(QStringLiteral("plugin value")));
    QCOMPARE(app.setupItems.at(7)->subscribePath, QStringLiteral("plug/link"));
    QCOMPARE(app.setupItems.at(7)->publishPath, QStringLiteral("plug/pub"));
    QCOMPARE(log.count(QStringLiteral("\"VX_BindGood\" has unused setup item \"Gone\"")), 1);
    QTRY_COMPARE(tap.setupCompletes, QList<int>{int(app.id)});

    // The stored values reached the plug-in's own records.
    bool libDone = false;
    int interval = -1;
    QStringList classes;
    // Read on the library's thread: its polling goes on writing the probe.
    vxbind_probe_t seen{};
    worker.run([&] {
        libDone = lib->setupDone;
        interval = lib->pollingInterval();
        for (const LibClass* c : lib->classList())
            classes << c->id;
        seen = *probe;
    });
    QVERIFY(libDone);
    QCOMPARE(interval, 16);
    QCOMPARE(classes, QStringList({"VX_BindGood/Alpha", "VX_BindGood/Beta"}));
    QVERIFY(seen.poll_calls >= 1);
    QCOMPARE(QByteArray(seen.items[1].data.text), QByteArray("a stored title that is long"));
    QVERIFY(seen.resize_calls >= 1);
    // The text has 27 characters and needs one more byte for its end, hence 28. The plug-in's
    // buffer was smaller, so a resize call came before the write.
    QVERIFY(seen.items[1].param.size >= 28);
    QCOMPARE(QByteArray(seen.items[5].data.text), QByteArray("plugin value"));
    QCOMPARE(QByteArray(seen.items[6].link), QByteArray("plug/link"));
    QCOMPARE(seen.items[0].data.integer, 10);
    QCOMPARE(seen.notes[0], 0); // once after loading, once after setup
    QCOMPARE(seen.notes[1], 0);
    QCOMPARE(seen.entry_thread, static_cast<const void*>(&worker.thread));
    QVERIFY(tap.clearTimeouts.isEmpty());

    // The once-a-second note is answered with the watchdog heartbeat, and
    // the record is refreshed before the plug-in is told.
    state.sampleMemory();
    state.refresh();
    // The count so far is also the index of the next entry in notes.
    const int notified = probe->notify_calls;
    AppId::notifyAll(VX_NOTE_SECOND | VX_NOTE_MEM, 0);
    // Queued behind the broadcast: once it has run, so has the notification
    // (the heartbeat is posted before the plug-in is called).
    worker.run([] {});
    QTRY_COMPARE(tap.clearTimeouts, QStringList{name});
    QCOMPARE(probe->notify_calls, notified + 1);
    QCOMPARE(probe->notes[notified], int(VX_NOTE_SECOND | VX_NOTE_MEM));
    QCOMPARE(probe->seen_tot_phys, quint64(4096));
    QCOMPARE(probe->seen_run_time, 1);

    // Without the bit: no heartbeat.
    state.sampleCpu();
    AppId::notifyAll(VX_NOTE_CPU, 0);
    worker.run([] {});
    QCOMPARE(probe->notify_calls, notified + 2);
    // Gives a heartbeat that was posted by mistake the chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    QCOMPARE(tap.clearTimeouts.size(), 1);
    QCOMPARE(probe->seen_cpu_count, 1);
    int mask = 0;
    // The plug-in itself answers 0 here, so the bit in the result is added on the library side. A
    // note of 0 does not cause a heartbeat.
    worker.run([&] { mask = lib->notify(0, nullptr); });
    QCOMPARE(mask, int(VX_NOTE_SECOND));
    QCoreApplication::processEvents();
    QCOMPARE(tap.clearTimeouts.size(), 1);

    // Messages the library object handles, and one it does not.
    AppObject instanceTwin;
    instanceTwin.init(); // a create for an instance that is not (or no longer) registered is dropped
    app.id.postLibEvent(new EventCreateInstance(QStringLiteral("VX_BindGood/Alpha"), instanceTwin.id, "a"));
    app.id.postLibEvent(new EventCreateInstance(QStringLiteral("VX_BindGood/Nope"), instanceTwin.id, "b"));
    // Handled without a message, unlike the layout event after it, so exactly one "unhandled" line
    // is expected.
    app.id.postLibEvent(new EventDeviceOpen(99));
    app.id.postLibEvent(new EventLayoutSaved(QString(), QString()));
    worker.run([] {});
    // The double space belongs to the logged text and has to match.
    QCOMPARE(log.count(QStringLiteral("EventCreateInstance can't instantiate  \"VX_BindGood/Alpha\"")), 1);
    QCOMPARE(log.count(QStringLiteral("EventCreateInstance can't instantiate  \"VX_BindGood/Nope\"")), 1);
    QCOMPARE(log.count(QStringLiteral("LibLibrary::event() unhandled user event \"EventLayoutSaved\" for \"VX_BindGood\"")),
             1);
    QCOMPARE(log.count(QStringLiteral("unhandled user event")), 1);

    // A plug-in asking for a layout that is not there.
    app.id.postAppEvent(new EventLayoutLoad(QStringLiteral("no/such/layout.xml")));
    QCoreApplication::processEvents();
    QCOMPARE(log.count(QStringLiteral("\"VX_BindGood\" tried to load nonexistant layout \"no/such/layout.xml\"")), 1);

    // Unbinding: the plug-in is told and its object released, once.
    const int destroys = probe->destroy_calls;
    const int terms = probe->term_calls;
    worker.run([&] { lib->term(); });
    QCOMPARE(probe->term_calls, terms + 1);
    QCOMPARE(probe->destroy_calls, destroys + 1);
    QVERIFY(!lib->calltable());
    QVERIFY(!app.id.hasLibObject());
    QCoreApplication::processEvents();

    // Posted straight to the object, since its id no longer leads to it.
    QCoreApplication::postEvent(lib, new EventNotify(1, 0));
    QCoreApplication::postEvent(lib, new EventSetupItemEnum());
    worker.run([] {});
    QCOMPARE(log.count(QStringLiteral("LibObject::event() : dead event \"EventNotify\" for \"VX_BindGood\"")), 1);
    QCOMPARE(log.count(QStringLiteral("LibObject::event() : dead event \"EventSetupItemEnum\" for \"VX_BindGood\"")), 1);
    // A second term() only logs that the id is gone. The call counts below must not move, or the
    // plug-in would be released twice.
    worker.run([&] {
        lib->term();
        delete lib;
    });
    QCOMPARE(log.count(QStringLiteral("LibLibrary::term() LibLibrary \"VX_BindGood\" has no id")), 1);
    QCOMPARE(probe->destroy_calls, destroys + 1);
    QCOMPARE(probe->term_calls, terms + 1);

    app.term();
    // The window is a local variable, so it is withdrawn as host before it goes out of scope.
    setAppHost(nullptr);
    AppState::setSamplerFactory(nullptr);
    AppState::setFolderOverride(QString(), QString());
}

QTEST_MAIN(tst_Binding)
#include "tst_binding.moc"
