#ifndef APPCLASSTREE_H
#define APPCLASSTREE_H

#include <QStandardItemModel>
#include <QStringList>

// Item model of the classes the loaded plug-ins offer, under the folders of
// their menu paths. Classes are added as libraries deliver them and stay
// until the program ends. Dropping a layout instance here removes it.
class AppClassTree : public QStandardItemModel
{
    Q_OBJECT

public:
    // Class ids of the classes that end at an item (absent on folders).
    static constexpr int ClassIdsRole = Qt::UserRole + 1;

    explicit AppClassTree(QObject* parent = nullptr);

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;

public slots:
    void insertClass(QStringList path, QString id);
    void removeClass(QStringList path, QString id);

private:
    // byId: the children that tell apart classes of one name and path; they
    // are matched by exact text and never split further.
    void insertAt(QStandardItem* item, QStringList path, const QString& id, bool byId);
};

#endif // APPCLASSTREE_H
