#ifndef LIBRARYTESTKIT_H
#define LIBRARYTESTKIT_H

#include <QElapsedTimer>
#include <QLibrary>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <QCoreApplication>
#include <QFile>
#include <QTimerEvent>

#include "AppLibrary.h"
#include "MainWindow.h"
#include "PluginInfo.h"
#include "vx_crashtest_probe.h"

#include <dlfcn.h>
#include <link.h>
#include "WindowStep.h"

// Collects every Qt message of the test (any thread) with its time in ms.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        clock_.start();
        {
            QMutexLocker locker(&currentLock());
            current() = this;
        }
        previous_ = qInstallMessageHandler(&MessageRecorder::handle);
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(previous_);
        // A plug-in thread may be inside handle() right now.
        QMutexLocker locker(&currentLock());
        current() = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker locker(&lock_);
        QStringList out;
        for (const auto& entry : entries_)
            out << entry.second;
        return out;
    }
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    // Times (ms since the recorder started) of the lines containing part.
    QVector<qint64> times(const QString& part) const
    {
        QMutexLocker locker(&lock_);
        QVector<qint64> out;
        for (const auto& entry : entries_) {
            if (entry.second.contains(part))
                out << entry.first;
        }
        return out;
    }
    qint64 now() const { return clock_.elapsed(); }
    void clear()
    {
        QMutexLocker locker(&lock_);
        entries_.clear();
    }

private:
    static MessageRecorder*& current()
    {
        static MessageRecorder* recorder = nullptr;
        return recorder;
    }
    static QMutex& currentLock()
    {
        static QMutex lock;
        return lock;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker hold(&currentLock());
            if (MessageRecorder* r = current()) {
                QMutexLocker locker(&r->lock_);
                r->entries_.append(qMakePair(r->clock_.elapsed(), text));
                previous = r->previous_;
            }
        }
        if (previous)
            previous(type, context, text);
    }

    mutable QMutex lock_;
    QElapsedTimer clock_;
    QVector<QPair<qint64, QString>> entries_;
    QtMessageHandler previous_ = nullptr;
};

inline QString crashPluginDir()
{
    return QStringLiteral(VX_TEST_PLUGIN_DIR "/crash");
}

inline QString crashPlugin(const QString& name)
{
    return crashPluginDir() + QLatin1Char('/') + name + QStringLiteral(".so");
}

// The test's own hold on a plug-in file, and the knobs of the newest image
// of it mapped in this process (every image stays mapped: a start maps a
// fresh one from a private copy beside the file, unless the loader holds
// the file already, as a hold made before the first start does).
class ProbeHold
{
public:
    explicit ProbeHold(const QString& path)
        : lib_(path)
        , path_(QFileInfo(path).absoluteFilePath().toLocal8Bit())
    {
        if (lib_.load())
            first_ = reinterpret_cast<vxcrash_probe_fn>(lib_.resolve("vxcrash_probe"))();
    }
    vxcrash_probe_t* operator->() const { return get(); }
    vxcrash_probe_t* get() const
    {
        if (!first_)
            return nullptr;
        Newest found{path_, QFileInfo(QString::fromLocal8Bit(path_)).fileName().toLocal8Bit(), QByteArray()};
        dl_iterate_phdr(&ProbeHold::visit, &found);
        // Copies are only of starts: the newest is the one a start ran last,
        // also when this hold mapped the file after it.
        if (found.name.isEmpty())
            return first_;
        void* handle = ::dlopen(found.name.constData(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle)
            return first_;
        auto probe = reinterpret_cast<vxcrash_probe_fn>(::dlsym(handle, "vxcrash_probe"));
        vxcrash_probe_t* knobs = probe ? probe() : first_;
        ::dlclose(handle);
        return knobs;
    }

private:
    struct Newest
    {
        QByteArray path;
        QByteArray fileName;
        QByteArray name;
    };
    static int visit(struct dl_phdr_info* info, size_t, void* data)
    {
        auto* n = static_cast<Newest*>(data);
        const QByteArray name(info->dlpi_name ? info->dlpi_name : "");
        const QByteArray dir = n->path.left(n->path.lastIndexOf('/') + 1);
        if (name.startsWith(dir + '.' + n->fileName + ".vximage-"))
            n->name = name;
        return 0;
    }

    QLibrary lib_;
    QByteArray path_;
    vxcrash_probe_t* first_ = nullptr;
};

// A library object for a plug-in file, read and verified as the scan does.
inline AppLibrary* makeLibrary(const QString& path, QObject* parent)
{
    PluginInfo info;
    info.read(QFileInfo(path));
    if (info.signatureState() == PluginInfo::Signed)
        info.verify();
    AppLibrary* lib = new AppLibrary(info, parent);
    lib->init();
    return lib;
}

// Copies a built crash test plug-in into a folder; returns the copy's path.
inline QString copyPlugin(const QString& name, const QString& dir)
{
    const QString target = dir + QLatin1Char('/') + name + QStringLiteral(".so");
    QFile::remove(target);
    return QFile::copy(crashPlugin(name), target) ? target : QString();
}


inline void stepTo(MainWindow& w, int state)
{
    for (int i = 0; i < 100 && w.runStateValue() < state; ++i)
        runStep(w);
}

#endif // LIBRARYTESTKIT_H
