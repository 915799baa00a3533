// Instance rendering on the plug-in thread: N layout instances of the render
// test plug-in's "Known" class rendered round trip (EventInstanceRender to the
// library thread, the plug-in's render, EventInstanceRendered back, the image
// taken in), against the same plug-in render entry called directly in a loop
// on one thread, in one run.
// Usage: bench_render_path [instances, default 20] [seconds per pass, default 1.5]
#include "AppClass.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppState.h"
#include "PluginInfo.h"
#include "VxCallback.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int renderWidth = 64;
constexpr int renderHeight = 48;

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 20;
    const double seconds = argc > 2 ? qMax(0.2, atof(argv[2])) : 1.5;
    const QString pluginPath = QStringLiteral(VX_RENDER_PLUGIN);

    AppState::setSamplerFactory([]() -> SystemSampler* { return nullptr; });
    AppState::setFolderOverride(QFileInfo(pluginPath).absolutePath(), QDir::tempPath());
    AppState state;

    // ---- through the host: GUI thread -> library thread -> GUI thread ----
    PluginInfo info;
    info.read(QFileInfo(pluginPath));
    if (info.signatureState == PluginInfo::Signed)
        info.verify();
    AppLibrary* library = new AppLibrary(info, nullptr);
    library->init();
    library->start();
    AppClass* known = nullptr;
    waitFor([&] {
        for (AppClass* c : library->classes()) {
            if (c->objectName().endsWith(QStringLiteral("/Known")))
                known = c;
        }
        return known != nullptr;
    }, 10000);
    if (!known) {
        std::fprintf(stderr, "render test plug-in not loaded: %s\n", qPrintable(pluginPath));
        return 1;
    }

    AppInstance root;
    root.setSize(320, 240);
    std::vector<AppInstance*> instances;
    long arrived = 0;
    for (int i = 0; i < count; ++i) {
        AppInstance* inst = new AppInstance(known, QString());
        inst->setParentItem(&root);
        inst->wUnits = inst->hUnits = 4;
        inst->wMod = renderWidth;
        inst->hMod = renderHeight;
        QObject::connect(inst, &AppInstance::rendered, [&arrived, inst] {
            ++arrived;
            inst->requestRender(); // keep one request per instance in flight
        });
        instances.push_back(inst);
    }
    for (AppInstance* inst : instances) {
        inst->init();
        inst->requestSetupItems();
    }
    if (!waitFor([&] { return arrived >= count; }, 10000)) {
        std::fprintf(stderr, "instances did not render\n");
        return 1;
    }

    arrived = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(seconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double hostElapsed = timer.nsecsElapsed() / 1e9;
    const long hostRenders = arrived;
    for (AppInstance* inst : instances)
        QObject::disconnect(inst, &AppInstance::rendered, nullptr, nullptr);
    const bool sized = instances.front()->image.size() == QSize(renderWidth, renderHeight);

    for (AppInstance* inst : instances) {
        inst->term();
        delete inst;
    }
    library->abort();
    delete library;

    // ---- the plug-in's render entry, directly, on this thread ----
    QLibrary lib(pluginPath);
    if (!lib.load())
        return 1;
    auto create = reinterpret_cast<vx_create_t>(lib.resolve("vx_create"));
    auto table = reinterpret_cast<vx_get_object_calltable_t>(lib.resolve("vx_get_object_calltable"));
    auto destroy = reinterpret_cast<vx_destroy_t>(lib.resolve("vx_destroy"));
    void* plugin = create(vx_callback, nullptr);
    const vx_class* const* classes = table(plugin)->obj_class_list(plugin);
    const vx_class* record = nullptr;
    for (int i = 0; classes && classes[i]; ++i) {
        if (std::strcmp(classes[i]->id, "Known") == 0)
            record = classes[i];
    }
    if (!record)
        return 1;
    std::vector<void*> objs;
    for (int i = 0; i < count; ++i)
        objs.push_back(record->instance_table.obj_new(record));

    long directRenders = 0;
    qint64 checksum = 0;
    timer.restart();
    while (timer.elapsed() < qint64(seconds * 1000)) {
        for (void* obj : objs) {
            const QImage* image = record->instance_table.obj_render_qimage(obj, renderWidth, renderHeight);
            checksum += image ? image->width() : 0;
            ++directRenders;
        }
    }
    const double directElapsed = timer.nsecsElapsed() / 1e9;
    for (void* obj : objs)
        record->instance_table.obj_delete(obj);
    destroy(plugin);

    const double hostRate = hostRenders / hostElapsed;
    const double directRate = directRenders / directElapsed;
    std::printf("instances: %d, image %dx%d%s\n", count, renderWidth, renderHeight, sized ? "" : " (size mismatch!)");
    std::printf("through EventInstanceRender and back: %.0f renders/s (%.2f us each)\n", hostRate,
                1e6 / hostRate);
    std::printf("plug-in render entry called directly: %.0f renders/s (%.2f us each) [%lld]\n", directRate,
                1e6 / directRate, static_cast<long long>(checksum % 1000));
    std::printf("ratio: %.2f\n", directRate / hostRate);
    return 0;
}
