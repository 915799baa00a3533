#include "AppGraphicsScene.h"

AppGraphicsScene::AppGraphicsScene(QObject* parent)
    : QGraphicsScene(parent)
{
}
