#ifndef APPSETUPLINK_H
#define APPSETUPLINK_H

#include <QObject>
#include <QString>

class AppSetupItem;

// Relay of one link path: publishers and subscribers of the path connect to
// it and never to each other. One per distinct path, all children of one
// parentless object; made on first use and kept until the program ends.
// GUI thread only; every connection is a direct one.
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
};

#endif // APPSETUPLINK_H
