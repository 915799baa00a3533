#ifndef APPID_H
#define APPID_H

#include <QDebug>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVector>

class AppObject;
class LibObject;
class QEvent;
class QThread;

// Names one object pair: the GUI-side AppObject and its plug-in-side LibObject.
// 0 names no object. Ids come from one process-wide counter and are never reused.
// The registry maps an id to whichever halves exist; one lock guards it, always
// taken with a 10-second try-lock.
class AppId
{
public:
    AppId() = default;
    AppId(int id) : id_(id) {}

    operator int() const { return id_; }
    int toInt() const { return id_; }

    // The next id from the counter: for an AppObject, or for the id a run
    // hands a plug-in object (RunIds).
    static AppId allocate();

    bool isValid() const;

    void setAppObject(AppObject* obj) const;
    void setLibObject(LibObject* obj) const;
    // Compare and clear: the entry is cleared only while it still holds owner.
    void clearAppObject(const AppObject* owner) const;
    void clearLibObject(const LibObject* owner) const;
    // Keeps the entry's text form in step with a renamed object.
    void renameAppObject(const AppObject* owner, const QString& name) const;

    bool hasAppObject() const;
    bool hasLibObject() const;
    AppObject* appObject() const;
    // Returns the object with the registry lock held; release it with unlock().
    LibObject* lockLibObject() const;
    static void unlock();

    // Queued for the registered half at once, under the registry lock, on
    // the queue of its thread, or deleted: a pair's messages of one
    // priority arrive in the order posted, whatever thread posts them and
    // whatever loop runs in a handler. Handed out through the application's
    // notify, to the half still registered when its turn comes.
    void postAppEvent(QEvent* event, int priority = 0) const;
    void postLibEvent(QEvent* event, int priority = 0) const;
    // An EventNotify for every plug-in-side object, in the same queues.
    static void notifyAll(int note, int param);
    // On the GUI-side half's thread: hands it now what waits for it there.
    void sendPostedAppEvents() const;

    static int appObjectCount();
    static int libObjectCount();
    static QList<AppObject*> appObjects();
    static QList<LibObject*> libObjects();

    QString toString() const;
    static AppId fromString(const QString& text);

    // Test seam: the registry's try-lock limit in ms (10000 unless a test sets it).
    static void setLockTimeoutForTests(int msecs);
    // Test seam: the entries the GUI-side and the plug-in-side tables hold,
    // live or cleared and not yet compacted away.
    static int heldAppEntriesForTests();
    static int heldLibEntriesForTests();
    // Test seam: the messages and broadcast shares waiting in the queue of
    // the objects of thread; -1 when it has none.
    static int waitingOnForTests(const QThread* thread);

private:
    int id_ = 0;
};

Q_DECLARE_METATYPE(AppId)

QDebug operator<<(QDebug dbg, const AppId& id);

#endif // APPID_H
