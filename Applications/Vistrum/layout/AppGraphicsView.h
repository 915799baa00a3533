#ifndef APPGRAPHICSVIEW_H
#define APPGRAPHICSVIEW_H

#include <QGraphicsView>

// The layout canvas view.
class AppGraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit AppGraphicsView(QWidget* parent = nullptr);

signals:
    void zoom(int steps);
};

#endif // APPGRAPHICSVIEW_H
