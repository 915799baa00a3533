#ifndef APPINSTANCE_H
#define APPINSTANCE_H

#include "AppChildList.h"
#include "ClassInstance.h"
#include "InstanceSize.h"

#include <QGraphicsItem>
#include <QGraphicsLayoutItem>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

class AppClass;

// One placed layout object: the GUI-side half of an object pair whose other
// half (LibInstance) lives on the thread of the plug-in supplying its class,
// and a graphics item of the layout scene. Its QObject parent is the class's
// AppLibrary (or the orphanage); its parent item is its parent instance.
// Position and size follow references to other instances, per axis. GUI thread only.
class AppInstance : public ClassInstance, public QGraphicsItem, public QGraphicsLayoutItem
{
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem QGraphicsLayoutItem)

public:
    // What the layout reader keeps per instance while a file is read; while
    // an instance has one, it asks for no render.
    struct LoadRecord {
        AppInstance* parentInstance = nullptr;
        QList<AppInstance*> children;
        qint64 fileId = 0;
        QPointF pos;
        double z = 0;
        qint32 xRefId = 0, yRefId = 0;
        int xAlign = 0, yAlign = 0;
        int xRefAlign = 0, yRefAlign = 0;
        qint32 wRefId = 0, hRefId = 0;
        double wMod = 0, hMod = 0;
        int wUnits = 0, hUnits = 0;
    };

    // Largest size the size rule gives.
    static constexpr int maxSize = InstanceSize::maxSize;

    // The root (no class) or, with a class id, an orphan: parent the orphanage.
    AppInstance();
    explicit AppInstance(const QString& classId);
    // An instance of a loaded class; an empty name takes the class's next default name.
    AppInstance(AppClass* cls, const QString& name);
    // A fresh instance of the source's class (geometry, references and items not copied).
    explicit AppInstance(AppInstance* source);
    ~AppInstance() override;

    // AppObject
    void init() override;
    void setupComplete() override;
    void term() override;
    QString path() const override;

    // Asks the plug-in side for an image, unless loading or hidden.
    void requestRender();
    void setClassId(const QString& id);
    void imageArrived(const QImage& image, double pluginWidth, double pluginHeight);
    QList<AppInstance*> childInstances() const;
    // Their number, without putting them in order.
    int childCount() const { return kids_.size(); }
    AppInstance* parentInstance() const;
    // Ends every instance listed with all below it, each after its children
    // (in z order): what stays and refers to one of them loses that
    // reference with its companions and is laid out again, what goes just
    // lets go, and each library is asked to end its plug-in objects in
    // that order. term() ends one instance so; deleting is the caller's.
    static void endInstances(const QList<AppInstance*>& instances);
    // Ends and deletes every child instance with all below it.
    void deleteChildInstances();
    int removeObsoleteSetupItems();

    // Geometry.
    static double sizeFromRef(int units, int mod, double pos, double fallback, double refPos, double refSize);
    static int modFromSize(int units, int mod, double pos, double wanted, double refPos, double refSize);
    // Rounding of the layout: halves go upward (12.5 -> 13, -2.5 -> -2).
    static double roundValue(double v);
    // The fields of one axis: x with the width, or y with the height.
    struct Axis
    {
        AppInstance*& ref;
        AppInstance*& sizeRef;
        int& align;
        int& refAlign;
        double& mod;
        int& units;
        bool& guard;
        QList<AppInstance*> AppInstance::*dependents;
    };
    Axis axis(Qt::Orientation o);
    // Lays one axis out again; returns how far its origin moved.
    double layoutAxis(Qt::Orientation o);
    // Lays out again, on that axis, those placed by this one, moving each
    // by how far its origin moved.
    void followDependents(Qt::Orientation axis, QList<AppInstance*> deps);
    void setRef(Qt::Orientation o, AppInstance* ref);
    void setSizeRef(Qt::Orientation o, AppInstance* ref);
    void setSizeMod(Qt::Orientation o, int mod);
    void setSizeUnits(Qt::Orientation o, int units);
    double layoutX() { return layoutAxis(Qt::Horizontal); }
    double layoutY() { return layoutAxis(Qt::Vertical); }
    void setXRef(AppInstance* ref) { setRef(Qt::Horizontal, ref); }
    void setYRef(AppInstance* ref) { setRef(Qt::Vertical, ref); }
    void setWRef(AppInstance* ref) { setSizeRef(Qt::Horizontal, ref); }
    void setHRef(AppInstance* ref) { setSizeRef(Qt::Vertical, ref); }
    void setWMod(int mod) { setSizeMod(Qt::Horizontal, mod); }
    void setHMod(int mod) { setSizeMod(Qt::Vertical, mod); }
    void setWUnits(int units) { setSizeUnits(Qt::Horizontal, units); }
    void setHUnits(int units) { setSizeUnits(Qt::Vertical, units); }
    void setSize(double w, double h);
    // The position a layout file gives it, whether the user may move it or not.
    void setStoredPos(const QPointF& pos);
    void setScenePos(const QPointF& scenePoint);
    bool isValidReference(AppInstance* candidate) const;
    void setParentInstance(AppInstance* newParent);

    // QGraphicsItem
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
    // What a frame shows of it (no editing marks), its top left at the
    // painter's point at; counted as one instance paint.
    void drawContent(QPainter* painter, const QPointF& at);
    // The same by a render method already looked up, not counted.
    void drawFrameContent(QPainter* painter, const QPointF& at, int method) const;
    // Goes up by one at every item change of any instance and when one is
    // deleted: a frame's list of what to draw is current while it stays.
    static quint64 itemRevision() { return itemRevision_; }

    // The canvas: edge bits under a point in item coordinates (1 top,
    // 2 bottom, 4 left, 8 right; 0 = inside, a move), the cursor for them,
    // and the instance panel's refill when this one is selected.
    int edgesAt(const QPointF& p) const;
    void setEdgeCursor(int edges);
    void requestDetailsRefresh();
    // Delete asks for the removal, the arrows move by a pixel; nothing for an
    // instance that is not modifiable. Public for the instance tree, which
    // hands keys also to instances the scene does not deliver them to
    // (hidden ones).
    void keyPressEvent(QKeyEvent* event) override;

    // QGraphicsLayoutItem
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint = QSizeF()) const override;
    void updateGeometry() override;

    LoadRecord* loadRecord = nullptr;
    QPointF origin{0, 0};
    QSizeF size{-1, -1};
    QSizeF pluginSize{-1, -1};
    AppInstance* xRef = nullptr;
    AppInstance* yRef = nullptr;
    int xAlign = 0;
    int yAlign = 0;
    int xRefAlign = 0;
    int yRefAlign = 0;
    AppInstance* wRef = nullptr;
    AppInstance* hRef = nullptr;
    double wMod = 0;
    double hMod = 0;
    int wUnits = 0;
    int hUnits = 0;
    bool xGuard = false;
    bool yGuard = false;
    QList<AppInstance*> xDependents;
    QList<AppInstance*> yDependents;
    bool modifiable = true;
    bool selectable = true;
    bool alerts = true;
    QImage image;
    QPixmap pixmap;
    int selectTimer = 0;
    int resizeEdges = 0;

signals:
    void rendered();

protected:
    bool event(QEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void dragSelected(QGraphicsSceneMouseEvent* event);
    void resizeToMouse(const QPointF& mouse);
    // The modifier giving the wanted extent against the axis's size
    // reference, or the plug-in size when it has none.
    int modFor(Qt::Orientation o, int units, int mod, double wanted) const;
    void initItem();
    // A size reference must also not be this instance or lie below it:
    // its size would feed back into its own.
    bool isValidSizeReference(AppInstance* candidate) const;
    bool isAbove(const AppInstance* other) const;
    // Points one reference at ref (or none, when it is not valid); false when unchanged.
    bool relinkReference(AppInstance*& slot, AppInstance* partner, AppInstance* ref,
                         bool (AppInstance::*isValid)(AppInstance*) const,
                         QList<AppInstance*> AppInstance::*dependents);
    void positionChanged();
    void dropReferences();
    // Those that stay forget those marked as ending, and lose their references to them.
    static void unlinkEnding(const QList<AppInstance*>& ending);

    AppChildList kids_{this};
    // Set while endInstances() takes this one away.
    bool ending_ = false;
    static quint64 itemRevision_;
};

#endif // APPINSTANCE_H
