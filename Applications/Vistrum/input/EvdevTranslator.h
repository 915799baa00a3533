#ifndef EVDEVTRANSLATOR_H
#define EVDEVTRANSLATOR_H

#include <QByteArray>
#include <QSet>
#include <QVector>

#include <functional>

#include <linux/input.h>

#include "RawInputRecord.h"

// Turns the event stream of one evdev node into records: a key record for
// each key of a frame (autorepeat counts as a make), one mouse record per
// frame up to SYN_REPORT. After SYN_DROPPED the rest of the frame is dropped
// and the held keys are brought up to date from keyState when it can tell.
class EvdevTranslator
{
public:
    EvdevTranslator(bool mouse, bool hiResWheel);

    void feed(const input_event* events, int count, QVector<RawInputRecord>* out);

    // Fills the node's key bitmap (EVIOCGKEY); false when it cannot be read.
    std::function<bool(QByteArray* bits)> keyState;

private:
    void endFrame(QVector<RawInputRecord>* out);
    void resync(QVector<RawInputRecord>* out);
    void keyRecord(int code, bool down, QVector<RawInputRecord>* out);

    struct KeyChange
    {
        int code;
        int value;
    };

    bool mouse;
    bool hiRes;
    bool dropping = false;
    QVector<KeyChange> keys;
    // Sums of one frame; wide, as a device may send anything.
    qint64 dx = 0;
    qint64 dy = 0;
    qint64 wheel = 0;
    qint64 wheelHiRes = 0;
    bool wheelSeen = false;
    bool wheelHiResSeen = false;
    QSet<int> held;
};

#endif // EVDEVTRANSLATOR_H
