#include "LogHtml.h"

#include "VX_Logger.h"

#include <QDebug>

void LogHtml::debug(const QString& html)
{
    qCDebug(VX_Logger::markup).noquote() << html;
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
