/*
 * Builds a one-column tree of classes in which insertAt walks a menu path name by name, makes the
 * folders it lacks and stores the class id at the last item. The ids kept under ClassIdsRole are
 * what mimeData turns into vistrumclass URLs for a drag out of the tree. dropMimeData takes the
 * opposite traffic: a vistrumobject URL dropped here ends and deletes the layout instance it
 * names.
 */
#include "AppClassTree.h"

#include <QMimeData>
#include <QUrl>

#include "LayoutHost.h"
#include "AppId.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"

AppClassTree::AppClassTree(QObject* parent)
    : QStandardItemModel(0, 1, parent)
{
    setHorizontalHeaderLabels(QStringList() << tr("Name"));
}

QStringList AppClassTree::mimeTypes() const
{
    return QStringList() << QStringLiteral("text/uri-list");
}

Qt::DropActions AppClassTree::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QMimeData* AppClassTree::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        const QStandardItem* item = index.isValid() ? itemFromIndex(index) : nullptr;
        const QStringList ids = item ? item->data(ClassIdsRole).toStringList() : QStringList();
        // Folders carry no ids and add no URL, so a selection of folders alone gives mime data
        // with an empty list.
        if (ids.isEmpty())
            continue;
        QUrl url;
        url.setScheme(QStringLiteral("vistrumclass"));
        // DecodedMode takes a percent sign in the id literally; the drop side reads the path fully
        // decoded and gets the same id back.
        url.setPath(ids.first(), QUrl::DecodedMode);
        urls.append(url);
    }
    QMimeData* data = new QMimeData();
    data->setUrls(urls);
    return data;
}

bool AppClassTree::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int column, const QModelIndex&)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (column > 0)
        return false;
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    LayoutHost* host = layoutHost();
    AppInstanceTree* tree = host ? host->instanceTree() : nullptr;
    for (const QUrl& url : urls) {
        if (url.scheme() != QLatin1String("vistrumobject"))
            continue;
        AppInstance* inst =
            qobject_cast<AppInstance*>(AppId::fromString(url.path(QUrl::FullyDecoded)).appObject());
        // Never the layout's root, never the class preview's instance.
        if (!inst || !inst->modifiable || !inst->parentInstance() || !tree)
            continue;
        // tree is set only when host is, so the test above covers host too.
        host->setLayoutModified();
        // The order matters: the tree lets go of the instance, term() then drops its references
        // and tells its library, and both need the object alive.
        tree->remove(inst);
        inst->term();
        delete inst;
    }
    return true;
}

void AppClassTree::insertClass(QStringList path, QString id)
{
    if (path.isEmpty())
        return;
    insertAt(invisibleRootItem(), path, id, false);
}

void AppClassTree::removeClass(QStringList, QString)
{
    // Classes stay listed until the program ends.
}

void AppClassTree::insertAt(QStandardItem* item, QStringList path, const QString& id, bool byId)
{
    // Needs a path that is not empty; insertClass and the recursion below both see to that.
    const QString name = path.takeFirst();
    QStandardItem* child = nullptr;
    for (int row = 0; row < item->rowCount() && !child; ++row) {
        QStandardItem* candidate = item->child(row);
        const Qt::CaseSensitivity cs = byId ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (candidate && candidate->text().compare(name, cs) == 0)
            child = candidate;
    }
    if (!child) {
        child = new QStandardItem(name);
        child->setEditable(false);
        // Disabled until a class id arrives, so a plain folder cannot be dragged.
        child->setEnabled(false);
        item->appendRow(child);
        item->sortChildren(0);
    }
    if (!path.isEmpty()) {
        insertAt(child, path, id, byId);
        return;
    }

    QStringList ids = child->data(ClassIdsRole).toStringList();
    // A class delivered again at the same path changes nothing.
    if (ids.contains(id))
        return;
    ids.append(id);
    child->setData(ids, ClassIdsRole);
    if (ids.size() == 1) {
        child->setToolTip(id);
        child->setEnabled(true);
        return;
    }
    child->setToolTip(tr("%n items", nullptr, ids.size()));
    child->setEnabled(false);
    // Ids that differ only in case would otherwise meet in one id child and
    // split it again without end.
    if (byId)
        return;
    // With ids a and b both at Tools/Clock, Clock is enabled after a; b disables it and gives it
    // the children a and b. A third id c adds only its own child, since a and b are found already
    // holding their ids.
    for (const QString& each : qAsConst(ids))
        insertAt(child, QStringList() << each, each, true);
}
