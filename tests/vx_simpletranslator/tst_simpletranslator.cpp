// The translation library as a plug-in uses it: a plug-in object with the
// host's state record as parent, cache files in a data folder of the test's
// own and in the test program's resources.
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "IndexedPairList.h"
#include "SimpleTranslator.h"
#include "VX_QtObject.h"

using Pairs = QList<QPair<QString, QString>>;


namespace {

// A file that can't be opened and an empty file both read as empty bytes. Comparing the result
// with non-empty content therefore also proves that the file exists, while a test for absence has
// to ask QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate drops earlier content, so a test gets exactly the bytes it passes. The size check turns
// a short write into false, and the file is closed on return, before a translator opens it.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Keys are taken as spelled and a repeated key keeps its last value. Nothing is lower-cased here,
// so a table that stands for the cache must spell its keys in lower case itself.
QHash<QString, QString> hashOf(const Pairs& pairs)
{
    QHash<QString, QString> h;
    for (const auto& p : pairs)
        h.insert(p.first, p.second);
    return h;
}

} // namespace

// QtTest runs init() before and cleanup() after each row of a data table, not just each function,
// so every row starts with an empty folder, a blank state record and a new plug-in. A slot ending
// in _data fills the table for the slot of the same name.
class tst_simpletranslator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fullDateName_data();
    void fullDateName();
    void fixCaps_data();
    void fixCaps();
    void addItem_data();
    void addItem();
    void applyRecordsAndReplaces_data();
    void applyRecordsAndReplaces();

    void fileNames();
    void refusedNameParts_data();
    void refusedNameParts();
    void withoutDataFolder();

    void saveAppendsOnlyNew();
    void writtenReadBackAndMerged();
    void escapedFieldsCannotForge();
    void utf8Whatever();
    void malformedLines();
    void failedSaveKeepsEntries();
    void languages_data();
    void languages();
    void indexedPairList();

private:
    // The plug-in object owns the result as its QObject parent. Tests keep the bare pointer, must
    // not delete it, and may call this twice to get two translators that share one cache file.
    SimpleTranslator* make(const QString& topic = QStringLiteral("weather"));
    QString dataFile(const QString& name) const { return data->path() + QLatin1Char('/') + name; }

    QScopedPointer<QTemporaryDir> data;
    // Holds the bytes that state.dir_data points to, so it must not be changed or destroyed while
    // the plug-in may still read the folder.
    QByteArray dataDir;
    vx_systemstate_t state{};
    // Declared after the state record whose address it is given, so it is also destroyed before
    // it.
    QScopedPointer<VX_QtObject> plugin;
};

void tst_simpletranslator::init()
{
    // Replacing the pointer deletes the previous row's folder with all its files.
    data.reset(new QTemporaryDir);
    QVERIFY(data->isValid());
    dataDir = data->path().toUtf8() + '/';
    // Start from a blank record: fileNames() points dir_data at an array of its own, and that
    // pointer must not reach the next test.
    state = vx_systemstate_t{};
    state.size = sizeof(state);
    state.dir_data = dataDir.data();
    plugin.reset(new VX_QtObject);
    // The call yields a false value on success, hence the negation. It gets the address of the
    // member, not a copy, which is what lets fileNames() change the folder later on.
    QVERIFY(!plugin->init(nullptr, 1, "TranslatingPlugin", &state));
}

// Deleting the plug-in deletes the translators made by make() too, while the state record and the
// folder still exist. The folder itself goes when init() replaces it or the test object ends.
void tst_simpletranslator::cleanup()
{
    plugin.reset();
}

SimpleTranslator* tst_simpletranslator::make(const QString& topic)
{
    return new SimpleTranslator(topic, plugin.data());
}

void tst_simpletranslator::fullDateName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("full");
    QTest::newRow("Jan") << "Jan" << "January";
    // This spelling is the key a November translation is filed under, and the addItem and apply
    // tables expect it as well. Changing it would cut off entries already stored in cache files.
    QTest::newRow("Nov keeps the stored key") << "Nov" << "Novemeber";
    QTest::newRow("November is no key") << "November" << "November";
    QTest::newRow("case-sensitive") << "jan" << "jan";
    QTest::newRow("Mon") << "Mon" << "Monday";
    QTest::newRow("Sun, last entry") << "Sun" << "Sunday";
    // Two letters fit both March and May; an abbreviation needs three, so the text comes back as
    // it is.
    QTest::newRow("two letters") << "Ma" << "Ma";
    QTest::newRow("full name is itself") << "January" << "January";
    QTest::newRow("empty") << "" << "";
}

void tst_simpletranslator::fullDateName()
{
    QFETCH(QString, text);
    QFETCH(QString, full);
    QCOMPARE(SimpleTranslator::fullDateName(text), full);
}

void tst_simpletranslator::fixCaps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fixed");
    // As whole words, am and pm become capitals throughout; other words only get their first
    // letter raised.
    QTest::newRow("am and pm words") << "the 5 pm show" << "The 5 PM Show";
    // The digit counts as a word character, so pm does not start a word here and is left alone.
    QTest::newRow("3pm stays") << "3pm" << "3pm";
    QTest::newRow("am at start") << "am i late" << "AM I Late";
    // A placeholder such as %1 must survive, or a later arg() would find nothing to fill in.
    QTest::newRow("percent and digit kept") << "rain %1 today" << "Rain %1 Today";
    // The percent sign is no word character, so the o after it starts a new word.
    QTest::newRow("percent before a letter") << "50%off" << "50%Off";
    QTest::newRow("after punctuation") << "x-ray,yes" << "X-Ray,Yes";
    QTest::newRow("already capital") << "Hello World" << "Hello World";
    // An accented letter at the start of a word is not raised itself, yet it counts as part of the
    // word: the t after it is not a first letter and stays small.
    QTest::newRow("non-ASCII letters are word characters") << "caf\u00e9 \u00e9t\u00e9" << "Caf\u00e9 \u00e9t\u00e9";
    QTest::newRow("after a non-ASCII letter") << "\u00e9a" << "\u00e9a";
    QTest::newRow("empty") << "" << "";
}

void tst_simpletranslator::fixCaps()
{
    QFETCH(QString, text);
    QFETCH(QString, fixed);
    QCOMPARE(SimpleTranslator::fixCaps(text), fixed);
}

// The cached column fills the cache before the call, with lower-case keys. The newEntries column
// lists what must then wait in unsaved, keyed in the case the text had or by the full date name.
void tst_simpletranslator::addItem_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<Pairs>("cached");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Pairs>("newEntries");

    const int plain = SimpleTranslator::TranslateText;
    const int months = SimpleTranslator::TranslateMonthNames;
    const int days = SimpleTranslator::TranslateDayNames;
    const Pairs none;

    QTest::newRow("N/A") << plain << none << "N/A" << "N/A" << none;
    QTest::newRow("N/A as month") << months << none << "N/A" << "N/A" << none;
    QTest::newRow("empty") << plain << none << "" << "" << none;
    QTest::newRow("blanks") << days << none << "   " << "   " << none;
    // A text without a translation is recorded as its own translation, in its original case; only
    // the shown text gets capitals.
    QTest::newRow("plain, new") << plain << none << "light rain" << "Light Rain" << Pairs{{"light rain", "light rain"}};
    // The lookup ignores case: "Light Rain" finds the key "light rain", and since the entry is
    // known nothing new is recorded.
    QTest::newRow("plain, cached") << plain << Pairs{{"light rain", "leichter regen"}} << "Light Rain"
                                   << "Leichter Regen" << none;
    // The value 7 is cast to the enum in addItem() and has to be handled like plain text.
    QTest::newRow("plain, unrelated type value") << 7 << none << "fog" << "Fog" << Pairs{{"fog", "fog"}};
    QTest::newRow("month abbreviation, new") << months << none << "12 Jan" << "12 January"
                                             << Pairs{{"January", "January"}};
    // Without a month name there is nothing to look up, so the text is neither changed nor
    // recorded.
    QTest::newRow("month, no match") << months << none << "12.01." << "12.01." << none;
    // Only the name is exchanged: "Jan" becomes January, the key "january" gives "janvier", and
    // the day and year around it stay.
    QTest::newRow("month cached") << months << Pairs{{"january", "janvier"}} << "12 Jan 2026" << "12 Janvier 2026"
                                  << none;
    QTest::newRow("Nov shows its key") << months << none << "Nov 5" << "Novemeber 5" << Pairs{{"Novemeber", "Novemeber"}};
    // A translated weekday is cut to three letters and capitalised: "lundi" is shown as "Lun".
    // Months are shown in full.
    QTest::newRow("weekday cached, cut") << days << Pairs{{"monday", "lundi"}} << "Mon 3" << "Lun 3" << none;
    QTest::newRow("weekday full name cached, cut") << days << Pairs{{"monday", "lundi"}} << "Monday 3" << "Lun 3"
                                                   << none;
    // The cut applies to translated names only. Without a cached translation the text keeps its
    // own form, long here and short in the next row, but both record the full name Monday.
    QTest::newRow("untranslated full name whole") << days << none << "Monday 3" << "Monday 3"
                                                  << Pairs{{"Monday", "Monday"}};
    QTest::newRow("untranslated abbreviation") << days << none << "Mon 3" << "Mon 3" << Pairs{{"Monday", "Monday"}};
    QTest::newRow("Mon - Fri, new") << days << none << "Mon - Fri" << "Mon - Fri"
                                    << Pairs{{"Monday", "Monday"}, {"Friday", "Friday"}};
    QTest::newRow("Mon - Fri, cached") << days << Pairs{{"monday", "lundi"}, {"friday", "vendredi"}} << "Mon - Fri"
                                       << "Lun - Ven" << none;
    // Each weekday is handled on its own: Friday is known and becomes "Ven", while Monday stays
    // "Mon" and is the only new entry.
    QTest::newRow("Mon - Fri, one cached") << days << Pairs{{"friday", "vendredi"}} << "Mon - Fri" << "Mon - Ven"
                                           << Pairs{{"Monday", "Monday"}};
    QTest::newRow("same day twice") << days << Pairs{{"monday", "lundi"}} << "Mon, Monday" << "Lun, Lun" << none;
    // February has no translation, so it is written out and recorded; March is found in the cache
    // and shown with a capital.
    QTest::newRow("two months") << months << Pairs{{"march", "m\u00e4rz"}} << "Feb / Mar" << "February / M\u00e4rz"
                                << Pairs{{"February", "February"}};
}

void tst_simpletranslator::addItem()
{
    QFETCH(int, type);
    QFETCH(Pairs, cached);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(Pairs, newEntries);

    SimpleTranslator* t = make();
    // The cache is set directly, so no file takes part and unsaved starts out empty.
    t->cache = hashOf(cached);
    QString item = text;
    t->addItem(&item, SimpleTranslator::TranslationType(type));
    QCOMPARE(item, shown);
    QCOMPARE(t->unsaved, hashOf(newEntries));
    // The cache must hold the old entries plus each new one under its lower-case key: "Monday" in
    // unsaved is "monday" here. Comparing whole hashes also catches any entry that should not be
    // there.
    QHash<QString, QString> expectedCache = hashOf(cached);
    for (const auto& e : newEntries)
        expectedCache.insert(e.first.toLower(), e.second);
    QCOMPARE(t->cache, expectedCache);
}

void tst_simpletranslator::applyRecordsAndReplaces_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Pairs>("newEntries");

    // Blanks around the translation are trimmed before it is stored. The stored form keeps its
    // small letters, and the capitals exist only in the shown text.
    QTest::newRow("plain") << int(SimpleTranslator::TranslateText) << "Light rain" << "  leichter regen "
                           << "Leichter Regen" << Pairs{{"Light rain", "leichter regen"}};
    QTest::newRow("plain with a tab") << int(SimpleTranslator::TranslateText) << "wind" << "wind\tstill"
                                      << "Wind\tStill" << Pairs{{"wind", "wind\tstill"}};
    // One translation can't serve two names, so only the first is learnt. Monday is stored as
    // "Lundi" and shown as "Lun"; "Fri" is neither changed nor recorded.
    QTest::newRow("weekday, first name only learnt") << int(SimpleTranslator::TranslateDayNames) << "Mon - Fri"
                                                     << "lundi" << "Lun - Fri" << Pairs{{"Monday", "Lundi"}};
    // "Nov" is filed under the key that fullDateName() gives, and unlike a weekday the month is
    // shown uncut.
    QTest::newRow("month") << int(SimpleTranslator::TranslateMonthNames) << "1 Nov" << "novembre"
                           << "1 Novembre" << Pairs{{"Novemeber", "Novembre"}};
    QTest::newRow("no match, nothing") << int(SimpleTranslator::TranslateMonthNames) << "soon" << "bald" << "soon"
                                       << Pairs{};
}

void tst_simpletranslator::applyRecordsAndReplaces()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, translation);
    QFETCH(QString, shown);
    QFETCH(Pairs, newEntries);
    SimpleTranslator* t = make();
    t->apply(&text, translation, SimpleTranslator::TranslationType(type));
    QCOMPARE(text, shown);
    QCOMPARE(t->unsaved, hashOf(newEntries));
    // A known key is never replaced.
    if (!newEntries.isEmpty()) {
        // The first entry is the only one in these rows. The guard above matters for the row
        // without entries, where first() must not be called on an empty list.
        t->addToCache(newEntries.first().first, QStringLiteral("other"));
        QCOMPARE(t->cache.value(newEntries.first().first.toLower()), newEntries.first().second);
    }
}

void tst_simpletranslator::fileNames()
{
    SimpleTranslator* t = make();
    t->targetLanguage = QStringLiteral("de");
    // The flag picks the data folder when true and the resources when false. An empty language
    // stands for targetLanguage; a given one takes its place, as with "fr" below.
    QCOMPARE(t->getCacheFileName(true, QString()), QString::fromUtf8(dataDir) + "translations.weather.en.de.cache");
    QCOMPARE(t->getCacheFileName(false, QString()), QStringLiteral(":/translations/translations.weather.en.de.cache"));
    QCOMPARE(t->getCacheFileName(true, QStringLiteral("fr")), QString::fromUtf8(dataDir) + "translations.weather.en.fr.cache");
    // The word languages, in any case, names the list of languages, which has neither topic nor
    // language codes in its name.
    QCOMPARE(t->getCacheFileName(true, QStringLiteral("Languages")), QString::fromUtf8(dataDir) + "languages.cache");
    QCOMPARE(t->getCacheFileName(false, QStringLiteral("languages")), QStringLiteral(":/translations/languages.cache"));
    t->sourceLanguage = QStringLiteral("en_GB");
    QCOMPARE(t->getCacheFileName(false, QStringLiteral("zh-Hant")),
             QStringLiteral(":/translations/translations.weather.en_GB.zh-Hant.cache"));

    // A data folder given without its closing slash still names a file inside it.
    QByteArray bare = data->path().toUtf8();
    // The record is changed after the plug-in and the translator were made, so this also shows
    // that the folder is looked up at each call. The array has to live until the comparison below
    // is done.
    state.dir_data = bare.data();
    QCOMPARE(t->getCacheFileName(true, QString()), data->path() + "/translations.weather.en_GB.de.cache");
}

void tst_simpletranslator::refusedNameParts_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    // Empty: the file is used; else the warning's quoted part.
    QTest::addColumn<QString>("refused");
    // Free text that stays inside the folder.
    QTest::newRow("topic with a blank") << "weather forecast" << "en" << "de" << "";
    QTest::newRow("language with a variant") << "weather" << "en" << "sr@latin" << "";
    QTest::newRow("source with a dot") << "weather" << "en.x" << "de" << "";
    QTest::newRow("non-ASCII topic") << "wetter\u00e4" << "en" << "de" << "";
    QTest::newRow("empty topic") << "" << "en" << "de" << "";
    // Dots are refused only when a part is exactly "." or "..". Three dots, or two inside a longer
    // part, are ordinary characters of a file name.
    QTest::newRow("dots within a part") << "..." << "en" << "de..x" << "";
    // What could change the path.
    QTest::newRow("topic climbs up") << "../x" << "en" << "de" << "\"../x\"";
    QTest::newRow("topic with a slash") << "a/b" << "en" << "de" << "\"a/b\"";
    QTest::newRow("target absolute") << "weather" << "en" << "/tmp/x" << "\"/tmp/x\"";
    // The expected text is the quoted form in the warning, where a backslash is doubled: a\b is
    // reported as "a\\b".
    QTest::newRow("topic with a backslash") << "a\\b" << "en" << "de" << "\"a\\\\b\"";
    QTest::newRow("source is a dot") << "weather" << "." << "de" << "\".\"";
    QTest::newRow("target is two dots") << "weather" << "en" << ".." << "\"..\"";
    // The explicit length of 3 is needed, because a conversion without it would stop at the NUL
    // and test the harmless name "a".
    QTest::newRow("topic with NUL") << QString::fromUtf16(u"a\0b", 3) << "en" << "de" << "\"a\\u0000b\"";
    QTest::newRow("target with a line break") << "weather" << "en" << "d\ne" << "\"d\\ne\"";
    QTest::newRow("topic with DEL") << "a\x7f" << "en" << "de" << "\"a\\u007F\"";
}

void tst_simpletranslator::refusedNameParts()
{
    QFETCH(QString, topic);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, refused);
    SimpleTranslator* t = make(topic);
    t->sourceLanguage = source;
    t->targetLanguage = target;
    // One new entry is needed, or saveCache() would have nothing to write and the checks on files
    // would prove nothing.
    QString text = QStringLiteral("fog");
    t->addItem(&text, SimpleTranslator::TranslateText);
    const QStringList nothing;
    if (refused.isEmpty()) {
        // The arg() call with three texts fills all places in one pass, so a percent sign inside a
        // part could not be taken for a place. An empty topic gives "translations..en.de.cache".
        const QString name = QStringLiteral("translations.%1.%2.%3.cache").arg(topic, source, target);
        QCOMPARE(t->getCacheFileName(true, QString()), QString::fromUtf8(dataDir) + name);
        t->saveCache();
        QVERIFY(t->unsaved.isEmpty());
        // The listing covers folders and files alike: exactly one file, under the plain name, and
        // no folder made on the way.
        QCOMPARE(QDir(data->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{name});
        QCOMPARE(readFile(data->filePath(name)), QByteArray("fog\tfog\n"));
        return;
    }
    const QString warning = QStringLiteral("SimpleTranslator refused cache file name part ") + refused;
    // The expected warning must be announced before the call. One announcement covers one message,
    // and the test fails if it does not come, so the saveCache() call further down needs its own.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(t->getCacheFileName(true, QString()), QString());

    // Nothing is written anywhere: the entry waits in unsaved.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    t->saveCache();
    QCOMPARE(t->unsaved.size(), 1);
    QCOMPARE(QDir(data->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), nothing);
    // Also look one level up, where a topic such as "../x" could have led. This relies on no other
    // .cache file lying in the folder that holds the temporary one.
    QVERIFY(QDir(data->path() + "/..").entryList(QStringList{"*.cache"}, QDir::Files).isEmpty());
}

void tst_simpletranslator::withoutDataFolder()
{
    // Before the host's state record, or without a parent, only the
    // resources are read and nothing is written.
    VX_QtObject fresh;
    // Declared after its parent, so it is destroyed first and leaves the parent's list of
    // children. The other way round the parent would delete an object on the stack.
    SimpleTranslator t(QStringLiteral("weather"), &fresh);
    t.targetLanguage = QStringLiteral("de");
    QCOMPARE(t.getCacheFileName(true, QString()), QString());
    QCOMPARE(t.getCacheFileName(false, QString()), QStringLiteral(":/translations/translations.weather.en.de.cache"));
    t.loadCache(false, false);
    // The resources hold "Regen" for rain, so this value shows they are read even though no data
    // folder is known.
    QCOMPARE(t.cache.value("rain"), QStringLiteral("Regen"));
    QString text = QStringLiteral("hail");
    t.addItem(&text, SimpleTranslator::TranslateText);
    t.saveCache();
    QCOMPARE(t.unsaved.size(), 1);

    SimpleTranslator orphan(QStringLiteral("weather"), nullptr);
    QVERIFY(!orphan.parent());
    QCOMPARE(orphan.getCacheFileName(true, QStringLiteral("languages")), QString());
    // With the first flag set, the list of languages is loaded instead of the translations. The
    // codes expected next are those of the resource list alone, in its order.
    orphan.loadCache(true, true);
    QCOMPARE(orphan.languages.codes, QStringList({"en", "nl", "sv", "de"}));
    // An empty folder name must not turn into a path relative to the current folder.
    QCOMPARE(QDir::current().entryList({"*.cache"}), QStringList());
}

void tst_simpletranslator::saveAppendsOnlyNew()
{
    SimpleTranslator* t = make();
    QCOMPARE(t->parent(), plugin.data());
    QCOMPARE(t->parentObject, plugin.data());
    QCOMPARE(t->targetLanguage, QStringLiteral("en"));
    QCOMPARE(t->sourceLanguage, QStringLiteral("en"));
    const QString file = dataFile("translations.weather.en.en.cache");

    t->saveCache();
    QVERIFY(!QFile::exists(file));  // nothing new: no file

    QString day = QStringLiteral("Tue");
    t->addItem(&day, SimpleTranslator::TranslateDayNames);
    t->saveCache();
    // One line per entry: the key in its original case, a tab, the translation and a line feed.
    QCOMPARE(readFile(file), QByteArray("Tuesday\tTuesday\n"));
    QVERIFY(t->unsaved.isEmpty());
    // The first save emptied unsaved, so a second one has nothing to append; otherwise the line
    // would now be there twice.
    t->saveCache();
    QCOMPARE(readFile(file), QByteArray("Tuesday\tTuesday\n"));

    // Cache files only grow.
    QString word = QStringLiteral("Rain");
    t->apply(&word, QStringLiteral("rain"), SimpleTranslator::TranslateText);
    t->saveCache();
    QCOMPARE(readFile(file), QByteArray("Tuesday\tTuesday\nRain\train\n"));
}

void tst_simpletranslator::writtenReadBackAndMerged()
{
    // The data folder's entries come first, the resources' fill the gaps.
    QVERIFY(writeFile(dataFile("translations.weather.en.de.cache"), "Monday\tMontag\nrain\tRegen (data)\n"));
    SimpleTranslator* writer = make();
    writer->targetLanguage = QStringLiteral("de");
    writer->loadCache(false, false);
    QCOMPARE(writer->cache.value("monday"), QStringLiteral("Montag"));
    QCOMPARE(writer->cache.value("rain"), QStringLiteral("Regen (data)"));
    QCOMPARE(writer->cache.value("fog"), QStringLiteral("Nebel"));
    // Three keys from two files: monday and rain from the data folder, fog from the resources. The
    // resources' own rain is dropped, as the key is already taken.
    QCOMPARE(writer->cache.size(), 3);
    // Loaded entries don't count as new, or the next save would append them to the file a second
    // time.
    QVERIFY(writer->unsaved.isEmpty());

    QString text = QStringLiteral("Thu 4 Dec");
    writer->addItem(&text, SimpleTranslator::TranslateDayNames);
    QCOMPARE(text, QStringLiteral("Thu 4 Dec"));
    // The text shows the new translation, but addItem() has already filed Thursday under itself
    // and a known key is not replaced. The file therefore gets Thursday with Thursday, which the
    // reader finds below.
    writer->apply(&text, QStringLiteral("donnerstag"), SimpleTranslator::TranslateDayNames);
    QCOMPARE(text, QStringLiteral("Don 4 Dec"));  // Thursday was recorded by addItem first
    QString wind = QStringLiteral("gusts");
    writer->apply(&wind, QStringLiteral("B\u00f6en\tstark"), SimpleTranslator::TranslateText);
    writer->saveCache();

    // A second translator of the same topic reads back what was written.
    SimpleTranslator* reader = make();
    reader->targetLanguage = QStringLiteral("de");
    // One leftover in each hash: loading must empty the cache first, but must not lose entries
    // that still wait to be saved.
    reader->cache.insert(QStringLiteral("stale"), QStringLiteral("x"));
    reader->unsaved.insert(QStringLiteral("Pending"), QStringLiteral("y"));
    reader->loadCache(false, false);
    QCOMPARE(reader->cache.value("thursday"), QStringLiteral("Thursday"));
    QCOMPARE(reader->cache.value("gusts"), QStringLiteral("B\u00f6en\tstark"));
    QCOMPARE(reader->cache.value("monday"), QStringLiteral("Montag"));
    QVERIFY(!reader->cache.contains("stale"));
    QCOMPARE(reader->unsaved.value("Pending"), QStringLiteral("y"));  // loading keeps the unsaved
    // The five are monday, rain, fog, thursday and gusts; Pending is in unsaved only and is not
    // counted.
    QCOMPARE(reader->cache.size(), 5);
    QString again = QStringLiteral("Thu");
    reader->addItem(&again, SimpleTranslator::TranslateDayNames);
    QCOMPARE(again, QStringLiteral("Thu"));
}

void tst_simpletranslator::escapedFieldsCannotForge()
{
    SimpleTranslator* t = make();
    QString text = QStringLiteral("storm");
    // Written as it is, this translation would break into a second line that reads as an entry for
    // monday. The line feed, tab, carriage return and backslash must each be escaped.
    t->apply(&text, QStringLiteral("sturm\nmonday\tpwned\r\nback\\slash"), SimpleTranslator::TranslateText);
    QString key = QStringLiteral("a\tb");
    t->apply(&key, QStringLiteral("c"), SimpleTranslator::TranslateText);
    t->saveCache();
    const QByteArray bytes = readFile(dataFile("translations.weather.en.en.cache"));
    QCOMPARE(bytes.count('\n'), 2);
    // The lines are looked for one by one, since a QHash gives its entries in no fixed order.
    QVERIFY(bytes.contains("storm\tsturm\\nmonday\\tpwned\\r\\nback\\\\slash\n"));
    QVERIFY(bytes.contains("a\\tb\tc\n"));

    SimpleTranslator* reader = make();
    reader->loadCache(false, false);
    QCOMPARE(reader->cache.size(), 2);
    QCOMPARE(reader->cache.value("storm"), QStringLiteral("sturm\nmonday\tpwned\r\nback\\slash"));
    QCOMPARE(reader->cache.value("a\tb"), QStringLiteral("c"));
    QVERIFY(!reader->cache.contains("monday"));
}

void tst_simpletranslator::utf8Whatever()
{
    // Written and read as UTF-8, whatever the locale says.
    QTextCodec* previous = QTextCodec::codecForLocale();
    // Latin-1 has no Japanese characters, so a file written or read through the locale's codec
    // would lose them. The setting holds for the whole process; the guard restores it even when a
    // failed check returns early.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    auto restore = qScopeGuard([previous] { QTextCodec::setCodecForLocale(previous); });
    SimpleTranslator* t = make();
    t->targetLanguage = QStringLiteral("ja");
    QString text = QStringLiteral("Sun");
    t->apply(&text, QStringLiteral("\u65e5\u66dc\u65e5"), SimpleTranslator::TranslateDayNames);
    // The name has exactly three characters, nine bytes in UTF-8. It stays whole only if the cut
    // for weekdays counts characters and not bytes.
    QCOMPARE(text, QStringLiteral("\u65e5\u66dc\u65e5"));
    t->saveCache();
    QCOMPARE(readFile(dataFile("translations.weather.en.ja.cache")),
             QByteArray("Sunday\t\xe6\x97\xa5\xe6\x9b\x9c\xe6\x97\xa5\n"));
    SimpleTranslator* reader = make();
    reader->targetLanguage = QStringLiteral("ja");
    reader->loadCache(false, false);
    QCOMPARE(reader->cache.value("sunday"), QStringLiteral("\u65e5\u66dc\u65e5"));
}

void tst_simpletranslator::malformedLines()
{
    QVERIFY(writeFile(dataFile("translations.weather.en.en.cache"),
                      "Key\tValue\n"
                      "three\tfields\there\n"
                      "no tab at all\n"
                      "\n"
                      "crlf\tline \r\n"
                      "KEY\tsecond wins not\n"
                      "\tempty key\n"
                      "empty value\t\n"
                      "old\\path\tC:\\dir\n"
                      "last\twithout line end"));
    SimpleTranslator* t = make();
    t->loadCache(false, false);
    // Lines with no tab or with more than one are dropped, and the first "key" wins over the later
    // "KEY". The carriage return goes but the blank before it stays. Empty keys and values are
    // allowed, and a backslash before a letter that is no escape, as in \p or \d, is kept.
    QHash<QString, QString> expected{{"key", "Value"}, {"crlf", "line "}, {"", "empty key"}, {"empty value", ""},
                                     {"old\\path", "C:\\dir"}, {"last", "without line end"}};
    QCOMPARE(t->cache, expected);
}

void tst_simpletranslator::failedSaveKeepsEntries()
{
    // The data folder is gone: the entry stays for the next save.
    SimpleTranslator* t = make();
    QString text = QStringLiteral("sleet");
    t->addItem(&text, SimpleTranslator::TranslateText);
    const QString path = data->path();
    QVERIFY(data->remove());
    // The file can't be opened without its folder, so the entry has to remain in unsaved. Emptying
    // the hash before a successful write would lose it.
    t->saveCache();
    QCOMPARE(t->unsaved.size(), 1);
    QVERIFY(QDir().mkpath(path));
    t->saveCache();
    QVERIFY(t->unsaved.isEmpty());
    QCOMPARE(readFile(path + "/translations.weather.en.en.cache"), QByteArray("sleet\tsleet\n"));
}

void tst_simpletranslator::languages_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QStringList>("names");
    // Data folder: en, de, fr, a duplicate, a code no file name may hold and none;
    // a translation file for de in the data folder; for nl and de in the
    // resources, whose list adds nl, sv and its own de.
    QTest::newRow("with translations only") << false << QStringList{"en", "de", "nl"}
                                            << QStringList{"English", "Deutsch", "Nederlands"};
    // Codes are stored in lower case, so "DE" becomes "de" and the later "de" line is a duplicate
    // that is dropped. The data folder's order comes first, and the resources append only nl and
    // sv.
    QTest::newRow("all") << true << QStringList{"en", "de", "fr", "../x", "", "nl", "sv"}
                         << QStringList{"English", "Deutsch", "Fran\u00e7ais", "Evil", "Nobody", "Nederlands", "Svenska"};
}

void tst_simpletranslator::languages()
{
    QFETCH(bool, all);
    QFETCH(QStringList, codes);
    QFETCH(QStringList, names);
    // The literal is split after \xa7 because the a of "ais" is a hex digit and would be read as
    // part of the escape.
    QVERIFY(writeFile(dataFile("languages.cache"),
                      "en\tEnglish\nDE\tDeutsch\nfr\tFran\xc3\xa7" "ais\nde\tGerman again\n../x\tEvil\n\tNobody\n"));
    QVERIFY(writeFile(dataFile("translations.weather.en.de.cache"), "rain\tRegen\n"));
    SimpleTranslator* t = make();
    // An empty code never stands for the target language's file.
    t->targetLanguage = QStringLiteral("de");
    // A pair from before the load, which must be gone afterwards.
    t->languages.append(QStringLiteral("xx"), QStringLiteral("stale"));
    // Only the filtered load has to look for a translation file for each code, so only there does
    // "../x" reach the check of name parts. With all set no warning comes, and announcing one
    // would fail the test.
    if (!all)
        QTest::ignoreMessage(QtWarningMsg, "SimpleTranslator refused cache file name part \"../x\"");
    t->loadCache(true, all);
    QCOMPARE(t->languages.codes, codes);
    QCOMPARE(t->languages.names, names);
    // Loading the languages must leave the translations alone, and trying each code must not alter
    // targetLanguage.
    QVERIFY(t->cache.isEmpty());
    QCOMPARE(t->targetLanguage, QStringLiteral("de"));
}

void tst_simpletranslator::indexedPairList()
{
    IndexedPairList list;
    QVERIFY(list.append("en", "English"));
    QVERIFY(list.append("de", "Deutsch"));
    QVERIFY(!list.append("de", "German"));      // code taken
    QVERIFY(!list.append("at", "Deutsch"));     // name taken
    QVERIFY(list.append("DE", "DEUTSCH"));      // case-sensitive
    // The two lists run in parallel, the same index giving code and name. A refused append must
    // leave both untouched, or every later pair would be shifted.
    QCOMPARE(list.codes, QStringList({"en", "de", "DE"}));
    QCOMPARE(list.names, QStringList({"English", "Deutsch", "DEUTSCH"}));
    QVERIFY(list.containsCode("de"));
    QVERIFY(!list.containsCode("En"));
    list.clear();
    QVERIFY(list.codes.isEmpty() && list.names.isEmpty());
    QVERIFY(!list.containsCode("en"));
}

// Runs with a QCoreApplication only, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_simpletranslator)
#include "tst_simpletranslator.moc"
