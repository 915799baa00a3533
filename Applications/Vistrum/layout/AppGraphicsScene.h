#ifndef APPGRAPHICSSCENE_H
#define APPGRAPHICSSCENE_H

#include <QGraphicsScene>
#include <QPointF>
#include <QVector>

#include <functional>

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
    // The list of what to draw is kept from frame to frame until an
    // instance changes (AppInstance::itemRevision). When afterEach is set,
    // it is called with the device pixels each instance may have touched,
    // right after the instance is drawn. True when the frame was drawn
    // instance by instance, false when it went to render().
    bool renderFrame(QPainter* painter, AppInstance* root, Qt::AspectRatioMode mode,
                     const std::function<void(const QRect&)>& afterEach = nullptr);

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
    // Fills drawItems_ and drawAt_ from root; false when the frame needs render().
    bool collectDrawList(AppInstance* root);

    // The visible instances below drawRoot_ in drawing order with their
    // scene positions, valid while drawKept_ and the item revision is
    // drawRevision_.
    QVector<AppInstance*> drawItems_;
    QVector<QPointF> drawAt_;
    AppInstance* drawRoot_ = nullptr;
    quint64 drawRevision_ = 0;
    bool drawKept_ = false;
};

#endif // APPGRAPHICSSCENE_H
