#include "LogHtml.h"

#include "VX_Logger.h"

#include <QRegularExpression>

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
    static const bool plainForTheFile = (VX_Logger::setPlainText(&LogHtml::plainText), true);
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

bool LogHtml::take(const QString& text)
{
    QMutexLocker l(&g_lock);
    auto it = g_marks.find(text);
    if (it == g_marks.end())
        return false;
    if (--it.value() <= 0)
        g_marks.erase(it);
    g_order.removeOne(text);
    return true;
}

QString LogHtml::plainText(const QString& text)
{
    {
        QMutexLocker l(&g_lock);
        if (!g_marks.contains(text))
            return text;
    }
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString plain = text;
    plain.remove(tag);
    plain.replace(QLatin1String("&lt;"), QLatin1String("<"));
    plain.replace(QLatin1String("&gt;"), QLatin1String(">"));
    plain.replace(QLatin1String("&quot;"), QLatin1String("\""));
    plain.replace(QLatin1String("&#39;"), QLatin1String("'"));
    plain.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return plain;
}
