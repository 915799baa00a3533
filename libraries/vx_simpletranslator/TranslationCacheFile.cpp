/*
 * Turns key and value pairs into lines of text and back. append() joins the lines of all entries
 * and writes them at the end of the file in one call; read() hands the whole file to parse().
 * Parsing splits at line feeds and at the TAB first and undoes the escapes afterwards, since an
 * unescaped tab or line feed would pass for a separator.
 */
#include "TranslationCacheFile.h"

#include <QFile>

QString TranslationCacheFile::escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString TranslationCacheFile::unescape(const QString& text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A known escape is consumed as a pair: backslash, backslash, t gives a backslash and a t,
        // not a tab. A single backslash at the very end is kept.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text.at(i + 1);
            const char16_t plain = n == QLatin1Char('\\') ? u'\\'
                                 : n == QLatin1Char('t') ? u'\t'
                                 : n == QLatin1Char('r') ? u'\r'
                                 : n == QLatin1Char('n') ? u'\n' : 0;
            if (plain) {
                out += QChar(plain);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QList<TranslationCacheFile::Entry> TranslationCacheFile::parse(const QByteArray& data)
{
    QList<Entry> entries;
    const QString text = QString::fromUtf8(data);
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (QStringRef line : lines) {
        // Files written with CR LF line ends read the same.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0 || line.indexOf(QLatin1Char('\t'), tab + 1) >= 0)
            continue;
        // Lower-casing has to follow unescaping: done first, it would turn the backslash and T in
        // "C:\Temp" into the escape for a tab.
        entries.append(Entry(unescape(line.left(tab).toString()).toLower(),
                             unescape(line.mid(tab + 1).toString())));
    }
    return entries;
}

bool TranslationCacheFile::read(const QString& path, QList<Entry>* entries)
{
    entries->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    file.close();
    *entries = parse(data);
    return true;
}

QByteArray TranslationCacheFile::line(const QString& key, const QString& value)
{
    return escape(key).toUtf8() + '\t' + escape(value).toUtf8() + '\n';
}

bool TranslationCacheFile::append(const QString& path, const QList<Entry>& entries)
{
    QFile file(path);
    // Append mode creates a missing file but not a missing folder, which ends here as a failed
    // open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray out;
    for (const Entry& e : entries)
        out += line(e.first, e.second);
    // All or nothing from this side: a short write is a failed save.
    const bool written = file.write(out) == out.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}
