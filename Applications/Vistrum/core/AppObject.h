#ifndef APPOBJECT_H
#define APPOBJECT_H

#include "AppId.h"

#include <QList>
#include <QObject>

class AppSetupItem;
class EventRawInput;

// GUI-side half of an object pair: holds the pair's id, registers under it,
// keeps the object's setup items and runs the GUI side of the setup
// handshake with the plug-in-side twin. GUI thread only.
class AppObject : public QObject
{
    Q_OBJECT

public:
    explicit AppObject(QObject* parent = nullptr);
    ~AppObject() override;

    virtual void init();
    virtual void setupComplete();
    virtual void term();
    virtual QString path() const;

    // Stores the name with every "/" replaced by "-".
    void setObjectName(const QString& name);

    void requestSetupItems();
    // A message of the setup handshake to the plug-in-side twin.
    void postToTwin(QEvent* message, int priority);
    void focusSetupItem();
    void forwardRawInput(EventRawInput* event);

    // The items a setup panel shows (valid type, declared by the plug-in).
    // Once this run's handshake has completed, the others are dropped from
    // the list (they stay children); until then stored items are kept.
    QList<AppSetupItem*> panelSetupItems();

    const AppId id;
    bool setupWanted = false;
    bool twinCreated = false;
    bool setupDone = false;
    QList<AppSetupItem*> setupItems;   // display order; children own the items

protected:
    bool event(QEvent* event) override;
    // The GUI side of term(): the handshake flags reset and the id
    // unregistered, the twin not told (its end is left to the caller).
    void termGuiSide();

private slots:
    // Keeps the registry's text form with the name, however it is set.
    void followRename(const QString& name);

private:
    void eventSetupItemRefresh(QEvent* event);
    void eventSetupItem(QEvent* event);
    void eventSetupItemEnum();
    void eventSetupComplete();
    void eventLayoutLoad(QEvent* event);
    AppSetupItem* findSetupItem(const QString& name) const;
};

#endif // APPOBJECT_H
