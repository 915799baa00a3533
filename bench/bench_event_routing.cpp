// Event routing: N round trips GUI thread -> object on another thread -> back,
// through the registry (AppId::postLibEvent / postAppEvent) and with bare
// QCoreApplication::postEvent between the same two objects, in one run.
// One round trip in flight at a time; the objects are registered as in the
// program, and a round trip that does not come back ends the run with an error.
// Usage: bench_event_routing [round trips per pass, default 20000]
#include "BenchWindow.h"

#include "AppId.h"
#include "AppObject.h"
#include "EventBase.h"
#include "LibObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using benchwindow::median;

class PingEvent : public EventBase
{
public:
    PingEvent() : EventBase(type()) {}
    static QEvent::Type type();
};
VX_EVENT_TYPE(PingEvent)

class PongEvent : public EventBase
{
public:
    PongEvent() : EventBase(type()) {}
    static QEvent::Type type();
};
VX_EVENT_TYPE(PongEvent)

bool viaRegistry = true;
QObject* guiTarget = nullptr;

// An object table with an initialisation that succeeds and no other entry:
// the plug-in calls the object would make are skipped.
const char* initNothing(void*, vx_callback_t, int, const char*, const vx_systemstate_t*)
{
    return nullptr;
}

vx_object_calltable makeTable()
{
    vx_object_calltable t{};
    t.size = int(sizeof(vx_object_calltable));
    t.obj_init = initNothing;
    return t;
}

vx_object_calltable emptyTable = makeTable();

class LibSide : public LibObject
{
public:
    using LibObject::LibObject;
    vx_object_calltable* lock() override { return &emptyTable; }
    bool event(QEvent* e) override
    {
        if (e->type() != PingEvent::type())
            return LibObject::event(e);
        if (viaRegistry)
            id.postAppEvent(new PongEvent(), 0);
        else
            QCoreApplication::postEvent(guiTarget, new PongEvent(), 0);
        return true;
    }
};

class GuiSide : public AppObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() != PongEvent::type())
            return AppObject::event(e);
        if (++done >= wanted)
            loop.quit();
        else
            ping();
        return true;
    }
    void ping()
    {
        if (viaRegistry)
            id.postLibEvent(new PingEvent(), 0);
        else
            QCoreApplication::postEvent(lib, new PingEvent(), 0);
    }
    // Seconds for n round trips; exits the program when they stop coming.
    double run(int n)
    {
        done = 0;
        wanted = n;
        QElapsedTimer timer;
        timer.start();
        QTimer stall;
        int seen = -1;
        QObject::connect(&stall, &QTimer::timeout, [&] {
            if (done == seen) {
                std::fprintf(stderr, "round trips stopped after %d of %d (%s)\n", done, wanted,
                             viaRegistry ? "registry" : "bare");
                std::exit(1);
            }
            seen = done;
        });
        stall.start(5000);
        ping();
        loop.exec();
        return timer.nsecsElapsed() / 1e9;
    }
    LibObject* lib = nullptr;
    int done = 0;
    int wanted = 0;
    QEventLoop loop;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    constexpr int passes = 5;

    QThread worker;
    worker.start();
    GuiSide gui;
    gui.init();
    guiTarget = &gui;
    auto* lib = new LibSide(gui.id, QStringLiteral("bench"), nullptr);
    lib->moveToThread(&worker);
    const QString error = lib->init();
    if (!error.isEmpty() || !gui.id.hasLibObject() || !gui.id.hasAppObject()) {
        std::fprintf(stderr, "bench objects not registered: %s\n", qPrintable(error));
        return 1;
    }
    gui.lib = lib;

    // Warm up both paths, then alternate passes so drift hits both alike.
    viaRegistry = true;
    gui.run(n / 10 + 1);
    viaRegistry = false;
    gui.run(n / 10 + 1);
    std::vector<double> registry, bare;
    for (int i = 0; i < passes; ++i) {
        viaRegistry = true;
        registry.push_back(gui.run(n));
        viaRegistry = false;
        bare.push_back(gui.run(n));
    }

    const double tRegistry = median(registry);
    const double tBare = median(bare);
    std::printf("size: %d round trips per pass, %d passes each way, alternating (median)\n", n, passes);
    std::printf("registry (AppId::postLibEvent/postAppEvent): %.0f round trips/s\n", n / tRegistry);
    std::printf("bare QCoreApplication::postEvent: %.0f round trips/s\n", n / tBare);
    std::printf("ratio: %.3f\n", tRegistry / tBare);

    lib->term();
    gui.term();
    lib->deleteLater();
    worker.quit();
    worker.wait();
    return 0;
}
