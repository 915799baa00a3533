#ifndef CLASSINSTANCE_H
#define CLASSINSTANCE_H

#include "AppObject.h"

#include <QSize>
#include <QString>

// A GUI-side object made from a plug-in class, as the libraries see the
// layout's instances: it outlives its library (which hands it to the
// orphanage when it goes) and is taken back by its class's library when
// that loads again.
class ClassInstance : public AppObject
{
    Q_OBJECT

public:
    explicit ClassInstance(QObject* parent, const QString& classId = QString());

    QString classId;
    QSize classSize{-1, -1};
};

#endif // CLASSINSTANCE_H
