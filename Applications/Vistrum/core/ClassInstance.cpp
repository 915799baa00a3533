/*
 * Stores the class id; classSize stays at -1 by -1.
 */
#include "ClassInstance.h"

ClassInstance::ClassInstance(QObject* parent, const QString& classId_)
    : AppObject(parent)
    , classId(classId_)
{
}
