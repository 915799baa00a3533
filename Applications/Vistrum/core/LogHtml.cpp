#include "LogHtml.h"

#include "VX_Logger.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>

namespace {

// Marks of lines that never reach the pane (no form yet) must not pile up.
const int MaxMarks = 1024;

QMutex g_lock;
QHash<QString, int> g_marks;
QQueue<QString> g_order;

} // namespace

QString LogHtml::fragment(const QString& html)
{
    // The file and the terminal get such lines as plain text from now on.
    static const bool plainForTheFile = (VX_Logger::setPlainText(&LogHtml::takePlainText), true);
    Q_UNUSED(plainForTheFile)
    QMutexLocker l(&g_lock);
    if (g_order.size() >= MaxMarks) {
        const QString oldest = g_order.dequeue();
        auto it = g_marks.find(oldest);
        if (it != g_marks.end() && --it.value() <= 0)
            g_marks.erase(it);
    }
    ++g_marks[html];
    g_order.enqueue(html);
    return html;
}

namespace {

// Takes one mark of text; the caller holds g_lock. The newest mark of a text
// is the one a line just logged left, so the order is searched from its end.
bool takeLocked(const QString& text)
{
    auto it = g_marks.find(text);
    if (it == g_marks.end())
        return false;
    if (--it.value() <= 0)
        g_marks.erase(it);
    const int at = g_order.lastIndexOf(text);
    if (at >= 0)
        g_order.removeAt(at);
    return true;
}

// What the reader of the file sees of a fragment: the tags left out, the
// five entities the escaping makes turned back (any other, such as
// "&nbsp;", stays as written). One pass each.
QString withoutMarkup(const QString& text)
{
    QString bare;
    bare.reserve(text.size());
    const QChar* p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        if (p[i] == QLatin1Char('<')) {
            int end = i + 1;
            while (end < n && p[end] != QLatin1Char('>'))
                ++end;
            if (end < n) {
                i = end;
                continue;
            }
        }
        bare += p[i];
    }
    if (!bare.contains(QLatin1Char('&')))
        return bare;
    static const struct {
        QLatin1String entity;
        QChar character;
    } entities[] = {{QLatin1String("&lt;"), QLatin1Char('<')},
                    {QLatin1String("&gt;"), QLatin1Char('>')},
                    {QLatin1String("&quot;"), QLatin1Char('"')},
                    {QLatin1String("&#39;"), QLatin1Char('\'')},
                    {QLatin1String("&amp;"), QLatin1Char('&')}};
    QString plain;
    plain.reserve(bare.size());
    const int m = bare.size();
    for (int i = 0; i < m; ++i) {
        if (bare.at(i) == QLatin1Char('&')) {
            bool found = false;
            for (const auto& e : entities) {
                if (QStringRef(&bare, i, qMin(e.entity.size(), m - i)) == e.entity) {
                    plain += e.character;
                    i += e.entity.size() - 1;
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
        }
        plain += bare.at(i);
    }
    return plain;
}

} // namespace

bool LogHtml::take(const QString& text)
{
    QMutexLocker l(&g_lock);
    return takeLocked(text);
}

QString LogHtml::plainText(const QString& text)
{
    {
        QMutexLocker l(&g_lock);
        if (!g_marks.contains(text))
            return text;
    }
    return withoutMarkup(text);
}

QString LogHtml::takePlainText(const QString& text, bool* markup)
{
    bool marked;
    {
        QMutexLocker l(&g_lock);
        marked = takeLocked(text);
    }
    if (markup)
        *markup = marked;
    return marked ? withoutMarkup(text) : text;
}
