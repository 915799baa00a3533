// The layout reader through the window's instance tree, as a layout file
// reaches it, with a save after each load: whatever loads must save, and
// what a successful load saves must load again.
#include <QBuffer>
#include <QCoreApplication>
#include <QTimerEvent>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "AppHost.h"
#include "AppInstanceTree.h"
#include "AppState.h"
#include "FuzzQuiet.h"
#include "MainWindow.h"

namespace {

MainWindow* window = nullptr;

QByteArray saved()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    window->instanceTree()->save(writer);
    if (writer.hasError()) {
        fprintf(stderr, "a loaded layout could not be saved\n");
        abort();
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsetup::start("fuzz_layout");
    AppState::setFolderOverride(fuzzsetup::workDir(), fuzzsetup::workDir());
    window = new MainWindow;
    window->trayDisabled = true;
    setAppHost(window);
    // The first run state: plug-in root, scene, instance tree, AppState.
    window->runTimer.start(3600 * 1000, window);
    QTimerEvent tick(window->runTimer.timerId());
    QCoreApplication::sendEvent(window, &tick);
    window->runTimer.stop();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    window->clearLayout();
    QXmlStreamReader reader(text);
    const bool loaded = window->instanceTree()->load(reader);
    const QByteArray first = saved();
    if (loaded) {
        window->clearLayout();
        QXmlStreamReader again(first);
        if (!window->instanceTree()->load(again)) {
            fprintf(stderr, "a saved layout did not load: %s\n", qPrintable(again.errorString()));
            abort();
        }
        saved();
    }
    window->clearLayout();
    QCoreApplication::sendPostedEvents();
    return 0;
}
