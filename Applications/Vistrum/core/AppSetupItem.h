#ifndef APPSETUPITEM_H
#define APPSETUPITEM_H

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "SetupLimits.h"

class LibSetupItem;
class QSettings;

// GUI-side half of one setup item: a typed, named parameter of the AppObject
// that is its parent. Holds the value and what is needed to show and store
// it, sends every change to the plug-in and takes the plug-in's changes.
// Its editors (AppSetupItemWidgets) follow its signals; the layout file
// stores it through AppSetupItemStore. GUI thread only.
class AppSetupItem : public QObject
{
    Q_OBJECT

public:
    // A new item: no value, type 0, nothing set, not enumerated. Items
    // restored from storage start this way.
    explicit AppSetupItem(QObject* parent = nullptr);
    ~AppSetupItem() override;

    // From a record the plug-in enumerated; null when the name is refused
    // (the item is then already destroyed).
    static AppSetupItem* fromLib(QObject* parent, const LibSetupItem& record);

    // Stores the name, and accepts it only when non-empty and trimmed.
    bool setObjectName(const QString& name);
    void setType(int code);
    void setMimeType(const QString& mime);
    static const char* mimeTypeOf(unsigned code);
    void setFlags(int f);

    void mergeDefinition(const LibSetupItem& record);
    void refreshFromLib(const LibSetupItem& record);
    void informLib();
    void commitValue(bool byUser);
    bool requestFocus();
    void requestPublish();
    // The owner's path, "/" and the name; empty unless enumerated and named.
    QString path() const;
    void fixme(const char* text) const;

    void setDefaultPublishPath();
    // Takes an old-style link ("@path" publishes, "=path" subscribes).
    bool applyOldLink(const QString& text);
    // Emits the editor-driving signals from the current state; edits that
    // echo back meanwhile are ignored, so showing a value never changes it.
    void refreshUI();
    // Whether a value (as stored or decoded) has a form the item's type
    // can show; one that does not reaches no editor.
    static bool fitsType(const QVariant& v, int type);

    // The limits read as numbers (types 1, 4, 5 and 7).
    int intMin() const { return limits.intMin(); }
    int intMax() const { return limits.intMax(); }
    double doubleMin() const { return limits.doubleMin(); }
    double doubleMax() const { return limits.doubleMax(); }

    // The form in the settings store: one group per item, named by
    // settingsGroup ("%", "/" and "\" written as %25, %2F and %5C, since the
    // store takes both slashes as group separators; other names stay).
    void toSettings(QSettings& settings) const;
    static AppSetupItem* fromSettings(QObject* parent, QSettings& settings, const QString& name);
    bool readSettings(QSettings& settings, const QString& name);
    static QString settingsGroup(const QString& itemName);
    // The item name of a group; anything but those three escapes stays.
    static QString itemOfGroup(const QString& groupName);

    // Data links (AppSetupLink.cpp).
    void takeValueFrom(const AppSetupItem* publisher);
    QString sourcePath() const;
    bool isCompatibleWith(const AppSetupItem* other) const;
    bool isMimeCompatible(const QString& mime) const;
    bool isPublisherFor(const AppSetupItem* other) const;
    QString sourceIconResource() const;

    QVariant value;
    QString mimeType;       // always simplified
    QString publishPath;
    QString subscribePath;
    int type = 0;
    SetupLimits limits;
    int flags = 0;
    QString extraStr;
    int extraInt = 0;
    QString help;
    QStringList list;
    bool enumerated = false;
    bool defaultPublish = false;

signals:
    void requestPublishing();
    void publishing(const AppSetupItem* asi);
    void setEnabled(bool);
    void setVisible(bool);
    void setChecked(bool);
    void setText(QString);
    void setPixmap(QPixmap);
    void setValue(int);
    void setValue(double);
    void setBoldFont(bool);
    void setItalicFont(bool);
    void forwardFocus();
    void clear();
    void setItems(QVariant, int);
    void setMinMaxVal(int, int, int);
    void setMinMaxVal(double, double, double);
    void subscribePathChanged(QString);
    void publishPathChanged(QString);
    void sourceIconResourceChange(QString);

public slots:
    void publish();
    void published(const AppSetupItem* asi);
    void textEdited(QString text);
    void valueChanged(int v);
    void valueChanged(double d);
    void stateChanged(int state);
    void stateChosen(QString text, QString control, int inputFlags);
    void valueChosen(QString text, QString control, int inputFlags);
    void pressed();
    void released();
    void setPublishPath(QString path);
    void setSubscribePath(QString path);

private:
    friend class AppSetupLink;
    bool refreshingUI = false;
    // Connected to the relay of its publish path (else it waits for one).
    bool publishWired_ = false;
    // Its place among the waiting publishers not yet filed (-1: none).
    int waitSlot_ = -1;
    // When it last offered a value while publishing was suspended and it
    // was not wired yet (0: never).
    quint64 quietPublish_ = 0;
    // Help, list, limits and flags from the plug-in's record.
    void takeLibDefinition(const LibSetupItem& record);
    void takeLibLink(const LibSetupItem& record);
};

#endif // APPSETUPITEM_H
