#include "AppClass.h"

#include "CoreHost.h"
#include "AppLibrary.h"

#include <QSet>

AppClass::AppClass(AppLibrary* library, const QString& id, const QString& path, const QString& name, const QSize& size)
    : QObject(library)
    , name_(name)
    , size_(size)
{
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
    // The counter starts anew with each load of the plug-in, and instances
    // read while the class was away did not count: a name the layout holds
    // is passed over, or two instances would publish under one path.
    const CoreHost* host = coreHost();
    const QStringList names = host ? host->instanceNames() : QStringList();
    const QSet<QString> taken(names.begin(), names.end());
    QString name;
    do {
        ++counter_;
        name = QStringLiteral("%1 [%2]").arg(name_, QString::number(counter_));
    } while (taken.contains(name));
    return name;
}
