#ifndef APPGRAPHICSSCENE_H
#define APPGRAPHICSSCENE_H

#include <QGraphicsScene>

class AppInstance;

// The layout canvas: holds the layout's instances as graphics items, draws
// its own ground (white on the device's area, light grey around it), hands
// keys to the selected instances and takes drops of object and class URLs.
// Frames and screenshots are rendered through render(), which hides the
// editing marks. GUI thread only; its parent is the main window.
class AppGraphicsScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit AppGraphicsScene(QObject* parent = nullptr);

    // Like QGraphicsScene::render, with the instances' editing marks off.
    void render(QPainter* painter, const QRectF& target = QRectF(), const QRectF& source = QRectF(),
                Qt::AspectRatioMode mode = Qt::KeepAspectRatio);

    // A frame: the whole scene drawn into the painter's device as render()
    // draws it, taking the items straight from the layout tree below root
    // (the scene's one top-level item) instead of searching and sorting the
    // scene's items every frame. Anything the layout does not use
    // (transforms, opacity, clipping, items of other kinds) goes to render().
    void renderFrame(QPainter* painter, AppInstance* root, Qt::AspectRatioMode mode);

    // Instances draw their frame and selection marks only while this is true.
    bool editMode;

protected:
    void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& exposed) override;

private:
    // The modifiable layout instance an object URL names, else null.
    static AppInstance* instanceFromUrl(const QUrl& url);
};

#endif // APPGRAPHICSSCENE_H
