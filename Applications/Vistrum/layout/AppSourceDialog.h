#ifndef APPSOURCEDIALOG_H
#define APPSOURCEDIALOG_H

#include <QDialog>
#include <QString>

class AppSetupItem;
class QTreeWidgetItem;
class Ui_AppSourceDialog;

// Where the user picks the item one setup item takes its value from, and
// names the item's own publish alias. Modal; deletes itself when closed.
class AppSourceDialog : public QDialog
{
    Q_OBJECT

public:
    AppSourceDialog(AppSetupItem* item, QWidget* parent = nullptr);
    ~AppSourceDialog() override;

    Ui_AppSourceDialog* form() const { return ui; }

signals:
    void subscribePathChanged(QString s);
    void publishPathChanged(QString s);

public slots:
    void evaluate();
    void setSubscribePath(QString path);
    void setPublishPath(QString path);

private:
    void addPath(const QString& path, const QString& value);
    // The source item of a publish path: the exact path first, else one
    // that differs only in letter case.
    bool selectPath(const QString& path);

    Ui_AppSourceDialog* ui;
};

#endif // APPSOURCEDIALOG_H
