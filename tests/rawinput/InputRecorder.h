/*
 * Turns the signals of an AppRawInput into lists a test can compare: each announcement adds one
 * entry to three parallel lists, so one index gives an input, its control and its device id until
 * take() empties them.
 */
#ifndef INPUTRECORDER_H
#define INPUTRECORDER_H

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QObject>
#include <QString>

#include "AppRawInput.h"

// One delivered input as the model announced it.
struct Input
{
    int item;
    int val;
    int flags;

    bool operator==(const Input& o) const { return item == o.item && val == o.val && flags == o.flags; }
};

inline QDebug operator<<(QDebug d, const Input& in)
{
    // Restores the stream's hex and nospace settings on return, so later output keeps its format.
    QDebugStateSaver saver(d);
    d.nospace() << "(" << Qt::hex << in.item << ", " << in.val << ", " << in.flags << ")";
    return d;
}

Q_DECLARE_METATYPE(Input)

// Records what the model's rawInput signal announces.
class InputRecorder : public QObject
{
    Q_OBJECT

public:
    explicit InputRecorder(AppRawInput* model)
    {
        connect(model, &AppRawInput::rawInput, this, &InputRecorder::record);
    }

    QList<Input> take()
    {
        // Only the inputs are returned; read controls and devids before this call, since it clears
        // them too.
        QList<Input> list = inputs;
        inputs.clear();
        controls.clear();
        devids.clear();
        return list;
    }

    QList<Input> inputs;
    QStringList controls;
    QList<QByteArray> devids;

public slots:
    void record(QByteArray devid, QString control, int item, int val, int flags)
    {
        inputs.append(Input{item, val, flags});
        controls.append(control);
        devids.append(devid);
    }
};

#endif // INPUTRECORDER_H
