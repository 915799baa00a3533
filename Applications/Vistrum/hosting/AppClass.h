#ifndef APPCLASS_H
#define APPCLASS_H

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

class AppLibrary;

// One layout class a running plug-in offers; a child of its AppLibrary,
// named by its class id. GUI thread only.
class AppClass : public QObject
{
    Q_OBJECT

public:
    // The menu path is the given path split at "/" (empty parts dropped), or
    // the plug-in's id when that leaves nothing, followed by the class name.
    AppClass(AppLibrary* library, const QString& id, const QString& path, const QString& name, const QSize& size);
    ~AppClass() override;

    AppLibrary* library() const;
    // Raises the counter first: the first name ends in "[1]". Names an
    // instance of the layout has are skipped.
    QString nextInstanceName();

    QString id() const { return objectName(); }
    QString name() const { return name_; }
    QSize size() const { return size_; }
    QStringList path() const { return path_; }
    int counter() const { return counter_; }

private:
    int counter_ = 0;
    QString name_;
    QSize size_;
    QStringList path_;
};

#endif // APPCLASS_H
