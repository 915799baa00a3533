#ifndef LAYOUTRIG_H
#define LAYOUTRIG_H

// A main window through its first run state (plug-in root, scene, instance
// tree, AppState on temporary folders) and, on request, the real test
// plug-in VX_TestPlugin on its own library thread, whose class
// "VX_TestPlugin/TestBox" the layout tests place.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <QtTest>

#include <memory>

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppLibraryThread.h"
#include "LibLibrary.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "MainWindow.h"
#include "PluginInfo.h"
#include "MessageCapture.h"
#include "WindowStep.h"

namespace layoutrig {

inline QString testPluginDir()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR);
}

inline const QString& boxClass()
{
    static const QString id = QStringLiteral("VX_TestPlugin/TestBox");
    return id;
}

// Qt messages of the test, any thread.
using Messages = ::MessageLog;


class Rig
{
public:
    // dataDir: the data folder (the layouts live below it); pluginDir: the
    // program and plug-in folder.
    Rig(const QString& dataDir, const QString& pluginDir = testPluginDir())
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
        QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
        AppState::setFolderOverride(pluginDir, dataDir);
        window.reset(new MainWindow);
        window->trayDisabled = true;
        setAppHost(window.get());
        runStep(*window); // RunInit
    }
    ~Rig()
    {
        if (window && window->instanceTree())
            window->clearLayout();
        if (library) {
            library->abort();
            delete library;
        }
        window.reset();
        setAppHost(nullptr);
    }

    AppInstanceTree* tree() const { return window->instanceTree(); }
    AppInstance* root() const { return tree()->root(); }

    // The test plug-in, started; true once its class is there.
    bool startPlugin(const QString& file = QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"))
    {
        PluginInfo info;
        info.read(QFileInfo(file));
        if (info.signatureState() == PluginInfo::Signed)
            info.verify();
        library = new AppLibrary(info, window->pluginRoot());
        library->init();
        library->start();
        QElapsedTimer clock;
        clock.start();
        while (library->classes().isEmpty() && clock.elapsed() < 10000)
            QTest::qWait(10);
        return !library->classes().isEmpty();
    }

    AppClass* boxClassObject() const { return AppLibrary::findClass(boxClass()); }

    // A new instance of the test class (or an orphan of classId), in the tree.
    AppInstance* add(AppInstance* parent, const QString& classId = boxClass(), const QPointF& at = QPointF(0, 0))
    {
        AppClass* cls = AppLibrary::findClass(classId);
        AppInstance* inst = cls ? new AppInstance(cls, QString()) : new AppInstance(classId);
        if (!cls)
            inst->setObjectName(QStringLiteral("orphan %1").arg(++orphans));
        inst->init();
        inst->requestSetupItems();
        tree()->insert(inst, tree()->indexFromInstance(parent), at);
        return inst;
    }

    // Returns once the library thread has handled everything posted to it
    // so far (twice over, for what that posted in turn).
    bool drainLibrary()
    {
        LibLibrary* lib = library && library->libThread() ? library->libThread()->libLibrary() : nullptr;
        if (!lib)
            return false;
        for (int i = 0; i < 2; ++i) {
            QCoreApplication::processEvents();
            QMetaObject::invokeMethod(lib, [] {}, Qt::BlockingQueuedConnection);
        }
        return true;
    }

    std::unique_ptr<MainWindow> window;
    AppLibrary* library = nullptr;
    int orphans = 0;
};

// Waits until every instance of a loaded class has finished its setup with
// its plug-in side.
inline bool settle(AppInstanceTree* tree, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool done = true;
        for (AppInstance* inst : tree->allInstances()) {
            if (AppLibrary::findClass(inst->classId) && !inst->setupDone)
                done = false;
        }
        if (done)
            return true;
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
}

} // namespace layoutrig

#endif // LAYOUTRIG_H

#ifndef LAYOUTRIG_SNAPSHOT
#define LAYOUTRIG_SNAPSHOT
#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "vx_api5plugin.h"

namespace layoutrig {

inline QString refText(const AppInstance* ref)
{
    return ref ? ref->objectName() : QStringLiteral("-");
}

// A value as the layout compares it: images by their pixels, the rest by
// their text (values read from a file come back as text).
inline QString valueText(const AppSetupItem* item)
{
    if (item->type == VX_SETUP_PNG || item->type == VX_SETUP_ARGB32) {
        const QImage image = item->value.value<QImage>().convertToFormat(QImage::Format_ARGB32);
        const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
        return QStringLiteral("image %1x%2 %3")
            .arg(image.width())
            .arg(image.height())
            .arg(QString::fromLatin1(QCryptographicHash::hash(bits, QCryptographicHash::Sha1).toHex()));
    }
    return item->value.toString();
}

inline void describe(const AppInstance* inst, int depth, QStringList& out)
{
    const QString pad(depth * 2, QLatin1Char(' '));
    out << pad
               + QStringLiteral("%1 | %2 | m%3 s%4 a%5 | z%6 | pos %7,%8 | size %9,%10")
                     .arg(inst->objectName(), inst->classId)
                     .arg(int(inst->modifiable))
                     .arg(int(inst->selectable))
                     .arg(int(inst->alerts))
                     .arg(inst->zValue())
                     .arg(inst->pos().x())
                     .arg(inst->pos().y())
                     .arg(int(inst->size.width()))
                     .arg(int(inst->size.height()))
               + QStringLiteral(" | x %1 %2 %3 | y %4 %5 %6 | w %7 %8 %9 | h %10 %11 %12")
                     .arg(refText(inst->xRef))
                     .arg(inst->xAlign)
                     .arg(inst->xRefAlign)
                     .arg(refText(inst->yRef))
                     .arg(inst->yAlign)
                     .arg(inst->yRefAlign)
                     .arg(refText(inst->wRef))
                     .arg(inst->wMod)
                     .arg(inst->wUnits)
                     .arg(refText(inst->hRef))
                     .arg(inst->hMod)
                     .arg(inst->hUnits);
    QStringList items;
    for (const AppSetupItem* item : inst->setupItems) {
        items << pad
                     + QStringLiteral("  item %1 | t%2 | %3 | sub %4 | pub %5 | extra %6 %7")
                           .arg(item->objectName())
                           .arg(item->type)
                           .arg(valueText(item), item->subscribePath, item->publishPath, item->extraStr)
                           .arg(item->extraInt);
    }
    items.sort();
    out << items;
    for (const AppInstance* child : inst->childInstances())
        describe(child, depth + 1, out);
}

// The whole layout below the root, one line per instance and setup item.
inline QStringList snapshot(const AppInstanceTree* tree)
{
    QStringList out;
    if (tree->root()) {
        for (const AppInstance* child : tree->root()->childInstances())
            describe(child, 0, out);
    }
    return out;
}

inline QByteArray saveText(const AppInstanceTree* tree, bool pretty = true)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(pretty);
    tree->save(writer);
    return bytes;
}

inline bool loadText(MainWindow* window, const QByteArray& text)
{
    window->clearLayout();
    QXmlStreamReader reader(text);
    return window->instanceTree()->load(reader);
}

inline AppSetupItem* addItem(AppObject* owner, const QString& name, int type, const QVariant& value)
{
    AppSetupItem* item = new AppSetupItem(owner);
    item->setObjectName(name);
    item->setType(type);
    item->value = value;
    owner->setupItems.append(item);
    return item;
}

} // namespace layoutrig
#endif // LAYOUTRIG_SNAPSHOT
