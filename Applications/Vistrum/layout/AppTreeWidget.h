#ifndef APPTREEWIDGET_H
#define APPTREEWIDGET_H

#include <QTreeWidget>

// The source tree of the data source dialog.
class AppTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit AppTreeWidget(QWidget* parent = nullptr);
};

#endif // APPTREEWIDGET_H
