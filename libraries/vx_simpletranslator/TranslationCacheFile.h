#ifndef TRANSLATIONCACHEFILE_H
#define TRANSLATIONCACHEFILE_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One cache file: a line per entry, key TAB value, in UTF-8. Tab, carriage
// return, line feed and the backslash are written as \t \r \n \\, so no
// text can add a line or a field of its own; any other backslash is read
// as it stands, as older files hold it.
class TranslationCacheFile
{
public:
    using Entry = QPair<QString, QString>;

    // Entries in file order, keys lower-cased; empty lines and lines without
    // exactly one TAB are skipped.
    static QList<Entry> parse(const QByteArray& data);
    // False when the file cannot be opened (entries is left empty).
    static bool read(const QString& path, QList<Entry>* entries);
    // Appends the entries; false when the file cannot be opened or written.
    static bool append(const QString& path, const QList<Entry>& entries);

    static QByteArray line(const QString& key, const QString& value);
    static QString escape(const QString& text);
    static QString unescape(const QString& text);
};

#endif // TRANSLATIONCACHEFILE_H
