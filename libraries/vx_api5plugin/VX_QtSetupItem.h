#ifndef VX_QTSETUPITEM_H
#define VX_QTSETUPITEM_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include "vx_api5plugin.h"

class VX_QtObject;

// One setup item of a plug-in object: owns the vx_setup_item_t the host
// reads and writes, and registers itself with its owner's item list.
class VX_QtSetupItem : public QObject
{
    Q_OBJECT

public:
    VX_QtSetupItem(VX_QtObject* parent, const QString& name, vx_setup_type_t type, int flags = 0);
    ~VX_QtSetupItem() override;

    vx_setup_item_t* record() { return &record_; }
    const vx_setup_item_t* record() const { return &record_; }
    VX_QtObject* owner() const { return owner_; }

    QString name() const { return QString::fromUtf8(name_); }
    vx_setup_type_t type() const { return static_cast<vx_setup_type_t>(record_.type); }
    int flags() const { return record_.flags; }
    bool hasFlag(int flag) const { return (record_.flags & flag) == flag; }
    QString help() const { return QString::fromUtf8(help_); }
    QString publish() const { return QString::fromUtf8(publish_); }
    QString link() const;

    void setHelp(const QString& help);
    void setFlag(int flag, bool on = true);
    void setMime(const QByteArray& mime);
    void setPublish(const QString& path);

    // Tells the host to read the item again (callback code 1).
    void refresh();

    // Text literals go to the text setter, not to the bool one.
    void setValue(const char* text) { setValue(QString::fromUtf8(text)); }

    // Called by the owner's destructor: the owner is going away first.
    void detachOwner() { owner_ = nullptr; }

signals:
    void set();
    void changed();
    void change(int value);

public slots:
    virtual void setup_resize(size_t size);
    virtual void setup_change();
    virtual void setup_input(int flags, int value);
    // Typed setters; an item class overrides the one for its own type.
    virtual void setValue(bool value);
    virtual void setValue(int value);
    virtual void setValue(double value);
    virtual void setValue(const QString& value);

protected:
    vx_setup_item_t record_;

private:
    VX_QtObject* owner_;
    QByteArray name_;
    QByteArray help_;
    QByteArray mime_;
    QByteArray publish_;
};

#endif // VX_QTSETUPITEM_H
