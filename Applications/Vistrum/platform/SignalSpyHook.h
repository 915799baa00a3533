#ifndef SIGNALSPYHOOK_H
#define SIGNALSPYHOOK_H

#include <QAtomicPointer>
#include <QtGlobal>

class QObject;

// Qt's signal-spy hook: exported by QtCore, its record private to Qt (the
// layout Qt 5 keeps).
struct QSignalSpyCallbackSet
{
    typedef void (*BeginCallback)(QObject* caller, int signal_or_method_index, void** argv);
    typedef void (*EndCallback)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);
// The hook's one slot.
extern Q_CORE_EXPORT QBasicAtomicPointer<QSignalSpyCallbackSet> qt_signal_spy_callback_set;

#endif // SIGNALSPYHOOK_H
