// The setup handshake of a layout's instances with the shipped Logic
// plug-in on its own library thread: the messages of one pass travel
// between the threads in the library's batches, each instance's in the
// order the handshake sends them, and the stored values reach the plug-in
// before its setup completes. Delivered messages are freed by the thread
// that made them.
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
#include "AppState.h"
#include "Events.h"
#include "LibLibrary.h"
#include "LibObject.h"
#include "PluginInfo.h"

namespace {

const QString pluginFile = QStringLiteral(VX_BIN_DIR "/VX_Logic.so");
const QString boxClass = QStringLiteral("VX_Logic/LogicBox");
const QString tickerClass = QStringLiteral("VX_Logic/Ticker");

// The handshake messages found in the batches reaching one library object,
// per instance in order of arrival, and the number of batches.
class BatchSpy : public QObject
{
public:
    explicit BatchSpy(QList<int> types)
        : types_(std::move(types))
    {
    }

    QMap<int, QList<int>> perInstance() const
    {
        QMutexLocker locker(&lock_);
        return perInstance_;
    }
    int batches() const
    {
        QMutexLocker locker(&lock_);
        return batches_;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != EventRenderBatch::type())
            return false;
        const auto* batch = static_cast<EventRenderBatch*>(e);
        if (batch->entries.isEmpty() || batch->spent)
            return false; // a sender's own reminder, or its messages back to be freed
        QMutexLocker locker(&lock_);
        ++batches_;
        for (const EventRenderBatch::Entry& entry : batch->entries) {
            const int type = int(entry.message->type());
            // A create goes to the library: it names its instance itself.
            const int instance = type == int(EventCreateInstance::type())
                                     ? static_cast<EventCreateInstance*>(entry.message)->instanceId
                                     : entry.id;
            if (types_.contains(type))
                perInstance_[instance].append(type);
        }
        return false;
    }

private:
    const QList<int> types_;
    mutable QMutex lock_;
    QMap<int, QList<int>> perInstance_;
    int batches_ = 0;
};

AppClass* classNamed(const AppLibrary* library, const QString& id)
{
    for (AppClass* c : library->classes()) {
        if (c->objectName() == id)
            return c;
    }
    return nullptr;
}

// A message that notes the thread it is freed on.
class Probe : public QEvent
{
public:
    explicit Probe(QAtomicPointer<QThread>* freedOn)
        : QEvent(QEvent::User)
        , freedOn_(freedOn)
    {
    }
    ~Probe() override { freedOn_->storeRelease(QThread::currentThread()); }

private:
    QAtomicPointer<QThread>* freedOn_;
};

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
    void handshakesTravelInBatches();
    void messagesAreFreedWhereMade();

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

void tst_setuptraffic::handshakesTravelInBatches()
{
    LibLibrary* lib = library->libThread()->libLibrary();
    QVERIFY(lib);

    const int created = int(EventObjectCreated::type());
    const int item = int(EventSetupItem::type());
    const int itemEnum = int(EventSetupItemEnum::type());
    const int refresh = int(EventSetupItemRefresh::type());
    const int complete = int(EventSetupComplete::type());
    const int create = int(EventCreateInstance::type());

    // (The plug-in's own refreshes, made as it likes, are left out.)
    BatchSpy toGui({created, item, itemEnum, complete});
    library->installEventFilter(&toGui);
    // The plug-in side's spy lives on the library thread, as its object does.
    BatchSpy* toLib = new BatchSpy({create, itemEnum, refresh, complete});
    toLib->moveToThread(lib->thread());
    QMetaObject::invokeMethod(lib, [lib, toLib] { lib->installEventFilter(toLib); }, Qt::BlockingQueuedConnection);

    // Every third a Ticker with a stored rate, as a layout file brings it.
    constexpr int count = 30;
    AppInstance root;
    root.setSize(320, 240);
    QList<AppInstance*> instances;
    for (int i = 0; i < count; ++i) {
        const bool ticker = i % 3 == 2;
        auto* inst = new AppInstance(classNamed(library, ticker ? tickerClass : boxClass), QString());
        inst->setParentItem(&root);
        if (ticker) {
            QXmlStreamReader reader(QStringLiteral("<setupitem><identity name=\"Rate (ms)\" type=\"1\"/>"
                                                   "<value type=\"int\">500</value></setupitem>"));
            reader.readNextStartElement();
            AppSetupItem* stored = AppSetupItem::fromXml(inst, reader);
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
    QMetaObject::invokeMethod(lib, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();

    // Each instance's handshake, in order, and nothing of it posted on its own.
    const QMap<int, QList<int>> gui = toGui.perInstance();
    const QMap<int, QList<int>> plugin = toLib->perInstance();
    for (const AppInstance* inst : qAsConst(instances)) {
        const int items = int(std::count_if(inst->setupItems.cbegin(), inst->setupItems.cend(),
                                            [](const AppSetupItem* s) { return s->enumerated; }));
        QVERIFY(items > 0);
        QCOMPARE(gui.value(inst->id), QList<int>() << created << repeated(item, items) << itemEnum << complete);
        QCOMPARE(plugin.value(inst->id), QList<int>() << create << itemEnum << repeated(refresh, items) << complete);
    }
    // A pass's worth per batch, not a post per message.
    QVERIFY2(toGui.batches() < count, qPrintable(QString::number(toGui.batches())));
    QVERIFY2(toLib->batches() < count, qPrintable(QString::number(toLib->batches())));

    // The stored rate was the Ticker's before its first polling request.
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

    library->removeEventFilter(&toGui);
    QMetaObject::invokeMethod(lib, [lib, toLib] { lib->removeEventFilter(toLib); }, Qt::BlockingQueuedConnection);
    for (AppInstance* inst : qAsConst(instances)) {
        inst->term();
        delete inst;
    }
    delete toLib;
}

void tst_setuptraffic::messagesAreFreedWhereMade()
{
    LibLibrary* lib = library->libThread()->libLibrary();
    QVERIFY(lib);
    // For an id nobody holds: handed to no one, and still back to be freed.
    const int nobody = 0x7ffffff0;

    QAtomicPointer<QThread> toLibFreed;
    auto* toLib = new EventRenderBatch;
    toLib->entries.append({nobody, new Probe(&toLibFreed)});
    library->id.postLibEvent(toLib);
    QTRY_VERIFY_WITH_TIMEOUT(toLibFreed.loadAcquire(), 10000);
    QCOMPARE(toLibFreed.loadAcquire(), QThread::currentThread());

    QAtomicPointer<QThread> toGuiFreed;
    QMetaObject::invokeMethod(
        lib,
        [lib, &toGuiFreed, nobody] {
            auto* toGui = new EventRenderBatch;
            toGui->entries.append({nobody, new Probe(&toGuiFreed)});
            lib->id.postAppEvent(toGui);
        },
        Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(toGuiFreed.loadAcquire(), 10000);
    QCOMPARE(toGuiFreed.loadAcquire(), lib->thread());
}

QTEST_MAIN(tst_setuptraffic)
#include "tst_setuptraffic.moc"
