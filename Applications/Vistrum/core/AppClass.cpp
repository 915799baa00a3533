/*
 * Holds what a library says about one kind of instance, and hands out numbered names for its
 * instances.
 */
#include "AppClass.h"

#include "AppLibrary.h"

AppClass::AppClass(AppLibrary* library, const QString& id, const QString& path, const QString& name, const QSize& size)
    : QObject(library)
    , name_(name)
    , size_(size)
{
    // Empty parts are dropped: "A//B" with the name X gives A, B, X.
    path_ = path.trimmed().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path_.isEmpty() && library)
        path_.append(library->pluginInfo.id());
    path_.append(name_);
    setObjectName(id);
}

AppClass::~AppClass() = default;

AppLibrary* AppClass::library() const
{
    return qobject_cast<AppLibrary*>(parent());
}

QString AppClass::nextInstanceName()
{
    ++counter_;
    // One arg() call fills both places, so a "%2" inside name_ stays as it is.
    return QStringLiteral("%1 [%2]").arg(name_, QString::number(counter_));
}
