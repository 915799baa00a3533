#ifndef APPINSTANCETREE_H
#define APPINSTANCETREE_H

#include <QAbstractItemModel>
#include <QList>
#include <QPointF>
#include <QStringList>
#include <QUrl>

class AppInstance;
class QXmlStreamReader;
class QXmlStreamWriter;

// Item model of the layout's instance tree. Owns the root instance (the
// output device's screen, never a row); each row is one instance, its row
// number its z value among its siblings, which this model keeps at 0..n-1.
// The one place that inserts, removes, raises and lowers instances, takes
// drops of instances and classes, and the entry for saving and loading
// layouts. GUI thread only.
class AppInstanceTree : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit AppInstanceTree(QObject* parent = nullptr);
    ~AppInstanceTree() override;

    void init();
    void term();
    AppInstance* root() const { return root_; }
    // Size and name of the current output device for the root.
    void fitRootToDevice();
    void fitRootToDevice(int width, int height, int depth);

    AppInstance* instanceFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromInstance(const AppInstance* instance) const;
    bool isEmpty() const;
    QList<AppInstance*> allInstances() const;

    bool insert(AppInstance* instance, const QModelIndex& parent, QPointF scenePos);
    // An instance just read from a layout file (in no tree, no references
    // set yet) as the last row under parent, at pos in parent's coordinates
    // whether it is modifiable or not.
    bool appendLoaded(AppInstance* instance, AppInstance* parent, const QPointF& pos);
    bool remove(AppInstance* instance);
    // For a layout read (AppLayoutRead): the root's old setup items go; the
    // root read takes the device's geometry; rows placed between the two
    // row calls come as one reset of the model.
    void beginLoad();
    void fitLoadedRoot();
    void beginLoadedRows();
    void endLoadedRows();
    // Takes every instance out of the layout, ends and deletes it: one reset
    // of the model, whatever the number.
    void clear();
    bool raise(AppInstance* instance);
    bool lower(AppInstance* instance);
    // Gives the children of parent the z values 0..n-1 in the given order.
    void setChildOrder(AppInstance* parent, const QList<AppInstance*>& order);
    void instanceChanged(AppInstance* instance);

    void save(QXmlStreamWriter& writer) const;
    bool load(QXmlStreamReader& reader);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The drag URL of an instance: "vistrumobject:" and its id text.
    static QUrl objectUrl(const AppInstance* instance);

private:
    void blank();
    void moveRow(AppInstance* instance, int to);
    // Swaps the instance with the sibling by rows away (+1 above, -1 below).
    bool swapWithSibling(AppInstance* instance, int by);

    AppInstance* root_ = nullptr;
    // Off while a layout is read into an empty tree: one reset stands for
    // all the rows it brings.
    bool announceRows_ = true;
};

#endif // APPINSTANCETREE_H
