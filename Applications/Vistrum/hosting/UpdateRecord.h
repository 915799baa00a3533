#ifndef UPDATERECORD_H
#define UPDATERECORD_H

#include <QByteArray>
#include <QString>

// What the record beside a replaced plug-in file says of its update:
// short lines of key=value, written by this program only.
class UpdateRecord
{
public:
    enum class Stage {
        // The new file is about to start, or is starting, in this process.
        Starting,
        // The old image stayed mapped (or the plug-in is stopped): the new
        // file is first tried by a later start, which judges it.
        Deferred,
        // The new file runs in this process, not long enough yet: a crash
        // charged to it meanwhile rolls it back at the next start.
        Probation,
    };

    // A record is a few short lines; anything longer is not one.
    static constexpr int sizeLimit = 4096;

    int revision = 0; // the new file's
    int restores = 0; // the revision of the file that was replaced
    QByteArray digest; // SHA-1 of the new file
    Stage stage = Stage::Starting;
    // Why its start failed, once known: the rollback is under way.
    QString failure;

    QByteArray text() const;
    // False for anything this program did not write.
    static bool parse(const QByteArray& text, UpdateRecord* record);
};

#endif // UPDATERECORD_H
