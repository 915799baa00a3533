// What the translating test plug-in saw; reached through the plug-in's
// extra export vxtranslate_probe. The plug-in's thread writes, the test's
// thread reads once the library runs.
#ifndef VX_TRANSLATORTEST_PROBE_H
#define VX_TRANSLATORTEST_PROBE_H

#include <QStringList>

#include <atomic>
#include <mutex>

struct vxtranslate_probe_t {
    std::atomic<int> inits{0};
    std::atomic<const void*> initThread{nullptr};  // QThread of userInit
    std::mutex lock;
    QStringList shown;      // the texts after addItem, in order (under lock)
    QStringList languages;  // codes offered (under lock)
    QString dataFile;       // the data-folder translation file (under lock)
    int unsavedAfterSave = -1;
};

typedef vxtranslate_probe_t* (*vxtranslate_probe_fn)();

#endif // VX_TRANSLATORTEST_PROBE_H
