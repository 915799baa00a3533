#include "SystemFigureText.h"

QString SystemFigureText::megabytes(quint64 bytes)
{
    return QStringLiteral("%1 MB").arg(bytes / 1048576);
}

QString SystemFigureText::percent(int hundredths)
{
    return QStringLiteral("%1.%2%").arg(percentWhole(hundredths), percentFraction(hundredths));
}

QString SystemFigureText::percentWhole(int hundredths)
{
    return (hundredths < 0 ? QStringLiteral("-") : QString()) + QString::number(qAbs(qint64(hundredths)) / 100);
}

QString SystemFigureText::percentFraction(int hundredths)
{
    return QStringLiteral("%1").arg(qAbs(qint64(hundredths)) % 100, 2, 10, QLatin1Char('0'));
}

QString SystemFigureText::megabits(int bytesPerSecond)
{
    const qint64 tenths = qint64(bytesPerSecond) * 80 / 1048576;
    return QStringLiteral("%1.%2 Mbit/s").arg(tenths / 10).arg(qAbs(tenths % 10));
}

int SystemFigureText::maxRate(int kbits)
{
    return qMax(1024, (kbits / 8) * 1024);
}
