#ifndef SYSTEMFILES_H
#define SYSTEMFILES_H

#include <QByteArray>
#include <QString>

#include <functional>

// Where the samplers read the kernel's counters (/proc and /sys below a root,
// "/" by default) and the clock that stamps their samples. Tests point both
// at fixtures.
class SystemFiles
{
public:
    // Milliseconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;

    explicit SystemFiles(const QString& root = QString(), Clock clock = Clock());

    // The absolute path of a file given relative to "/" ("/proc/stat").
    QString path(const QString& absolute) const;
    // Reads a whole file into buffer (kept between calls, so that steady-state
    // reads do not allocate). False when it cannot be read.
    bool read(const QString& absolute, QByteArray& buffer) const;
    // A file holding one number, decimal or 0x-prefixed hex (sysfs attributes).
    bool readNumber(const QString& absolute, qint64* value) const;
    qint64 now() const;
    QString root() const { return root_; }

private:
    QString root_;
    Clock clock_;
};

#endif // SYSTEMFILES_H
