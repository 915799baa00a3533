#ifndef APPINSTANCEPREVIEW_H
#define APPINSTANCEPREVIEW_H

#include <QFrame>
#include <QPixmap>
#include <QPoint>
#include <QRect>

class AppInstance;
class QMimeData;

// Live rendering of the class chosen in the class tree, made by a temporary
// instance named "Preview" that is never part of the layout. Dragging the
// rendering onto the canvas puts a copy of the instance into the layout.
class AppInstancePreview : public QFrame
{
    Q_OBJECT

public:
    explicit AppInstancePreview(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AppInstancePreview() override;

    // Ends and deletes the preview instance.
    void term();
    AppInstance* instance() const { return instance_; }
    QPixmap pixmap() const { return pixmap_; }
    QRect pixmapRect() const { return pixmapRect_; }
    QPoint pressPos() const { return pressPos_; }
    // What a drag of the preview carries: the instance's object URL.
    QMimeData* dragData() const;

public slots:
    void clearAppInst();
    void recalcPixmap();
    void previewClass(QString classId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AppInstance* instance_ = nullptr;
    QPixmap pixmap_;
    QRect pixmapRect_;
    QPoint pressPos_;
};

#endif // APPINSTANCEPREVIEW_H
