#ifndef EVENTBASE_H
#define EVENTBASE_H

#include <QEvent>
#include <QString>

class QObject;

// Base of every message between the two halves of an object pair.
// Each message class registers its type at first use and is named by its header.
class EventBase : public QEvent
{
public:
    explicit EventBase(QEvent::Type type);
    ~EventBase() override;

    // A new user event type (hint is always -1); records the base name of file
    // (no folder, no extension) as the type's readable name.
    static int registerEventType(const char* file, int hint = -1);

    // Empty for Qt's system types, the registered name, else the number.
    static QString typeName(int type);

    // The handler conventions: "<text> "<type>" for "<object>"" as a warning
    // (object may be null: the name is left out), and the same as a dead event at debug level.
    static void warnUnhandled(const char* text, const QEvent* event, const QObject* receiver = nullptr);
    static void debugDeadEvent(const char* text, const QEvent* event, const QObject* receiver);
};

// Defines type() of a message class out of line, for one without a priority
// of its own (see VX_MESSAGE); the readable name is the class's header name.
#define VX_EVENT_TYPE(Class)                                                               \
    QEvent::Type Class::type()                                                             \
    {                                                                                      \
        static const QEvent::Type t = QEvent::Type(EventBase::registerEventType(#Class ".h", -1)); \
        return t;                                                                          \
    }

// The members every message class has, first in its body: type(), a type
// number taken at the class's first use and named after the class, and
// the priority it is posted at.
//     class EventFoo : public EventBase
//     {
//         VX_MESSAGE(EventFoo, 0)
//     public:
//         ...
#define VX_MESSAGE(Class, Priority)                                                          \
public:                                                                                      \
    static QEvent::Type type()                                                               \
    {                                                                                        \
        static const QEvent::Type t = QEvent::Type(EventBase::registerEventType(#Class ".h", -1)); \
        return t;                                                                            \
    }                                                                                        \
    static constexpr int priority() { return Priority; }

#endif // EVENTBASE_H
