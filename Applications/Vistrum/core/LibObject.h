#ifndef LIBOBJECT_H
#define LIBOBJECT_H

#include "AppId.h"

#include <QObject>
#include <QString>

// Plug-in-side half of an object pair: carries its GUI twin's id and the
// plug-in's handle, and registers under the id on its library thread.
class LibObject : public QObject
{
    Q_OBJECT

public:
    LibObject(AppId id, const QString& name, void* obj, QObject* parent = nullptr);
    ~LibObject() override;

    virtual QString init();
    virtual void term();

    AppId id;   // 0 once terminated
    void* obj;
};

#endif // LIBOBJECT_H
