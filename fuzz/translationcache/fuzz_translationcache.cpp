// The translator's cache file reader on arbitrary bytes: every entry read
// must survive being written and read again, and the translator must take
// whatever the file held as keys, values, texts and language codes.
#include <QByteArray>
#include <QString>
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refused file name parts are warned about; here that is only noise.
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QList<TranslationCacheFile::Entry> entries = TranslationCacheFile::parse(bytes);

    SimpleTranslator translator(QStringLiteral("fuzz"), nullptr);
    for (const TranslationCacheFile::Entry& e : entries) {
        // A written line reads back as the one entry it was made from.
        const QList<TranslationCacheFile::Entry> again =
            TranslationCacheFile::parse(TranslationCacheFile::line(e.first, e.second));
        check(again.size() == 1);
        check(again.first().first == e.first.toLower());
        check(again.first().second == e.second);
        check(TranslationCacheFile::unescape(TranslationCacheFile::escape(e.second)) == e.second);

        if (!translator.cache.contains(e.first))
            translator.cache.insert(e.first, e.second);
        translator.languages.append(e.first, e.second);
    }
    for (const TranslationCacheFile::Entry& e : entries) {
        for (const auto type : {SimpleTranslator::TranslateText, SimpleTranslator::TranslateMonthNames,
                                SimpleTranslator::TranslateDayNames}) {
            QString text = e.second;
            translator.addItem(&text, type);
            QString key = e.first;
            translator.apply(&key, e.second, type);
        }
        // Codes and names from outside never name a file outside the folder.
        translator.targetLanguage = e.first;
        const QString name = translator.getCacheFileName(false, QString());
        const QLatin1String prefix(":/translations/translations.fuzz.en.");
        check(name.isEmpty() || (name.startsWith(prefix) && !name.mid(prefix.size()).contains(QLatin1Char('/'))));
    }
    return 0;
}
