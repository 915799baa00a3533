// One thread's message queue on its own: order, broadcast shares, stale
// registrations and a closed queue, with a directory of plain objects.
#include "Events.h"
#include "Mailbox.h"

#include <QHash>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A message that says who it is for and tells when it was deleted.
class TagEvent : public QEvent
{
public:
    TagEvent(const QString& tag_, bool* deleted_ = nullptr)
        : QEvent(type())
        , tag(tag_)
        , deleted(deleted_)
    {
    }
    ~TagEvent() override
    {
        if (deleted)
            *deleted = true;
    }
    static QEvent::Type type()
    {
        static const QEvent::Type t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    QString tag;
    bool* deleted;
};

// Writes what it is handed to one log shared by all.
class Recorder : public QObject
{
public:
    Recorder(int id, QStringList* log)
        : id_(id)
        , log_(log)
    {
    }
    bool event(QEvent* e) override
    {
        if (e->type() == TagEvent::type()) {
            log_->append(QString::number(id_) + QLatin1Char(':') + static_cast<TagEvent*>(e)->tag);
            return true;
        }
        if (e->type() == EventNotify::type()) {
            const auto* n = static_cast<EventNotify*>(e);
            log_->append(QStringLiteral("%1:notify %2/%3").arg(id_).arg(n->note).arg(n->param));
            if (n->sampled) {
                seenFps = n->sampled->dev_fps;
                seenRunTime = n->sampled->run_time;
            }
            if (onNotify)
                onNotify();
            return true;
        }
        return QObject::event(e);
    }
    std::function<void()> onNotify;
    int seenFps = -1;
    int seenRunTime = -1;

private:
    int id_;
    QStringList* log_;
};

// Objects by id, each registration with a serial; no lock to speak of.
class Directory : public Mailbox::Directory
{
public:
    bool lockShared() override
    {
        ++locks;
        return true;
    }
    void unlockShared() override { --locks; }
    QObject* addressee(int id, bool app, quint64 serial, const QThread* thread) const override
    {
        const auto at = objects.constFind(id);
        Q_UNUSED(app)
        if (at == objects.cend() || at->serial != serial || at->obj->thread() != thread)
            return nullptr;
        return at->obj;
    }
    struct Registered
    {
        QObject* obj;
        quint64 serial;
    };
    QHash<int, Registered> objects;
    int locks = 0;
};

std::shared_ptr<Mailbox::Sampled> sampled(int fps, int runTime)
{
    auto s = std::make_shared<Mailbox::Sampled>();
    s->rec.dev_fps = fps;
    s->rec.run_time = runTime;
    return s;
}

} // namespace

class TstMailbox : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        log.clear();
        one.reset(new Recorder(1, &log));
        two.reset(new Recorder(2, &log));
        dir.objects = {{1, {one.get(), 10}}, {2, {two.get(), 20}}};
        box.reset(new Mailbox(QThread::currentThread(), &dir));
    }
    void cleanup()
    {
        box.reset();
        QCOMPARE(dir.locks, 0);
    }

    void orderOfPostingByPriority()
    {
        const int p = EventNotify::priority();
        box->put(1, true, 10, new TagEvent("a"), p);
        box->put(2, false, 20, new TagEvent("b"), p);
        box->put(1, true, 10, new TagEvent("urgent"), p + 5);
        box->putBroadcast(VX_NOTE_SECOND, 3, sampled(60, 1), {{1, 10}, {2, 20}}, p);
        box->put(2, false, 20, new TagEvent("c"), p);
        box->put(1, true, 10, new TagEvent("late"), p - 5);
        QCOMPARE(box->waiting(), 7);
        QTRY_COMPARE(box->waiting(), 0);
        const QStringList expected{"1:urgent", "1:a", "2:b", "1:notify 1/3", "2:notify 1/3", "2:c", "1:late"};
        QTRY_COMPARE(log, expected);
    }

    // Only the GUI-side half's messages are taken out of turn, in their order.
    void deliverToTakesOneHalfsMessages()
    {
        box->put(2, false, 20, new TagEvent("x"), 0);
        box->put(1, true, 10, new TagEvent("a"), 0);
        box->putBroadcast(VX_NOTE_SECOND, 0, sampled(1, 1), {{2, 20}}, 0);
        box->put(1, true, 10, new TagEvent("b"), 0);
        box->deliverTo(1);
        QCOMPARE(log, (QStringList{"1:a", "1:b"}));
        QCOMPARE(box->waiting(), 2);
        QTRY_COMPARE(log, (QStringList{"1:a", "1:b", "2:x", "2:notify 1/0"}));
    }

    // A broadcast that waits untouched takes the next one into it: one share
    // an object, the later bits and parameter joined, each part of the state
    // the latest read of it.
    void waitingBroadcastIsFolded()
    {
        box->putBroadcast(VX_NOTE_SECOND, 1, sampled(60, 7), {{1, 10}, {2, 20}}, 0);
        box->putBroadcast(VX_NOTE_MEM, 2, sampled(99, 99), {{1, 10}, {2, 20}}, 0);
        QCOMPARE(box->waiting(), 2);
        const QString notify = QStringLiteral("notify %1/2").arg(VX_NOTE_SECOND | VX_NOTE_MEM);
        QTRY_COMPARE(log, (QStringList{"1:" + notify, "2:" + notify}));
        QCOMPARE(one->seenFps, 60);
        QCOMPARE(one->seenRunTime, 7);
        // An object registered between the two is told by the folded one.
        log.clear();
        box->putBroadcast(VX_NOTE_SECOND, 5, sampled(60, 7), {{2, 20}}, 0);
        box->putBroadcast(VX_NOTE_SECOND, 6, sampled(60, 8), {{1, 10}, {2, 20}}, 0);
        QCOMPARE(box->waiting(), 2);
        QTRY_COMPARE(log, (QStringList{"1:notify 1/6", "2:notify 1/6"}));
        // Once one of its shares is out, a broadcast takes no later one in.
        log.clear();
        bool posted = false;
        one->onNotify = [&] {
            if (!posted)
                box->putBroadcast(VX_NOTE_SECOND, 4, sampled(31, 9), {{1, 10}, {2, 20}}, 0);
            posted = true;
        };
        box->putBroadcast(VX_NOTE_SECOND, 3, sampled(30, 8), {{1, 10}, {2, 20}}, 0);
        QTRY_COMPARE(log, (QStringList{"1:notify 1/3", "2:notify 1/3", "1:notify 1/4", "2:notify 1/4"}));
        QCOMPARE(two->seenFps, 31);
    }

    // What was posted to a registration that has gone reaches nobody, its
    // successor under the id included, and is deleted.
    void staleRegistrationGetsNothing()
    {
        bool deleted = false;
        box->put(1, true, 10, new TagEvent("old", &deleted), 0);
        box->putBroadcast(VX_NOTE_SECOND, 0, sampled(1, 1), {{2, 19}, {2, 20}}, 0);
        dir.objects[1].serial = 11;
        QTRY_COMPARE(box->waiting(), 0);
        QVERIFY(deleted);
        QTRY_COMPARE(log, QStringList{"2:notify 1/0"});
    }

    void closedQueueDropsWhatWaitsAndComes()
    {
        bool waited = false;
        bool came = false;
        box->put(1, true, 10, new TagEvent("waited", &waited), 0);
        box->putBroadcast(VX_NOTE_SECOND, 0, sampled(1, 1), {{2, 20}}, 0);
        box->close();
        QVERIFY(waited);
        box->put(1, true, 10, new TagEvent("came", &came), 0);
        box->putBroadcast(VX_NOTE_SECOND, 0, sampled(1, 1), {{2, 20}}, 0);
        QVERIFY(came);
        QCOMPARE(box->waiting(), 0);
        QCoreApplication::processEvents();
        QVERIFY(log.isEmpty());
    }

private:
    QStringList log;
    std::unique_ptr<Recorder> one;
    std::unique_ptr<Recorder> two;
    Directory dir;
    std::unique_ptr<Mailbox> box;
};

QTEST_GUILESS_MAIN(TstMailbox)
#include "tst_mailbox.moc"
