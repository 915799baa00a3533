#ifndef BAREINBOX_H
#define BAREINBOX_H

// The floors' way of passing messages between two threads as a bare program
// batches them: a locked queue on the receiving thread, one Qt event posted
// to wake it when the queue was empty, and the handler taking everything
// queued by then in one go. The program wakes a thread once per burst as
// well; a floor posting one Qt event per message would measure Qt's queue,
// not the work.
#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QObject>

#include <utility>
#include <vector>

template <typename Message>
class BareInbox : public QObject
{
public:
    // From any thread.
    void put(Message m)
    {
        bool wake = false;
        {
            QMutexLocker lock(&mutex_);
            queue_.push_back(std::move(m));
            wake = !posted_;
            posted_ = true;
        }
        if (wake)
            QCoreApplication::postEvent(this, new QEvent(wakeType()));
    }

protected:
    // On the inbox's thread, for each message in the order put.
    virtual void take(Message& m) = 0;

    bool event(QEvent* e) override
    {
        if (e->type() != wakeType())
            return QObject::event(e);
        {
            QMutexLocker lock(&mutex_);
            taken_.swap(queue_);
            posted_ = false;
        }
        for (Message& m : taken_)
            take(m);
        taken_.clear();
        return true;
    }

private:
    static QEvent::Type wakeType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    QMutex mutex_;
    std::vector<Message> queue_;
    // The last batch's storage, kept for the next.
    std::vector<Message> taken_;
    bool posted_ = false;
};

// Receivers by index under one lock: a sender looks its receiver up before
// each message, so that either side may go at any time.
template <typename T>
class BareTable
{
public:
    void set(int index, T* receiver)
    {
        QMutexLocker lock(&mutex_);
        if (size_t(index) >= table_.size())
            table_.resize(size_t(index) + 1, nullptr);
        table_[size_t(index)] = receiver;
    }
    // Calls put(receiver) under the lock; false when none is there.
    template <typename Put>
    bool post(int index, Put put)
    {
        QMutexLocker lock(&mutex_);
        T* receiver = size_t(index) < table_.size() ? table_[size_t(index)] : nullptr;
        if (receiver)
            put(receiver);
        return receiver != nullptr;
    }
    // Calls put(receiver) for each under the lock.
    template <typename Put>
    void postAll(Put put)
    {
        QMutexLocker lock(&mutex_);
        for (T* receiver : table_) {
            if (receiver)
                put(receiver);
        }
    }

private:
    QMutex mutex_;
    std::vector<T*> table_;
};

#endif // BAREINBOX_H
