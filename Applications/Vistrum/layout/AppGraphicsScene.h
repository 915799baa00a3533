#ifndef APPGRAPHICSSCENE_H
#define APPGRAPHICSSCENE_H

#include <QGraphicsScene>

// The layout canvas scene.
class AppGraphicsScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit AppGraphicsScene(QObject* parent = nullptr);
};

#endif // APPGRAPHICSSCENE_H
