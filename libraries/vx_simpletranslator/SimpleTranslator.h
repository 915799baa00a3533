#ifndef SIMPLETRANSLATOR_H
#define SIMPLETRANSLATOR_H

#include <QHash>
#include <QObject>
#include <QString>

#include "IndexedPairList.h"
#include "vx_simpletranslator_global.h"

class VX_QtObject;

// Translates a plug-in's short display texts (words, month and weekday
// names) through a table kept in memory and in cache files: the host's data
// folder (read and appended) and ":/translations/" in the resources (read
// only). Used on the calling plug-in's thread only.
class VX_SIMPLETRANSLATOR_EXPORT SimpleTranslator : public QObject
{
    Q_OBJECT

public:
    // Fixed to int: callers pass any int, and values outside these are plain text.
    enum TranslationType : int {
        TranslateText = 0,
        TranslateMonthNames = 1,
        TranslateDayNames = 2
    };

    SimpleTranslator(const QString& name, VX_QtObject* parent);
    ~SimpleTranslator() override;

    // The full month or weekday name whose first three letters are the whole
    // argument, else the argument itself.
    static QString fullDateName(const QString& text);
    static QString fixCaps(const QString& text);

    // Empty when a part of the name is refused, or when the data folder is
    // not known yet (then nothing is read from or written to it).
    QString getCacheFileName(bool useDataDir, const QString& name) const;
    void addToCache(const QString& key, const QString& value);
    void apply(QString* text, const QString& translation, TranslationType type);
    void addItem(QString* text, TranslationType type);
    void saveCache();
    void loadCache(bool languages, bool all);

    QString name;
    QString targetLanguage;
    QString sourceLanguage;
    VX_QtObject* parentObject;
    QHash<QString, QString> cache;
    QHash<QString, QString> unsaved;
    IndexedPairList languages;

private:
    QString dataFolder() const;
    void replaceMatches(QString* text, const QString& firstKey, const QString& firstValue, TranslationType type) const;
};

#endif // SIMPLETRANSLATOR_H
