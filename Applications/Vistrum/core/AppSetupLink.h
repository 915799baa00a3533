#ifndef APPSETUPLINK_H
#define APPSETUPLINK_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class AppSetupItem;

// Relay of one link path: publishers and subscribers of the path connect to
// it and never to each other. One per distinct path, all children of one
// parentless object; made on first use and kept until the program ends.
// A path that only has publishers needs no relay (nobody could hear what
// they offer): its publishers wait unwired until a subscriber or anyone
// else asks for the path's relay, and are connected then, in the order
// they came. GUI thread only; every connection is a direct one.
class AppSetupLink : public QObject
{
    Q_OBJECT

public:
    // Null for an empty path; otherwise the link of that path, made when new.
    static AppSetupLink* link(const QString& path);

    // Wiring of an item as publisher or subscriber of a path (empty: nothing).
    static void attachPublisher(AppSetupItem* item, const QString& path);
    static void detachPublisher(AppSetupItem* item, const QString& path);
    static void attachSubscriber(AppSetupItem* item, const QString& path);
    static void detachSubscriber(AppSetupItem* item, const QString& path);

    // While a layout loads, values are not passed on item by item (every
    // publisher on a path would reach every subscriber once per item read):
    // the paths that would have carried one are noted and each carries its
    // values once when the last suspension ends, in the order the paths
    // were last used. Suspensions nest.
    static void suspendPublishing();
    static void resumePublishing();
    static bool publishingSuspended();
    // A path that an item offered a value on or asked a value from.
    static void notePending(const QString& path);
    // An item's offer while suspended: noted against its path only once
    // the path has a relay (until then nobody would take the value).
    static void notePublished(AppSetupItem* item);

    // Prefix rule of the source offer: a '*' at the first difference matches,
    // agreement up to a ';' or over the shorter length matches.
    static bool mimeCompatible(const QString& a, const QString& b);

signals:
    void requestPublishing();
    void publishing(const AppSetupItem* asi);

public slots:
    void requestPublish();
    void publish(const AppSetupItem* asi);

private:
    AppSetupLink(const QString& path, QObject* parent);
    // Every publisher's value as a request of each subscriber would bring
    // it, but from the last publisher of each type only: the others' values
    // would be replaced at every subscriber anyway.
    void publishOnce();
    void wirePublisher(AppSetupItem* item);
    // The waiting publishers not yet filed under their paths go there.
    static void fileWaiting();
    static void strikeWaiting(AppSetupItem* item);

    // The path's publishers, in the order they were connected.
    QVector<QPointer<AppSetupItem>> publishers_;
};

#endif // APPSETUPLINK_H
