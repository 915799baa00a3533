#ifndef APPLISTVIEW_H
#define APPLISTVIEW_H

#include <QListView>

// A list view that reports the change of its current row and, while it has
// no rows, shows a text that says why.
class AppListView : public QListView
{
    Q_OBJECT

public:
    explicit AppListView(QWidget* parent = nullptr);

    void setEmptyText(const QString& text);
    QString emptyText() const { return emptyText_; }
    // True when the list has no rows and so shows the empty text.
    bool showsEmptyText() const;

signals:
    void currentIndexChanged(QModelIndex current);

protected:
    void paintEvent(QPaintEvent* event) override;

protected slots:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    QString emptyText_;
};

#endif // APPLISTVIEW_H
