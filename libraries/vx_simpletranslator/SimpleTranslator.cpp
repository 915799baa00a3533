/*
 * Swaps short texts for translations held in a hash with lower-cased keys, which loadCache() fills
 * from the cache files. addItem() looks a text up and hands the result to apply(), which records
 * the pair if it is new and rewrites the text: whole for plain text, name by name for months and
 * days. New pairs also go into unsaved, which saveCache() appends to the file in the data folder.
 * That file's name is made from name and both languages, so set these before loading or saving.
 */
#include "SimpleTranslator.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>

#include "TranslationCacheFile.h"
#include "VX_QtObject.h"

namespace {

const QString kResourceFolder = QStringLiteral(":/translations/");

// Classic Qt regular expressions knew Unicode word characters; so do these.
const QRegularExpression::PatternOptions kOptions = QRegularExpression::UseUnicodePropertiesOption;

// The optional endings are greedy: "June" is matched whole, and "Jun" where the rest does not
// follow.
const QRegularExpression& monthPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|Jun(?:e)?|Jul(?:y)?|Aug(?:ust)?"
                       "|Sep(?:tember)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)"),
        kOptions);
    return re;
}

const QRegularExpression& dayPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(Mon(?:day)?|Tue(?:sday)?|Wed(?:nesday)?|Thu(?:rsday)?|Fri(?:day)?|Sat(?:urday)?|Sun(?:day)?)"),
        kOptions);
    return re;
}

// Null stands for plain text, which includes any value outside the enum; apply() and addItem()
// test for it before they use the pattern.
const QRegularExpression* patternFor(SimpleTranslator::TranslationType type)
{
    switch (type) {
    case SimpleTranslator::TranslateMonthNames:
        return &monthPattern();
    case SimpleTranslator::TranslateDayNames:
        return &dayPattern();
    default:
        return nullptr;
    }
}

// "Novemeber" is the key existing cache files hold for November.
const char* const kFullNames[] = {"January", "February", "March",     "April",    "May",    "June",
                                  "July",    "August",   "September", "October",  "Novemeber", "December",
                                  "Monday",  "Tuesday",  "Wednesday", "Thursday", "Friday", "Saturday",
                                  "Sunday"};

// Parts of cache file names: topics and language codes are free text
// ("weather forecast", "sr@latin"), but nothing that could change which folder
// the file lies in. Backslashes count as separators too: they are ones where
// such files may be copied to.
bool isSafeNamePart(const QString& part)
{
    // An empty part passes here; loadCache() rejects an empty language code itself.
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        return false;
    for (const QChar c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

SimpleTranslator::SimpleTranslator(const QString& name_, VX_QtObject* parent)
    : QObject(parent)
    , name(name_)
    , targetLanguage(QStringLiteral("en"))
    , sourceLanguage(QStringLiteral("en"))
    , parentObject(parent)
{
}

SimpleTranslator::~SimpleTranslator() = default;

// The first three letters differ between all the names, so at most one entry fits. "Mon" gives
// "Monday"; "Monday" equals no three-letter start and comes back as it is, and so does "mon",
// since case counts.
QString SimpleTranslator::fullDateName(const QString& text)
{
    for (const char* full : kFullNames) {
        const QString entry = QString::fromLatin1(full);
        if (entry.left(3) == text)
            return entry;
    }
    return text;
}

QString SimpleTranslator::fixCaps(const QString& text)
{
    static const QRegularExpression pm(QStringLiteral("(^|\\W)pm(\\W|$)"), kOptions);
    static const QRegularExpression am(QStringLiteral("(^|\\W)am(\\W|$)"), kOptions);
    static const QRegularExpression initial(QStringLiteral("(?:^|\\W)([a-z])"), kOptions);

    // The am and pm steps come before the capitals: afterwards "pm" would already be "Pm" and no
    // longer match. "3 pm" becomes "3 PM".
    QString s = text;
    s.replace(pm, QStringLiteral("\\1PM\\2"));
    s.replace(am, QStringLiteral("\\1AM\\2"));

    int from = 0;
    // A match is a letter from a to z together with the non-word character before it, if there is
    // one. The letter is a capital once replaced and cannot match again, so the loop ends. "partly
    // cloudy" becomes "Partly Cloudy".
    for (;;) {
        const QRegularExpressionMatch m = initial.match(s, from);
        if (!m.hasMatch())
            break;
        const int at = m.capturedStart();
        s.replace(at, m.capturedLength(), m.captured().toUpper());
        from = at + 1;
    }
    return s;
}

// Asks the host state on each call, so nothing stale is kept here. A missing parent, state or
// folder gives an empty string, which getCacheFileName() takes as no file.
QString SimpleTranslator::dataFolder() const
{
    if (!parentObject)
        return QString();
    const vx_systemstate_t* state = parentObject->systemState();
    if (!state || !state->dir_data)
        return QString();
    QString folder = QString::fromUtf8(state->dir_data);
    // An empty folder must not become "/": that would get past the caller's test for empty and
    // point at the root.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString SimpleTranslator::getCacheFileName(bool useDataDir, const QString& fileName) const
{
    const QString folder = useDataDir ? dataFolder() : kResourceFolder;
    // Without the host's data folder there is no file to use: never one
    // relative to wherever the process happens to be.
    if (folder.isEmpty())
        return QString();
    // The list of languages is shared by all topics and has a fixed name, so there are no parts to
    // check.
    if (fileName.toLower() == QLatin1String("languages"))
        return QStringLiteral("%1languages.cache").arg(folder);

    const QString language = fileName.isEmpty() ? targetLanguage : fileName;
    for (const QString& part : {name, sourceLanguage, language}) {
        if (!isSafeNamePart(part)) {
            // Quoted by the stream, so control characters show escaped.
            qWarning() << "SimpleTranslator refused cache file name part" << part;
            return QString();
        }
    }
    // This form of arg() fills all three places in one pass, so a "%2" inside name is not taken
    // for a place. Name "weather", source "en" and target "de" give
    // "translations.weather.en.de.cache".
    return folder + QStringLiteral("translations.%1.%2.%3.cache").arg(name, sourceLanguage, language);
}

void SimpleTranslator::addToCache(const QString& key, const QString& value)
{
    // The first value for a key stays; a later one is dropped and not queued for saving. unsaved
    // may keep the key's own case because parse() lower-cases keys on reading.
    const QString lower = key.toLower();
    if (cache.contains(lower))
        return;
    const QString trimmed = value.trimmed();
    cache.insert(lower, trimmed);
    unsaved.insert(key, trimmed);
}

// Needs a type that has a pattern, as the result of patternFor() is used untested. The first
// name's value is passed in since the cache may hold an older one that addToCache() kept.
void SimpleTranslator::replaceMatches(QString* text, const QString& firstKey, const QString& firstValue,
                                      TranslationType type) const
{
    // Each name through its own key: "Mon - Fri" stays two days.
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = patternFor(type)->globalMatch(*text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text->midRef(last, m.capturedStart() - last);
        last = m.capturedEnd();

        const QString match = m.captured();
        const QString key = fullDateName(match);
        QString value;
        if (key == firstKey) {
            value = firstValue;
        } else {
            const auto found = cache.constFind(key.toLower());
            if (found == cache.constEnd()) {
                out += match;
                continue;
            }
            value = fixCaps(found.value().trimmed());
        }
        // A name still untranslated (its own translation) stays as written
        // when written in full; an abbreviation shows the key.
        if (value == key && match == key) {
            out += match;
            continue;
        }
        // Days are cut to three letters after translation, months are not. With "Montag" and
        // "Freitag" cached, "Mon - Fri" becomes "Mon - Fre"; an untranslated "Jan" becomes
        // "January".
        if (type == TranslateDayNames)
            value = value.left(3);
        out += value;
    }
    out += text->midRef(last);
    *text = out;
}

void SimpleTranslator::apply(QString* text, const QString& translation, TranslationType type)
{
    if (!text)
        return;
    const QRegularExpression* pattern = patternFor(type);
    if (!pattern) {
        // Has to come before the text is overwritten, because the original text is the key.
        addToCache(*text, translation);
        *text = fixCaps(translation.trimmed());
        return;
    }
    const QRegularExpressionMatch first = pattern->match(*text);
    if (!first.hasMatch())
        return;
    const QString t = fixCaps(translation.trimmed());
    // The given translation belongs to the first name found only; replaceMatches() looks further
    // names up in the cache.
    const QString key = fullDateName(first.captured());
    addToCache(key, t);
    replaceMatches(text, key, t, type);
}

void SimpleTranslator::addItem(QString* text, TranslationType type)
{
    if (!text)
        return;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("N/A"))
        return;

    const QRegularExpression* pattern = patternFor(type);
    // Plain text is looked up with its outer spaces; the trimmed copy serves only the test above.
    QString key = *text;
    if (pattern) {
        QRegularExpressionMatchIterator it = pattern->globalMatch(*text);
        if (!it.hasNext())
            return;
        key = fullDateName(it.next().captured());
        // Every further name not known yet is recorded as untranslated too.
        while (it.hasNext()) {
            const QString other = fullDateName(it.next().captured());
            if (other != key && !cache.contains(other.toLower()))
                addToCache(other, other);
        }
    }
    const auto found = cache.constFind(key.toLower());
    // An unknown key is passed on as its own translation, so apply() records it as untranslated
    // and the next saveCache() writes it out.
    apply(text, found != cache.constEnd() ? found.value() : key, type);
}

void SimpleTranslator::saveCache()
{
    if (unsaved.isEmpty())
        return;
    const QString path = getCacheFileName(true, QString());
    if (path.isEmpty())
        return;
    QList<TranslationCacheFile::Entry> entries;
    entries.reserve(unsaved.size());
    for (auto it = unsaved.constBegin(); it != unsaved.constEnd(); ++it)
        entries.append(TranslationCacheFile::Entry(it.key(), it.value()));
    // Pairs are forgotten only after a successful write; otherwise they stay queued for the next
    // call.
    if (TranslationCacheFile::append(path, entries))
        unsaved.clear();
}

void SimpleTranslator::loadCache(bool loadLanguages, bool all)
{
    // Only the table about to be loaded is emptied; unsaved keeps the pairs not yet written.
    if (loadLanguages)
        languages.clear();
    else
        cache.clear();

    const QString which = loadLanguages ? QStringLiteral("languages") : QString();
    // The data folder goes first: the first entry for a key or code wins, so the host's file
    // overrides the resources, and an earlier line overrides a later one.
    for (const bool useDataDir : {true, false}) {
        const QString path = getCacheFileName(useDataDir, which);
        QList<TranslationCacheFile::Entry> entries;
        if (path.isEmpty() || !TranslationCacheFile::read(path, &entries))
            continue;
        for (const TranslationCacheFile::Entry& e : qAsConst(entries)) {
            if (!loadLanguages) {
                if (!cache.contains(e.first))
                    cache.insert(e.first, e.second);
                continue;
            }
            const QString& code = e.first;
            if (languages.containsCode(code))
                continue;
            // Unless all is set, a language is listed only if its translation file exists in one
            // of the two places; "en" needs none.
            if (code != QLatin1String("en") && !all) {
                // An empty code would stand for the target language's file.
                if (code.isEmpty())
                    continue;
                const QString inData = getCacheFileName(true, code);
                if (inData.isEmpty() && !isSafeNamePart(code))
                    continue;  // refused, and warned about once
                const bool foundInData = !inData.isEmpty() && QFile::exists(inData);
                if (!foundInData) {
                    const QString inResources = getCacheFileName(false, code);
                    if (inResources.isEmpty() || !QFile::exists(inResources))
                        continue;
                }
            }
            // A display name already listed is refused too, so a second code with the same name is
            // left out.
            languages.append(code, e.second);
        }
    }
}
