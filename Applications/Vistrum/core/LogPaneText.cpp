#include "LogPaneText.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

bool LogPaneText::compose(const QDateTime& time, int msgtype, const QString& text, bool markup, QString* html,
                          bool seen)
{
    QLatin1String tag("DBG");
    QLatin1String colour("green");
    switch (msgtype) {
    case QtWarningMsg:
        tag = QLatin1String("WRN");
        colour = QLatin1String("orange");
        break;
    case QtCriticalMsg:
        tag = QLatin1String("ERR");
        colour = QLatin1String("red");
        break;
    case QtFatalMsg:
        tag = QLatin1String("FAT");
        colour = QLatin1String("red");
        break;
    default:
        break;
    }

    if (seen && !firstShowing(text))
        return false;
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    QString line = end == text.size() ? text : text.left(end);
    // The suffix replaces the severity tag, so even a critical line ending this way shows as a
    // blue FIX. The 6 is the length of the suffix.
    if (line.endsWith(QLatin1String("FIXME!"))) {
        line.chop(6);
        tag = QLatin1String("FIX");
        colour = QLatin1String("blue");
    }

    // The HTML reader asks the platform for its fixed-pitch font at every
    // <tt>, which costs more than the rest of the line; a span naming that
    // font's family, looked up once, formats the text the same.
    if (fixedFontSpan_.isNull()) {
        const QString family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        // Null means not looked up yet; empty but not null means looked up and unusable, which
        // selects the <tt> form below. A family name holding quotes or markup characters would
        // break out of the style attribute.
        fixedFontSpan_ = family.isEmpty() || family.contains(QRegularExpression(QStringLiteral("[\"'<>&;\\\\]")))
                             ? QString(QLatin1String(""))
                             : QStringLiteral("<span style=\"font-family:'%1'; ").arg(family);
    }
    const bool spans = !fixedFontSpan_.isEmpty();
    const QString body = markup ? line : line.toHtmlEscaped();
    QString out;
    out.reserve(body.size() + 120);
    // Consecutive lines with an equal time reuse the formatted stamp. The &nbsp; is quoted in the
    // format because its letters would otherwise be read as date fields.
    if (time != stampTime_ || stampText_.isNull()) {
        stampTime_ = time;
        stampText_ = time.toString(QStringLiteral("yyyy-MM-dd'&nbsp;'hh:mm:ss"));
    }
    out += stampText_;
    if (spans) {
        out += QLatin1String("&nbsp;&nbsp;") + fixedFontSpan_ + QLatin1String("color:") + colour + QLatin1String("\">")
               + tag + QLatin1String("</span>&nbsp;&nbsp;");
    } else {
        out += QLatin1String("&nbsp;&nbsp;<tt style='color:") + colour + QLatin1String("'>") + tag
               + QLatin1String("</tt>&nbsp;&nbsp;");
    }
    // Swapped only if every <tt is a bare <tt>. With one <tt> and one <tt style=...> the counts
    // are 1 and 2, and the body stays as it is: its closing tags would no longer match.
    if (markup && spans && body.contains(QLatin1String("<tt"))
        && body.count(QLatin1String("<tt")) == body.count(QLatin1String("<tt>"))) {
        const QString open = fixedFontSpan_.left(fixedFontSpan_.size() - 1) + QLatin1String("\">");
        QString swapped = body;
        swapped.replace(QLatin1String("<tt>"), open);
        swapped.replace(QLatin1String("</tt>"), QLatin1String("</span>"));
        out += swapped;
    } else {
        out += body;
    }
    *html = out;
    return true;
}

bool LogPaneText::firstShowing(const QString& text)
{
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    const QStringRef line = text.leftRef(end);
    if (!line.endsWith(QLatin1String("FIXME!")))
        return true;
    // The key leaves out type and time, so the same text at another severity is still a repeat.
    const QString key = line.left(line.size() - 6).toString();
    if (fixmeSeen_.contains(key))
        return false;
    fixmeSeen_.insert(key);
    return true;
}

QString LogPaneText::composeBatch(const VX_LoggerEvent::Lines& lines, int limit)
{
    // Positions of accepted lines, oldest first. With 5 accepted and a limit of 2, composing
    // starts at index 3; the three skipped remain recorded.
    QVector<int> shownAt;
    shownAt.reserve(int(lines.size()));
    for (int i = 0; i < int(lines.size()); ++i) {
        if (firstShowing(lines.at(i).msgtext))
            shownAt.append(i);
    }
    // Lines that the pane's block limit would drop at once are not laid out.
    const int from = limit > 0 && shownAt.size() > limit ? shownAt.size() - limit : 0;
    QStringList shown;
    shown.reserve(shownAt.size() - from);
    // One date-time per second of lines.
    qint64 at = -1;
    QDateTime time;
    for (int k = from; k < shownAt.size(); ++k) {
        const VX_LoggerEvent::Line& l = lines.at(shownAt.at(k));
        if (l.msgtime != at) {
            at = l.msgtime;
            time = QDateTime::fromSecsSinceEpoch(at);
        }
        QString html;
        if (compose(time, l.msgtype, l.msgtext, l.markup, &html, false))
            shown.append(html);
    }
    QString joined;
    int size = 0;
    // 11 is the length of <div> plus </div>, 5 and 6.
    for (const QString& html : shown)
        size += html.size() + 11;
    joined.reserve(size);
    for (const QString& html : shown)
        joined += QLatin1String("<div>") + html + QLatin1String("</div>");
    return joined;
}

void LogPaneText::trim(VX_LoggerEvent::Lines& pending, int limit)
{
    // With a limit of 100, 200 lines stay untouched and 201 are cut to 100, so the front is not
    // erased at every new line.
    if (limit <= 0 || int(pending.size()) <= 2 * limit)
        return;
    const int drop = int(pending.size()) - limit;
    for (int i = 0; i < drop; ++i)
        firstShowing(pending.at(i).msgtext);
    pending.erase(pending.begin(), pending.begin() + drop);
}
