/*
 * Keeps a process-wide table from event type numbers to readable names, filled at registration and
 * read by typeName, which both log helpers use. One mutex guards it, since messages may register
 * and be logged on different threads.
 */
#include "EventBase.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QObject>

namespace {

struct TypeNames
{
    QMutex lock;
    QHash<int, QString> names;
};

// Lives to the end of the process; first uses may come from any thread.
TypeNames& typeNames()
{
    static TypeNames* t = new TypeNames;
    return *t;
}

} // namespace

EventBase::EventBase(QEvent::Type type)
    : QEvent(type)
{
}

EventBase::~EventBase() = default;

int EventBase::registerEventType(const char* file, int hint)
{
    const int type = QEvent::registerEventType(hint);
    // "EventFoo.h" is stored as "EventFoo".
    const QString name = QFileInfo(QString::fromUtf8(file)).completeBaseName();
    TypeNames& t = typeNames();
    QMutexLocker locker(&t.lock);
    // When Qt has no number left, type is -1; typeName's range check then gives an empty name.
    t.names.insert(type, name);
    return type;
}

QString EventBase::typeName(int type)
{
    if (type < QEvent::User || type > QEvent::MaxUser)
        return QString();
    TypeNames& t = typeNames();
    QMutexLocker locker(&t.lock);
    const auto it = t.names.constFind(type);
    if (it != t.names.constEnd())
        return it.value();
    // An unregistered QEvent::User + 5 reads "1005".
    return QString::number(type);
}

void EventBase::warnUnhandled(const char* text, const QEvent* event, const QObject* receiver)
{
    if (receiver)
        qWarning() << text << typeName(event->type()) << "for" << receiver->objectName();
    else
        qWarning() << text << typeName(event->type());
}

void EventBase::debugDeadEvent(const char* text, const QEvent* event, const QObject* receiver)
{
    // A null receiver still prints "for", followed by an empty quoted name.
    qDebug() << text << typeName(event->type()) << "for" << (receiver ? receiver->objectName() : QString());
}
