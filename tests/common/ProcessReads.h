#ifndef PROCESSREADS_H
#define PROCESSREADS_H

// What this process has read and the most memory it held, as Linux counts
// them, for tests that a large file is read once and never held whole.
#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace processreads {

// Bytes read through read() and its kin, from any file, so far.
inline qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^rchar: (\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(io.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Resident memory now ("VmRSS") or at most since the last resetPeak() ("VmHWM"), in bytes.
inline qint64 memory(const char* field = "VmRSS")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QLatin1String(field) + QStringLiteral(":\\s+(\\d+) kB"))
            .match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

inline qint64 peakMemory()
{
    return memory("VmHWM");
}

inline bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A file of size bytes, a hole but for head at its start and tail at its end.
inline bool writeSparse(const QString& path, qint64 size, const QByteArray& head, const QByteArray& tail)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(head) == head.size()
           && f.resize(size - tail.size()) && f.seek(size - tail.size()) && f.write(tail) == tail.size();
}

} // namespace processreads

#endif // PROCESSREADS_H
