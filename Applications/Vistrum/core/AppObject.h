#ifndef APPOBJECT_H
#define APPOBJECT_H

#include "AppId.h"

#include <QObject>

// GUI-side half of an object pair: holds the pair's id and registers under it.
class AppObject : public QObject
{
    Q_OBJECT

public:
    explicit AppObject(QObject* parent = nullptr);
    ~AppObject() override;

    virtual void init();
    virtual void term();

    const AppId id;
};

#endif // APPOBJECT_H
