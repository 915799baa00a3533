// The translator's cache file reader on arbitrary bytes: every entry read
// must survive being written and read again, and the translator must take
// whatever a cache file in its data folder holds, as keys, values, texts
// and language codes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

#include "SimpleTranslator.h"
#include "TranslationCacheFile.h"
#include "VX_QtObject.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QTemporaryDir* dataDir = nullptr;
QByteArray dataDirText;
vx_systemstate_t state{};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(f.write(bytes) == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused file name parts are warned about; here that is only noise.
    qInstallMessageHandler(quiet);
    dataDir = new QTemporaryDir;
    check(dataDir->isValid());
    dataDirText = dataDir->path().toUtf8() + '/';
    state.size = sizeof(state);
    state.dir_data = dataDirText.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QList<TranslationCacheFile::Entry> entries = TranslationCacheFile::parse(bytes);
    for (const TranslationCacheFile::Entry& e : entries) {
        // A written line reads back as the one entry it was made from.
        const QList<TranslationCacheFile::Entry> again =
            TranslationCacheFile::parse(TranslationCacheFile::line(e.first, e.second));
        check(again.size() == 1);
        check(again.first().first == e.first.toLower());
        check(again.first().second == e.second);
        check(TranslationCacheFile::unescape(TranslationCacheFile::escape(e.second)) == e.second);
    }

    // The same bytes as the data folder's translations and languages.
    const QString translations = dataDir->filePath(QStringLiteral("translations.fuzz.en.en.cache"));
    writeFile(translations, bytes);
    writeFile(dataDir->filePath(QStringLiteral("languages.cache")), bytes);

    VX_QtObject plugin;
    check(!plugin.init(nullptr, 1, "fuzz", &state));
    SimpleTranslator translator(QStringLiteral("fuzz"), &plugin);
    translator.loadCache(false, false);
    translator.loadCache(true, false);
    // Only English has a translation file here, so only English is offered.
    check(translator.languages.codes.size() == translator.languages.names.size());
    check(translator.languages.codes.isEmpty() || translator.languages.codes == QStringList(QStringLiteral("en")));

    for (const TranslationCacheFile::Entry& e : entries) {
        check(translator.cache.contains(e.first));
        for (const auto type : {SimpleTranslator::TranslateText, SimpleTranslator::TranslateMonthNames,
                                SimpleTranslator::TranslateDayNames}) {
            QString text = e.second;
            translator.addItem(&text, type);
            QString key = e.first;
            translator.apply(&key, e.second, type);
        }
        // Codes and names from outside never name a file outside the folder.
        translator.targetLanguage = e.first;
        const QString name = translator.getCacheFileName(true, QString());
        check(name.isEmpty() || (name.startsWith(QString::fromUtf8(dataDirText) + QLatin1String("translations.fuzz.en."))
                                 && !name.mid(dataDirText.size()).contains(QLatin1Char('/'))));
    }
    // What was learnt goes to the data folder's file and reads back.
    translator.targetLanguage = QStringLiteral("en");
    const QHash<QString, QString> learnt = translator.unsaved;
    QFile::remove(translations);
    translator.saveCache();
    check(translator.unsaved.isEmpty());
    SimpleTranslator reader(QStringLiteral("fuzz"), &plugin);
    reader.loadCache(false, false);
    for (auto it = learnt.constBegin(); it != learnt.constEnd(); ++it)
        check(reader.cache.contains(it.key().toLower()));
    return 0;
}
