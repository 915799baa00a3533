#ifndef LOGHTML_H
#define LOGHTML_H

#include <QString>

// Log lines that the program composes as HTML for the log pane. They go to
// the logger's markup category, which is what makes the pane show them as
// markup; every other text reaches the pane escaped, so that a plug-in's
// message, a file name or a server's answer shows as what it is.
class LogHtml
{
public:
    // Logs html as a debug line of the markup category. Any outside text put
    // into it must be escaped by the caller (escaped() below). Safe on any thread.
    static void debug(const QString& html);
    // text.toHtmlEscaped(), without a copy of a text that needs no escaping.
    static QString escaped(const QString& text);
};

#endif // LOGHTML_H
