// The setup handshake of a layout's instances with the shipped Logic
// plug-in on its own library thread: each instance's messages arrive in
// the order they were sent, whichever way they travel, and the stored
// values reach the plug-in before its setup completes.
#include <QMutex>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

#include "AppClass.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppSetupItem.h"
#include "AppSetupItemStore.h"
#include "AppState.h"
#include "Events.h"
#include "LibLibrary.h"
#include "LibObject.h"
#include "PluginInfo.h"
#include "VxCallback.h"

namespace {

const QString pluginFile = QStringLiteral(VX_BIN_DIR "/VX_Logic.so");
const QString boxClass = QStringLiteral("VX_Logic/LogicBox");
const QString tickerClass = QStringLiteral("VX_Logic/Ticker");

// An instance that notes the messages it is handed, in order.
class LoggingInstance : public AppInstance
{
public:
    using AppInstance::AppInstance;

    QList<int> received;

protected:
    bool event(QEvent* e) override
    {
        if (int(e->type()) >= int(QEvent::User))
            received.append(int(e->type()));
        return AppInstance::event(e);
    }
};

AppClass* classNamed(const AppLibrary* library, const QString& id)
{
    for (AppClass* c : library->classes()) {
        if (c->objectName() == id)
            return c;
    }
    return nullptr;
}

QList<int> repeated(int type, int n)
{
    return QVector<int>(n, type).toList();
}

} // namespace

class tst_setuptraffic : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void handshakesArriveInOrder();
    void callbackMessagesKeepTheirOrder_data();
    void callbackMessagesKeepTheirOrder();

private:
    AppState* state = nullptr;
    AppLibrary* library = nullptr;
    QTemporaryDir data;
};

void tst_setuptraffic::initTestCase()
{
    QVERIFY2(QFileInfo::exists(pluginFile), "build/bin/VX_Logic.so is missing");
    QVERIFY(data.isValid());
    AppState::setSamplerFactory([]() -> SystemSampler* { return nullptr; });
    AppState::setFolderOverride(QStringLiteral(VX_BIN_DIR), data.path());
    state = new AppState();

    // One library for the run, as the program keeps it.
    PluginInfo info;
    info.read(QFileInfo(pluginFile));
    if (info.signatureState() == PluginInfo::Signed)
        info.verify();
    library = new AppLibrary(info, nullptr);
    library->init();
    library->start();
    QTRY_VERIFY_WITH_TIMEOUT(classNamed(library, boxClass) && classNamed(library, tickerClass), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(library->state(), AppLibrary::Running, 10000);
}

void tst_setuptraffic::cleanupTestCase()
{
    if (library) {
        library->abort();
        delete library;
    }
    delete state;
}

void tst_setuptraffic::handshakesArriveInOrder()
{
    const int created = int(EventObjectCreated::type());
    const int item = int(EventSetupItem::type());
    const int itemEnum = int(EventSetupItemEnum::type());
    const int complete = int(EventSetupComplete::type());

    // Every third a Ticker with a stored rate, as a layout file brings it.
    constexpr int count = 30;
    AppInstance root;
    root.setSize(320, 240);
    QList<LoggingInstance*> instances;
    for (int i = 0; i < count; ++i) {
        const bool ticker = i % 3 == 2;
        auto* inst = new LoggingInstance(classNamed(library, ticker ? tickerClass : boxClass), QString());
        inst->setParentItem(&root);
        if (ticker) {
            QXmlStreamReader reader(QStringLiteral("<setupitem><identity name=\"Rate (ms)\" type=\"1\"/>"
                                                   "<value type=\"int\">500</value></setupitem>"));
            reader.readNextStartElement();
            AppSetupItem* stored = AppSetupItemStore::fromXml(inst, reader);
            QVERIFY(stored);
            inst->setupItems.append(stored);
        }
        instances << inst;
    }
    for (AppInstance* inst : qAsConst(instances)) {
        inst->init();
        inst->requestSetupItems();
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(instances.cbegin(), instances.cend(),
                                         [](const AppInstance* inst) { return inst->setupDone; }),
                             20000);

    // Each instance's handshake, in the order the plug-in side sent it.
    // (The plug-in's own refreshes and render requests, made as it likes,
    // are left out.)
    for (const LoggingInstance* inst : qAsConst(instances)) {
        const int items = int(std::count_if(inst->setupItems.cbegin(), inst->setupItems.cend(),
                                            [](const AppSetupItem* s) { return s->enumerated; }));
        QVERIFY(items > 0);
        QList<int> handshake;
        for (int type : inst->received) {
            if (type == created || type == item || type == itemEnum || type == complete)
                handshake.append(type);
        }
        QCOMPARE(handshake, QList<int>() << created << repeated(item, items) << itemEnum << complete);
    }

    // The stored rate was the Ticker's before its first polling request:
    // the stored values reached the plug-in ahead of the setup's end.
    for (int i = 2; i < count; i += 3) {
        const AppId id = instances.at(i)->id;
        auto interval = [id] {
            LibObject* obj = id.lockLibObject();
            const int ms = obj ? obj->pollingInterval() : -1;
            if (obj)
                AppId::unlock();
            return ms;
        };
        QTRY_COMPARE_WITH_TIMEOUT(interval(), 500, 10000);
    }

    for (AppInstance* inst : qAsConst(instances)) {
        inst->term();
        delete inst;
    }
}

void tst_setuptraffic::callbackMessagesKeepTheirOrder_data()
{
    QTest::addColumn<bool>("renderFirst");
    QTest::newRow("render, then layout") << true;
    QTest::newRow("layout, then render") << false;
}

// A plug-in's callbacks on its library thread reach the instance in the
// order it made them, whether the message is one of many of the pass or
// one of a kind.
void tst_setuptraffic::callbackMessagesKeepTheirOrder()
{
    QFETCH(bool, renderFirst);
    LibLibrary* lib = library->libThread()->libLibrary();
    QVERIFY(lib);

    AppInstance root;
    root.setSize(320, 240);
    auto* inst = new LoggingInstance(classNamed(library, boxClass), QString());
    inst->setParentItem(&root);
    inst->init();
    inst->requestSetupItems();
    QTRY_VERIFY_WITH_TIMEOUT(inst->setupDone, 20000);
    // What the set-up brought is done with.
    QMetaObject::invokeMethod(lib, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    inst->received.clear();

    const int render = int(EventRequestRender::type());
    const int layout = int(EventLayoutLoad::type());
    const int id = inst->id;
    // A layout name that does not exist: the window is not asked to load it.
    static char missing[] = "no such layout.vxlayout";
    QMetaObject::invokeMethod(
        lib,
        [id, renderFirst] {
            if (renderFirst) {
                vx_callback(id, nullptr, vx_cb_render, nullptr);
                vx_callback(id, nullptr, vx_cb_load_layout, missing);
            } else {
                vx_callback(id, nullptr, vx_cb_load_layout, missing);
                vx_callback(id, nullptr, vx_cb_render, nullptr);
            }
        },
        Qt::BlockingQueuedConnection);
    auto arrived = [inst, render, layout] {
        QList<int> both;
        for (int type : inst->received) {
            if (type == render || type == layout)
                both.append(type);
        }
        return both.mid(0, 2);
    };
    QTRY_COMPARE_WITH_TIMEOUT(arrived().size(), 2, 10000);
    QCOMPARE(arrived(), renderFirst ? QList<int>({render, layout}) : QList<int>({layout, render}));

    inst->term();
    delete inst;
}

QTEST_MAIN(tst_setuptraffic)
#include "tst_setuptraffic.moc"
