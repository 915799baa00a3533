#include "ErrorTextCut.h"

namespace {

const QChar ellipsis(0x2026);

} // namespace

ErrorTextCut::ErrorTextCut(const QString& text, const QFontMetrics& metrics)
    : metrics_(metrics)
    , text_(text)
{
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool name = isName(word);
        if (!runs_.isEmpty() && runs_.last().name == name && !name)
            runs_.last().text += QLatin1Char(' ') + word;
        else
            runs_.append({word, name});
    }
}

bool ErrorTextCut::isName(const QString& word)
{
    int capitals = 0;
    for (const QChar c : word) {
        if (c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('/'))
            return true;
        capitals += c.isUpper() ? 1 : 0;
    }
    // "ARM", "MIPS", "PowerPC", "ELF": one capital only opens a sentence.
    return capitals > 1;
}

QString ErrorTextCut::cut(int room) const
{
    const QString words = shortenedWords(room);
    if (!words.isEmpty())
        return words;
    const QString names = namesOnly(room);
    if (!names.isEmpty())
        return names;
    return metrics_.elidedText(text_, Qt::ElideMiddle, room);
}

// The names whole and the runs of plain words between them cut in their
// middle, the first and the last at their end (they read on from their
// start); empty when that does not fit.
QString ErrorTextCut::shortenedWords(int room) const
{
    int names = 0;
    int words = 0;
    int wordRuns = 0;
    for (const Run& run : runs_) {
        (run.name ? names : words) += metrics_.horizontalAdvance(run.text);
        wordRuns += run.name ? 0 : 1;
    }
    if (names == 0 || words == 0)
        return QString();
    const int spaces = metrics_.horizontalAdvance(QLatin1Char(' ')) * (runs_.size() - 1);
    const int left = room - names - spaces;
    if (left < wordRuns * metrics_.horizontalAdvance(ellipsis))
        return QString();
    QStringList parts;
    for (int i = 0; i < runs_.size(); ++i) {
        const Run& run = runs_.at(i);
        if (run.name) {
            parts << run.text;
            continue;
        }
        const int share = int(qint64(left) * metrics_.horizontalAdvance(run.text) / words);
        const bool outer = i == 0 || i == runs_.size() - 1;
        QString shown = metrics_.elidedText(run.text, outer ? Qt::ElideRight : Qt::ElideMiddle, share);
        parts << (shown.isEmpty() ? QString(ellipsis) : shown);
    }
    const QString shown = parts.join(QLatin1Char(' '));
    return metrics_.horizontalAdvance(shown) <= room ? shown : QString();
}

// Only the names, the later ones first; empty without any.
QString ErrorTextCut::namesOnly(int room) const
{
    QStringList names;
    for (const Run& run : runs_) {
        if (run.name)
            names << run.text;
    }
    if (names.isEmpty())
        return QString();
    // Whole names while they fit; the first one left cut at its start.
    while (names.size() > 1) {
        const QString shown = QString(ellipsis) + QLatin1Char(' ') + names.join(QLatin1Char(' '));
        if (metrics_.horizontalAdvance(shown) <= room)
            return shown;
        names.removeFirst();
    }
    return metrics_.elidedText(QStringLiteral("\u2026 ") + names.first(), Qt::ElideLeft, room);
}
