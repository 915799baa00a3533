#ifndef LOGPANETEXT_H
#define LOGPANETEXT_H

#include <QDateTime>
#include <QSet>
#include <QString>

#include "VX_LoggerEvent.h"

// The log pane's HTML: one line as the pane shows it (time, coloured type
// tag, text), and a batch of the logger's lines as one piece. A line ending
// in "FIXME!" is shown once only; only the program's own HTML is markup,
// any other text is escaped.
class LogPaneText
{
public:
    // The pane's HTML of one line; false when the line is not shown (a
    // FIXME line seen before). With seen false the FIXME bookkeeping is left
    // to the caller (firstShowing), and every line is composed.
    bool compose(const QDateTime& time, int msgtype, const QString& text, bool markup, QString* html,
                 bool seen = true);
    // False for a FIXME line shown before; notes a new one as seen.
    bool firstShowing(const QString& text);
    // The lines the pane shows of a batch, one block each, as lines
    // appended alone make them. Which are shown is known before any is
    // composed: only the last limit of them (0: no limit).
    QString composeBatch(const VX_LoggerEvent::Lines& lines, int limit);
    // Keeps the newest limit lines of pending once it holds twice as many;
    // those dropped still count as seen for the FIXME lines.
    void trim(VX_LoggerEvent::Lines& pending, int limit);

private:
    QSet<QString> fixmeSeen_;
    QString fixedFontSpan_;
    QDateTime stampTime_;
    QString stampText_;
};

#endif // LOGPANETEXT_H
