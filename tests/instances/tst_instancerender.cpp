// Rendering an instance on the plug-in side: the size table with the real
// render test plug-in's classes, and the whole road (layout instance, its
// twin on the plug-in's own library thread, the image back) end to end.
#include <QLibrary>
#include <QPointer>
#include <QSignalSpy>

#include <algorithm>
#include <numeric>
#include <QThread>
#include <QtTest>

#include "AppClass.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "AppState.h"
#include "Events.h"
#include "LibClass.h"
#include "LibInstance.h"
#include "LibLibrary.h"
#include "MessageLog.h"
#include "PluginInfo.h"
#include "RunIds.h"
#include "VxCallback.h"
#include "vx_rendertest_probe.h"

namespace {

const QString pluginPath = QStringLiteral(VX_TEST_PLUGIN_DIR "/devices/VX_RenderTest.so");

void resetKnobs(vxrender_probe_t* p)
{
    p->natural_width = -1;
    p->natural_height = -1;
    p->image_width = 0;
    p->image_height = 0;
    p->blob_mode = VXRENDER_BLOB_PNG;
    p->blob_width = 10;
    p->blob_height = 6;
}

// The render test plug-in's library, read as the scan does and started.
AppLibrary* startLibrary()
{
    PluginInfo info;
    info.read(QFileInfo(pluginPath));
    if (info.signatureState() == PluginInfo::Signed)
        info.verify();
    AppLibrary* library = new AppLibrary(info, nullptr);
    library->init();
    library->start();
    return library;
}

AppClass* classNamed(const AppLibrary* library, const QString& id)
{
    for (AppClass* c : library->classes()) {
        if (c->objectName() == id)
            return c;
    }
    return nullptr;
}

} // namespace

class tst_instancerender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void renderSize_data();
    void renderSize();
    void blobThatDoesNotDecode();
    void eventBeforeSetupIsDropped();

    void endToEnd();
    void hiddenInstanceWaits();
    void everyRequestOfAPassIsAnswered();
    void messagesForEndedObjectsAreDropped();
    void endingTakesBothSidesInOrder_data();
    void endingTakesBothSidesInOrder();

private:
    const vx_class* record(const char* id) const;

    QLibrary hold{pluginPath};
    vxrender_probe_t* probe = nullptr;
    void* pluginObj = nullptr;
    vx_destroy_t destroy = nullptr;
    const vx_class* const* classList = nullptr;
    AppState* state = nullptr;
};

void tst_instancerender::initTestCase()
{
    // The probe notes the ids its objects were handed; they are mapped back
    // after the objects have gone.
    RunIds::keepRetiredForTests(true);
    AppState::setSamplerFactory([]() -> SystemSampler* { return nullptr; });
    // The plug-in folder is the test plug-ins' one, so the library is named after its file.
    AppState::setFolderOverride(QStringLiteral(VX_TEST_PLUGIN_DIR "/devices"), QDir::tempPath());
    state = new AppState();

    // The test's own hold on the file gives it the class records and the
    // knobs; the library thread later loads the same image.
    QVERIFY2(hold.load(), qPrintable(hold.errorString()));
    probe = reinterpret_cast<vxrender_probe_fn>(hold.resolve("vxrender_probe"))();
    auto create = reinterpret_cast<vx_create_t>(hold.resolve("vx_create"));
    auto table = reinterpret_cast<vx_get_object_calltable_t>(hold.resolve("vx_get_object_calltable"));
    destroy = reinterpret_cast<vx_destroy_t>(hold.resolve("vx_destroy"));
    QVERIFY(probe && create && table && destroy);
    pluginObj = create(vx_callback, nullptr);
    classList = table(pluginObj)->obj_class_list(pluginObj);
    QVERIFY(record("Known") && record("Blob"));
}

void tst_instancerender::cleanupTestCase()
{
    if (destroy && pluginObj)
        destroy(pluginObj);
    delete state;
}

void tst_instancerender::init()
{
    resetKnobs(probe);
}

const vx_class* tst_instancerender::record(const char* id) const
{
    for (int i = 0; classList && classList[i]; ++i) {
        if (qstrcmp(classList[i]->id, id) == 0)
            return classList[i];
    }
    return nullptr;
}

// Columns: the class and the knobs, the six values of EventInstanceRender,
// then what the plug-in was asked for and what came back.
void tst_instancerender::renderSize_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<int>("naturalW");
    QTest::addColumn<int>("naturalH");
    QTest::addColumn<int>("imageW");
    QTest::addColumn<int>("imageH");
    QTest::addColumn<int>("blobMode");
    QTest::addColumn<QList<int>>("request"); // w, wUnits, wMod, h, hUnits, hMod
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("result");       // null image: invalid size
    QTest::addColumn<QSize>("pluginSize");

    const int none = VXRENDER_BLOB_PNG;
    QTest::newRow("fixed size") << "Known" << -1 << -1 << 0 << 0 << none << QList<int>{50, 0, 0, 30, 0, 0}
                                << QSize(50, 30) << QSize(50, 30) << QSize(-1, -1);
    QTest::newRow("units 4 with a modifier") << "Known" << -1 << -1 << 0 << 0 << none
                                             << QList<int>{120, 4, 80, 30, 0, 0} << QSize(80, 30) << QSize(80, 30)
                                             << QSize(-1, -1);
    QTest::newRow("units 4, drawn wider: scaled") << "Known" << -1 << -1 << 100 << 0 << none
                                                  << QList<int>{120, 4, 80, 30, 0, 0} << QSize(80, 30)
                                                  << QSize(80, 30) << QSize(-1, -1);
    QTest::newRow("units 4 beyond 800") << "Known" << -1 << -1 << 0 << 0 << none
                                        << QList<int>{-1, 4, 100000, 5000, 0, 0} << QSize(800, 800)
                                        << QSize(800, 800) << QSize(-1, -1);
    QTest::newRow("plug-in width, other image width") << "Known" << 50 << -1 << 60 << 0 << none
                                                      << QList<int>{0, 0, 0, 20, 0, 0} << QSize(50, 20)
                                                      << QSize(50, 20) << QSize(50, -1);
    QTest::newRow("plug-in width with a modifier") << "Known" << 50 << -1 << 0 << 0 << none
                                                   << QList<int>{-1, 0, 10, 20, 0, 0} << QSize(60, 20)
                                                   << QSize(60, 20) << QSize(50, -1);
    QTest::newRow("plug-in width in permille") << "Known" << 50 << -1 << 0 << 0 << none
                                               << QList<int>{-1, 1, 500, 20, 0, 0} << QSize(25, 20)
                                               << QSize(25, 20) << QSize(50, -1);
    QTest::newRow("plug-in width 0") << "Known" << 0 << -1 << 0 << 0 << none << QList<int>{-1, 0, 0, 20, 0, 0}
                                     << QSize(0, 20) << QSize() << QSize(0, -1);
    QTest::newRow("plug-in height") << "Known" << -1 << 15 << 0 << 0 << none << QList<int>{50, 0, 0, -1, 0, 0}
                                    << QSize(50, 15) << QSize(50, 15) << QSize(-1, 15);
    QTest::newRow("no width at all: the image's") << "Known" << -1 << -1 << 40 << 0 << none
                                                   << QList<int>{0, 0, 0, 20, 0, 0} << QSize(24, 20)
                                                   << QSize(40, 20) << QSize(40, -1);
    QTest::newRow("no width at all, adjusted") << "Known" << -1 << -1 << 40 << 0 << none
                                               << QList<int>{0, 0, -5, 20, 0, 0} << QSize(19, 20)
                                               << QSize(35, 20) << QSize(40, -1);
    QTest::newRow("no size at all: class defaults") << "Known" << -1 << -1 << 0 << 0 << none
                                                    << QList<int>{0, 0, 0, 0, 0, 0} << QSize(24, 24)
                                                    << QSize(24, 24) << QSize(24, 24);
    QTest::newRow("no size, units 4 mod 0") << "Known" << -1 << -1 << 0 << 0 << none
                                            << QList<int>{-1, 4, 0, -1, 4, -3} << QSize(24, 24)
                                            << QSize(24, 24) << QSize(24, 24);
    QTest::newRow("blob valid, scaled") << "Blob" << -1 << -1 << 0 << 0 << none
                                        << QList<int>{40, 0, 0, 30, 0, 0} << QSize(40, 30) << QSize(40, 30)
                                        << QSize(-1, -1);
    QTest::newRow("blob valid, its own size") << "Blob" << -1 << -1 << 0 << 0 << none
                                              << QList<int>{0, 0, 0, 0, 0, 0} << QSize(30, 20) << QSize(10, 6)
                                              << QSize(10, 6);
    QTest::newRow("blob garbage") << "Blob" << -1 << -1 << 0 << 0 << int(VXRENDER_BLOB_GARBAGE)
                                  << QList<int>{40, 0, 0, 30, 0, 0} << QSize(40, 30) << QSize() << QSize(-1, -1);
    QTest::newRow("blob wrong sign") << "Blob" << -1 << -1 << 0 << 0 << int(VXRENDER_BLOB_WRONG_SIGN)
                                     << QList<int>{40, 0, 0, 30, 0, 0} << QSize(40, 30) << QSize()
                                     << QSize(-1, -1);
    QTest::newRow("no blob") << "Blob" << -1 << -1 << 0 << 0 << int(VXRENDER_BLOB_NONE)
                             << QList<int>{0, 0, 0, 0, 0, 0} << QSize(30, 20) << QSize() << QSize(30, 20);
}

void tst_instancerender::renderSize()
{
    QFETCH(QString, cls);
    QFETCH(int, naturalW);
    QFETCH(int, naturalH);
    QFETCH(int, imageW);
    QFETCH(int, imageH);
    QFETCH(int, blobMode);
    QFETCH(QList<int>, request);
    QFETCH(QSize, asked);
    QFETCH(QSize, result);
    QFETCH(QSize, pluginSize);

    probe->natural_width = naturalW;
    probe->natural_height = naturalH;
    probe->image_width = imageW;
    probe->image_height = imageH;
    probe->blob_mode = blobMode;

    const vx_class* rec = record(cls.toLatin1().constData());
    QVERIFY(rec);
    const LibClass libClass(rec, nullptr);
    void* obj = rec->instance_table.obj_new(rec);
    QVERIFY(obj);
    LibInstance instance(AppId(), libClass, QStringLiteral("probe"), obj, nullptr);
    const int before = state->renderCount();
    const int prerenders = probe->prerender_calls;

    const LibInstance::Rendered r =
        instance.render(request[0], request[1], request[2], request[3], request[4], request[5]);
    rec->instance_table.obj_delete(obj);
    instance.cls = nullptr;

    QCOMPARE(state->renderCount(), before + 1);
    if (cls == "Known")
        QCOMPARE(probe->prerender_calls.load(), prerenders + 1);
    QCOMPARE(QSize(probe->asked_width, probe->asked_height), asked);
    QCOMPARE(r.image.isNull(), !result.isValid());
    if (result.isValid()) {
        QCOMPARE(r.image.size(), result);
        const QRgb fill = cls == "Known" ? VXRENDER_COLOR : VXRENDER_BLOB_COLOR;
        QCOMPARE(r.image.pixel(r.image.width() - 1, r.image.height() - 1), fill);
        if (cls == "Known" && r.image.width() > 1)
            QCOMPARE(r.image.pixel(0, 0), QRgb(VXRENDER_MARK));
    }
    QCOMPARE(QSize(r.pluginWidth, r.pluginHeight), pluginSize);

    // obj_width is asked with the height in hand, obj_height with the width.
    if (naturalW >= 0 && request[0] < 1 && request[1] != 4)
        QCOMPARE(probe->width_for_height.load(), request[3]);
    if (naturalH >= 0 && request[3] < 1)
        QCOMPARE(probe->height_for_width.load(), asked.width());
}

void tst_instancerender::blobThatDoesNotDecode()
{
    MessageLog log;
    probe->blob_mode = VXRENDER_BLOB_GARBAGE;
    const vx_class* rec = record("Blob");
    const LibClass libClass(rec, nullptr);
    QObject library;
    library.setObjectName(QStringLiteral("VX_RenderTest"));
    void* obj = rec->instance_table.obj_new(rec);
    LibInstance instance(AppId(), libClass, QStringLiteral("probe"), obj, &library);
    const LibInstance::Rendered r = instance.render(40, 0, 0, 30, 0, 0);
    rec->instance_table.obj_delete(obj);
    instance.cls = nullptr;
    QVERIFY(r.image.isNull());
    QCOMPARE(log.count(QStringLiteral("\"VX_RenderTest\" image loader failed for 40 bytes.")), 1);

    log.clear();
    probe->blob_mode = VXRENDER_BLOB_WRONG_SIGN;
    obj = rec->instance_table.obj_new(rec);
    LibInstance other(AppId(), libClass, QStringLiteral("probe"), obj, &library);
    QVERIFY(other.render(40, 0, 0, 30, 0, 0).image.isNull());
    rec->instance_table.obj_delete(obj);
    other.cls = nullptr;
    QCOMPARE(log.count(QStringLiteral("image loader failed")), 0);
}

void tst_instancerender::eventBeforeSetupIsDropped()
{
    const vx_class* rec = record("Known");
    const LibClass libClass(rec, nullptr);
    void* obj = rec->instance_table.obj_new(rec);
    LibInstance instance(AppId(), libClass, QStringLiteral("probe"), obj, nullptr);
    instance.id = AppId::allocate();
    const int calls = probe->render_calls;
    EventInstanceRender early(instance.id, 10, 0, 0, 10, 0, 0);
    QVERIFY(QCoreApplication::sendEvent(&instance, &early));
    QCOMPARE(probe->render_calls.load(), calls);
    instance.setupDone = true;
    EventInstanceRender later(instance.id, 10, 0, 0, 10, 0, 0);
    QVERIFY(QCoreApplication::sendEvent(&instance, &later));
    QCOMPARE(probe->render_calls.load(), calls + 1);
    rec->instance_table.obj_delete(obj);
    instance.cls = nullptr;
    instance.id = AppId();
}

void tst_instancerender::endToEnd()
{
    AppLibrary* library = startLibrary();
    QTRY_COMPARE_WITH_TIMEOUT(library->classes().size(), 2, 10000);
    AppClass* known = classNamed(library, QStringLiteral("VX_RenderTest/Known"));
    QVERIFY(known);
    QCOMPARE(known->size(), QSize(24, 24));

    AppInstance root;
    root.setSize(320, 240);
    AppInstance* inst = new AppInstance(known, QString());
    QCOMPARE(inst->objectName(), QStringLiteral("Known [1]"));
    QCOMPARE(inst->parent(), library);
    QCOMPARE(inst->classId, QStringLiteral("VX_RenderTest/Known"));
    QCOMPARE(inst->classSize, QSize(24, 24));
    inst->setParentItem(&root);
    inst->setPos(10, 10);
    QSignalSpy rendered(inst, &AppInstance::rendered);
    const int count = state->renderCount();

    inst->init();
    inst->requestSetupItems();
    // The twin exists on the plug-in's thread, renders after setup and the
    // first image sizes the instance: no width wanted, so the class default.
    QTRY_VERIFY_WITH_TIMEOUT(!inst->image.isNull(), 10000);
    QVERIFY(inst->id.hasLibObject());
    QVERIFY(probe->render_thread.load() != QThread::currentThread());
    QCOMPARE(probe->render_thread.load(), static_cast<const void*>(library->libThread()));
    QCOMPARE(inst->image.size(), QSize(24, 24));
    QCOMPARE(inst->image.pixel(5, 5), QRgb(VXRENDER_COLOR));
    QCOMPARE(inst->pluginSize, QSizeF(24, 24));
    QCOMPARE(inst->size, QSizeF(24, 24));
    QVERIFY(rendered.count() >= 1);
    QVERIFY(state->renderCount() > count);

    // A size reference fixes the width: the plug-in is asked for it.
    inst->wUnits = 1;
    inst->wMod = 500;
    inst->setWRef(&root);
    QCOMPARE(inst->size.width(), 160.0);
    QTRY_COMPARE(inst->image.width(), 160);
    QCOMPARE(probe->asked_width.load(), 160);

    // A new output device makes every instance render again.
    const int calls = probe->render_calls;
    library->id.postLibEvent(new EventDeviceChanged(160, 43, 1));
    QTRY_VERIFY(probe->render_calls.load() > calls);

    // Another class id that no loaded class has: the old twin goes, the id stays.
    AppInstance* moved = new AppInstance(known, QStringLiteral("Moved"));
    QCOMPARE(moved->objectName(), QStringLiteral("Moved"));
    moved->setParentItem(&root);
    moved->init();
    QTRY_VERIFY(moved->id.hasLibObject());
    moved->setClassId(QStringLiteral("Elsewhere/Gauge"));
    QTRY_VERIFY(!moved->id.hasLibObject());
    QCOMPARE(moved->classId, QStringLiteral("Elsewhere/Gauge"));
    QCOMPARE(moved->parent(), library);
    // A copy keeps the class id and gets a name of its own.
    AppInstance copy(moved);
    QCOMPARE(copy.classId, moved->classId);
    QCOMPARE(copy.parent(), library);
    QVERIFY(copy.objectName().startsWith(QStringLiteral("Gauge [")));
    QVERIFY(copy.objectName() != moved->objectName());
    QCOMPARE(copy.size, QSizeF(-1, -1));
    moved->term();
    delete moved;

    // Ending the instance ends its twin.
    const AppId id = inst->id;
    inst->term();
    QTRY_VERIFY(!id.hasLibObject());
    delete inst;

    library->abort();
    delete library;
}

void tst_instancerender::hiddenInstanceWaits()
{
    AppLibrary* library = startLibrary();
    QTRY_COMPARE_WITH_TIMEOUT(library->classes().size(), 2, 10000);
    AppClass* blob = classNamed(library, QStringLiteral("VX_RenderTest/Blob"));
    QVERIFY(blob);

    AppInstance root;
    root.setSize(320, 240);
    AppInstance* inst = new AppInstance(blob, QStringLiteral("Hidden"));
    inst->setParentItem(&root);
    inst->setVisible(false);
    const int calls = probe->render_calls;
    inst->init();
    inst->requestSetupItems();
    QTRY_VERIFY(inst->setupDone);
    QTest::qWait(100);
    QCOMPARE(probe->render_calls.load(), calls);
    QVERIFY(inst->image.isNull());

    // Shown: rendered through the blob entry at the blob's own size.
    inst->setVisible(true);
    QTRY_VERIFY(!inst->image.isNull());
    QCOMPARE(inst->image.size(), QSize(10, 6));
    QCOMPARE(inst->image.pixel(0, 0), QRgb(VXRENDER_BLOB_COLOR));
    QCOMPARE(inst->size, QSizeF(10, 6));

    inst->term();
    delete inst;
    library->abort();
    delete library;
}

void tst_instancerender::everyRequestOfAPassIsAnswered()
{
    AppLibrary* library = startLibrary();
    QTRY_COMPARE_WITH_TIMEOUT(library->classes().size(), 2, 10000);
    AppClass* known = classNamed(library, QStringLiteral("VX_RenderTest/Known"));
    QVERIFY(known);
    AppInstance root;
    root.setSize(320, 240);
    constexpr int count = 20;
    QList<AppInstance*> instances;
    QList<int> arrivals;
    for (int i = 0; i < count; ++i) {
        AppInstance* inst = new AppInstance(known, QString());
        inst->setParentItem(&root);
        inst->wUnits = inst->hUnits = 4;
        inst->wMod = 10 + i;
        inst->hMod = 8;
        arrivals << 0;
        connect(inst, &AppInstance::rendered, this, [&arrivals, i] { ++arrivals[i]; });
        inst->init();
        inst->requestSetupItems();
        instances << inst;
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(arrivals.begin(), arrivals.end(), [](int n) { return n > 0; }), 10000);
    // The first image sizes each instance, which asks again: let that settle.
    for (int settled = -1; settled != probe->render_calls;) {
        settled = probe->render_calls;
        QTest::qWait(100);
    }

    // Every instance asked in one pass: each renders once, at its size.
    std::fill(arrivals.begin(), arrivals.end(), 0);
    const int calls = probe->render_calls;
    for (AppInstance* inst : instances)
        inst->requestRender();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(arrivals.begin(), arrivals.end(), [](int n) { return n > 0; }), 10000);
    QTest::qWait(50);
    QCOMPARE(probe->render_calls.load(), calls + count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(arrivals[i], 1);
        QCOMPARE(instances[i]->image.size(), QSize(10 + i, 8));
        QCOMPARE(instances[i]->image.pixel(3, 3), QRgb(VXRENDER_COLOR));
    }

    // Some of them ended right after asking: the plug-in side has their
    // requests before it hears of their end, and their images are dropped
    // on the way back.
    std::fill(arrivals.begin(), arrivals.end(), 0);
    for (AppInstance* inst : instances)
        inst->requestRender();
    for (int i = 0; i < count; i += 4) {
        instances[i]->term();
        delete instances[i];
        instances[i] = nullptr;
    }
    QTRY_COMPARE_WITH_TIMEOUT(probe->render_calls.load(), calls + 2 * count, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::accumulate(arrivals.begin(), arrivals.end(), 0) == count - count / 4, 10000);
    QTest::qWait(50);
    for (int i = 0; i < count; ++i)
        QCOMPARE(arrivals[i], i % 4 == 0 ? 0 : 1);
    for (AppInstance* inst : instances) {
        if (inst) {
            inst->term();
            delete inst;
        }
    }
    library->abort();
    delete library;
}

void tst_instancerender::messagesForEndedObjectsAreDropped()
{
    AppLibrary* library = startLibrary();
    QTRY_COMPARE_WITH_TIMEOUT(library->classes().size(), 2, 10000);
    AppClass* known = classNamed(library, QStringLiteral("VX_RenderTest/Known"));
    AppInstance root;
    root.setSize(320, 240);
    AppInstance* live = new AppInstance(known, QString());
    AppInstance* gone = new AppInstance(known, QString());
    for (AppInstance* inst : {live, gone}) {
        inst->setParentItem(&root);
        inst->init();
        inst->requestSetupItems();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!live->image.isNull() && !gone->image.isNull(), 10000);
    const AppId goneId = gone->id;
    gone->term();
    delete gone;
    QTRY_VERIFY(!goneId.hasLibObject());

    // To the plug-in side: the live one renders, the ended one is skipped.
    const int calls = probe->render_calls;
    goneId.postLibEvent(new EventInstanceRender(goneId, 30, 4, 30, 20, 4, 20));
    live->id.postLibEvent(new EventInstanceRender(live->id, 30, 4, 30, 20, 4, 20));
    QTRY_COMPARE(live->image.size(), QSize(30, 20));
    QTest::qWait(50);
    QCOMPARE(probe->render_calls.load(), calls + 1);

    // To the GUI side: the same.
    const QImage image(7, 5, QImage::Format_ARGB32_Premultiplied);
    goneId.postAppEvent(new EventInstanceRendered(goneId, image, 7, 5));
    live->id.postAppEvent(new EventInstanceRendered(live->id, image, 7, 5));
    // Behind whatever reached this thread before: the last one handled.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(live->image.size(), QSize(7, 5));

    live->term();
    delete live;
    library->abort();
    delete library;
}

namespace {

// Returns once the library thread has handled what this thread sent it so
// far, without handling anything that came back.
void drainLibraryOnly(AppLibrary* library)
{
    LibLibrary* lib = library->libThread()->libLibrary();
    for (int i = 0; i < 2; ++i)
        QMetaObject::invokeMethod(lib, [] {}, Qt::BlockingQueuedConnection);
}

} // namespace

void tst_instancerender::endingTakesBothSidesInOrder_data()
{
    QTest::addColumn<bool>("children"); // the parent's children (a clear), or term() of the parent
    QTest::addColumn<int>("stage");     // 0: ended in the pass that made them, 1: twins made, answers on the way, 2: settled
    for (const bool children : {false, true}) {
        const char* how = children ? "children" : "term";
        QTest::addRow("%s, creates queued", how) << children << 0;
        QTest::addRow("%s, answers on the way", how) << children << 1;
        QTest::addRow("%s, settled", how) << children << 2;
    }
}

void tst_instancerender::endingTakesBothSidesInOrder()
{
    QFETCH(bool, children);
    QFETCH(int, stage);
    AppLibrary* library = startLibrary();
    QTRY_COMPARE_WITH_TIMEOUT(library->classes().size(), 2, 10000);
    AppClass* known = classNamed(library, QStringLiteral("VX_RenderTest/Known"));
    AppClass* blob = classNamed(library, QStringLiteral("VX_RenderTest/Blob"));
    QVERIFY(known && blob);

    // root: stay, parent; parent: a (z 0; a1 came first with z 1, then a0
    // with z 0), b (z 1). What ends is parent's subtree, or all but parent.
    AppInstance root;
    root.init();
    root.setSize(320, 240);
    const int baseApp = AppId::appObjectCount();
    const int baseLib = AppId::libObjectCount();
    const auto make = [](AppClass* cls, AppInstance* under, double z) {
        auto* inst = new AppInstance(cls, QString());
        inst->setParentItem(under);
        inst->setZValue(z);
        inst->init();
        inst->requestSetupItems();
        return inst;
    };
    AppInstance* stay = make(known, &root, 0);
    AppInstance* parent = make(blob, &root, 1);
    AppInstance* a = make(known, parent, 0);
    AppInstance* b = make(blob, parent, 1);
    AppInstance* a1 = make(blob, a, 1);
    AppInstance* a0 = make(known, a, 0);
    // References that cross to what stays, both ways, and within.
    parent->setXRef(stay);
    stay->setYRef(parent);
    stay->yAlign = 1;
    stay->setHRef(parent);
    stay->setHUnits(1);
    a0->setXRef(a1);
    b->setWRef(a);
    QList<AppInstance*> all{stay, parent, a, b, a1, a0};

    if (stage == 1) {
        drainLibraryOnly(library);
        for (AppInstance* inst : qAsConst(all))
            QVERIFY(inst->id.hasLibObject());
    } else if (stage == 2) {
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(all.cbegin(), all.cend(), [](const AppInstance* i) { return i->setupDone; }),
                                 10000);
    }
    QList<QPointer<AppInstance>> gone;
    QList<int> expected;
    for (AppInstance* inst : {a0, a1, a, b})
        expected << inst->id.toInt();
    if (!children)
        expected << parent->id.toInt();
    for (int id : qAsConst(expected))
        gone << qobject_cast<AppInstance*>(AppId(id).appObject());
    probe->ended_count = 0;

    if (children) {
        parent->deleteChildInstances();
        for (const QPointer<AppInstance>& g : qAsConst(gone))
            QVERIFY(g.isNull());
        QVERIFY(parent->childItems().isEmpty());
        QVERIFY(parent->childInstances().isEmpty());
        QVERIFY(parent->id.hasAppObject());
        QCOMPARE(parent->xRef, stay);
        QCOMPARE(stay->yRef, parent);
    } else {
        parent->term();
        for (const QPointer<AppInstance>& g : qAsConst(gone))
            QVERIFY(!g.isNull());
        // Ended, not deleted: the caller deletes it with what is below it.
        QVERIFY(!parent->xRef);
        QCOMPARE(parent->xAlign, 0);
        QVERIFY(stay->xDependents.isEmpty());
        QVERIFY(!stay->yRef);
        QCOMPARE(stay->yAlign, 0);
        QVERIFY(!stay->hRef);
        QCOMPARE(stay->hUnits, 0);
        QVERIFY(stay->id.hasAppObject());
    }
    // The GUI halves leave the registry at once.
    for (int id : qAsConst(expected))
        QVERIFY(!AppId(id).hasAppObject());
    QCOMPARE(AppId::appObjectCount(), baseApp + 6 - expected.size());

    // The plug-in halves on their thread, each after what is below it,
    // siblings in z order; one whose create was still queued is never made.
    QTRY_COMPARE_WITH_TIMEOUT(AppId::libObjectCount(), baseLib + 6 - expected.size(), 10000);
    for (int id : qAsConst(expected))
        QVERIFY(!AppId(id).hasLibObject());
    QVERIFY(stay->id.hasLibObject());
    QList<int> ended;
    for (int i = 0; i < probe->ended_count && i < VXRENDER_ENDED; ++i)
        ended << RunIds::targetForTests(probe->ended_ids[i]); // the ids its run handed out
    if (stage == 0) {
        // The library thread may have made some of them meanwhile: those
        // are ended, in the same order; the rest are never made.
        int at = 0;
        for (int id : qAsConst(ended)) {
            while (at < expected.size() && expected.at(at) != id)
                ++at;
            QVERIFY2(at < expected.size(), qPrintable(AppId(id).toString()));
            ++at;
        }
    } else {
        QCOMPARE(ended, expected);
        QCOMPARE(probe->end_thread.load(), static_cast<const void*>(library->libThread()));
    }
    // What is still on its way to the ended ones is dropped; the ones that
    // stay go on.
    QTRY_VERIFY_WITH_TIMEOUT(stay->setupDone, 10000);
    QTest::qWait(50);

    if (!children) {
        delete parent;
        for (const QPointer<AppInstance>& g : qAsConst(gone))
            QVERIFY(g.isNull());
    } else {
        parent->term();
        delete parent;
    }
    stay->term();
    delete stay;
    QTRY_COMPARE_WITH_TIMEOUT(AppId::libObjectCount(), baseLib, 10000);
    QCOMPARE(AppId::appObjectCount(), baseApp);
    root.term();
    library->abort();
    delete library;
}

QTEST_MAIN(tst_instancerender)
#include "tst_instancerender.moc"
