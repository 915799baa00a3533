#ifndef APPCLASSTREE_H
#define APPCLASSTREE_H

#include <QStandardItemModel>

// Item model of the classes the loaded plug-ins offer.
class AppClassTree : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit AppClassTree(QObject* parent = nullptr);
};

#endif // APPCLASSTREE_H
