#ifndef LOGHTML_H
#define LOGHTML_H

#include <QString>

// Log lines that the program composes as HTML for the log pane. Every other
// text reaches the pane escaped, so that a plug-in's message, a file name or a
// server's answer shows as what it is and never as markup.
class LogHtml
{
public:
    // Marks html as a fragment of the program's own and returns it unchanged:
    // qDebug().noquote() << LogHtml::fragment(...). Any outside text put into
    // it must be escaped by the caller (QString::toHtmlEscaped). Safe on any
    // thread.
    static QString fragment(const QString& html);
    // Logs html as a debug line marked as the program's own, the same line
    // qDebug().noquote() << fragment(html) logs, without a debug stream and,
    // when the logger takes the line at once, without a mark to look up.
    static void debug(const QString& html);
    // text.toHtmlEscaped(), without a copy of a text that needs no escaping.
    static QString escaped(const QString& text);
    // Whether text was marked (each mark is used up by one line).
    static bool take(const QString& text);
    // A marked line without its markup, for the log file and the terminal;
    // any other line as it is. Leaves the mark for the pane.
    static QString plainText(const QString& text);
    // What the logger does with every line: takes the line's mark, if it has
    // one, and gives its plain text; *markup tells the pane (through the
    // logger's event) to show the line as markup.
    static QString takePlainText(const QString& text, bool* markup);
};

#endif // LOGHTML_H
