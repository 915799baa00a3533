#ifndef PROCESSSIGNALS_H
#define PROCESSSIGNALS_H

// Whether a child process has its signal handlers in place yet, as Linux
// shows them, for tests that end the real program by a signal.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace processsignals {

// True once the process catches sig, i.e. its handler for it is in place.
inline bool catchesSignal(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (sig - 1)));
        }
    }
    return false;
}

} // namespace processsignals

#endif // PROCESSSIGNALS_H
