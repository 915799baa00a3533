#include "LogHtml.h"

#include "VX_Logger.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>

#include <atomic>

namespace {

// Marks of lines that never reach the pane (no form yet) must not pile up.
const int MaxMarks = 1024;

QMutex g_lock;
QHash<QString, int> g_marks;
QQueue<QString> g_order;
// g_order's size, read without the lock: most lines find no mark to look up.
std::atomic<int> g_markCount{0};

// The line LogHtml::debug is logging on this thread, while it is logged.
struct OwnLine
{
    const QChar* text = nullptr;
    int size = 0;
    bool taken = false;
};
thread_local OwnLine* t_ownLine = nullptr;

void installPlainText()
{
    // The file and the terminal get such lines as plain text from now on.
    static const bool plainForTheFile = (VX_Logger::setPlainText(&LogHtml::takePlainText), true);
    Q_UNUSED(plainForTheFile)
}

void addMark(const QString& html)
{
    QMutexLocker l(&g_lock);
    if (g_order.size() >= MaxMarks) {
        const QString oldest = g_order.dequeue();
        auto it = g_marks.find(oldest);
        if (it != g_marks.end() && --it.value() <= 0)
            g_marks.erase(it);
    }
    ++g_marks[html];
    g_order.enqueue(html);
    g_markCount.store(g_order.size());
}

} // namespace

QString LogHtml::fragment(const QString& html)
{
    installPlainText();
    addMark(html);
    return html;
}

void LogHtml::debug(const QString& html)
{
    installPlainText();
    OwnLine own{html.constData(), html.size(), false};
    OwnLine* const outer = t_ownLine;
    t_ownLine = &own;
    // What the debug stream hands on for one unquoted text, in a release build.
    qt_message_output(QtDebugMsg, QMessageLogContext(nullptr, 0, nullptr, "default"), html);
    t_ownLine = outer;
    // No logger took it (another handler, or none yet): marked for whoever
    // shows the line later, as fragment() marks it.
    if (!own.taken)
        addMark(html);
}

QString LogHtml::escaped(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '<' || u == '>' || u == '&' || u == '"')
            return text.toHtmlEscaped();
    }
    return text;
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
    g_markCount.store(g_order.size());
    return true;
}

// What the reader of the file sees of a fragment: the tags left out, the
// five entities the escaping makes turned back (any other, such as
// "&nbsp;", stays as written). One pass each, the second in place.
QString withoutMarkup(const QString& text)
{
    static const struct {
        QLatin1String entity;
        QChar character;
    } entities[] = {{QLatin1String("&lt;"), QLatin1Char('<')},
                    {QLatin1String("&gt;"), QLatin1Char('>')},
                    {QLatin1String("&quot;"), QLatin1Char('"')},
                    {QLatin1String("&#39;"), QLatin1Char('\'')},
                    {QLatin1String("&amp;"), QLatin1Char('&')}};
    // Every marked line makes one: the last one's buffer serves again once
    // its caller has let it go (a copy still held is detached from).
    thread_local QString buffer;
    const QChar* p = text.constData();
    const int n = text.size();
    buffer.resize(n);
    QChar* out = buffer.data();
    int made = 0;
    bool entity = false;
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
        entity = entity || p[i] == QLatin1Char('&');
        out[made++] = p[i];
    }
    if (entity) {
        const int m = made;
        made = 0;
        for (int i = 0; i < m; ++i) {
            if (out[i] == QLatin1Char('&')) {
                bool found = false;
                for (const auto& e : entities) {
                    const int len = e.entity.size();
                    if (len <= m - i && QStringView(out + i, len) == e.entity) {
                        out[made++] = e.character;
                        i += len - 1;
                        found = true;
                        break;
                    }
                }
                if (found)
                    continue;
            }
            out[made++] = out[i];
        }
    }
    buffer.truncate(made);
    return buffer;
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
    bool marked = false;
    OwnLine* own = t_ownLine;
    if (own && !own->taken && own->text == text.constData() && own->size == text.size()) {
        own->taken = true;
        marked = true;
    } else if (g_markCount.load() > 0) {
        QMutexLocker l(&g_lock);
        marked = takeLocked(text);
    }
    if (markup)
        *markup = marked;
    return marked ? withoutMarkup(text) : text;
}
