/*
 * Checks the layout canvas by sending hand-made drag, drop, wheel, key and mouse events to the
 * scene, the view and the instances, then comparing positions, sizes, cursors and rendered pixels.
 * Each test function, and each data row, runs against a new MainWindow that init() makes and
 * registers as the application host. Instances reach the scene through the window's instance tree.
 * The window's modified flag is cleared after the setup and then shows whether an event changed
 * the layout. Objects call init() before use and term() before a test deletes them.
 */
#include <QApplication>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>
#include <QWheelEvent>
#include <QPointer>
#include <QtTest>

#include <memory>

#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppGraphicsView.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "Events.h"
#include "MainWindow.h"

namespace {

// Expected colours as QImage::pixel() returns them, with full alpha.
const QRgb white = 0xffffffffu;
const QRgb grey = QColor(Qt::lightGray).rgba();

// Paints a known colour and writes down whether the scene was in edit mode.
class Probe : public QGraphicsRectItem
{
public:
    explicit Probe(const QRectF& r)
        : QGraphicsRectItem(r)
    {
        // An outline would be drawn half outside the rectangle and spoil the pixel checks beside
        // it.
        setPen(Qt::NoPen);
        setBrush(QColor(Qt::blue));
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override
    {
        // The cast is unchecked, so a Probe may be put into an AppGraphicsScene and no other kind
        // of scene.
        modes.append(static_cast<AppGraphicsScene*>(scene())->editMode);
        QGraphicsRectItem::paint(painter, option, widget);
    }
    // One entry for each paint, the latest last.
    QList<bool> modes;
};

// Renders through AppGraphicsScene's own render(). An empty source means the whole scene
// rectangle.
QImage renderScene(AppGraphicsScene& scene, const QSize& size, const QRectF& source = QRectF())
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Neither a ground colour nor an item's, so a pixel that the scene leaves unpainted stands
    // out.
    image.fill(Qt::red);
    QPainter painter(&image);
    scene.render(&painter, QRectF(), source);
    return image;
}

// Delivers one drag or drop event straight to the scene, with no view involved. sendEvent()
// returns after the handler has run, so the event and its mime data can live on the stack.
void sendDrag(QGraphicsScene* scene, QEvent::Type type, const QList<QUrl>& urls, const QPointF& at,
              Qt::DropAction action = Qt::CopyAction)
{
    QMimeData mime;
    mime.setUrls(urls);
    QGraphicsSceneDragDropEvent event(type);
    event.setMimeData(&mime);
    event.setProposedAction(action);
    event.setPossibleActions(Qt::CopyAction | Qt::MoveAction);
    event.setScenePos(at);
    QCoreApplication::sendEvent(scene, &event);
}

// The item's own handlers, for events made by hand.
class TestInstance : public AppInstance
{
public:
    // Already calls init(), unlike a plain AppInstance in these tests, so a test that owns one has
    // only term() left to call.
    TestInstance()
        : AppInstance(QStringLiteral("Nowhere/Box"))
    {
        init();
    }
    using AppInstance::hoverMoveEvent;
    using AppInstance::keyPressEvent;
    using AppInstance::mouseMoveEvent;
    using AppInstance::mousePressEvent;
    using AppInstance::mouseReleaseEvent;
};

// Takes a point in the item's coordinates. The handler is called directly, so the scene neither
// looks for the item under the cursor nor makes it the mouse grabber. For a box at (50, 10), the
// point (39, 10) is (89, 20) in the scene.
void press(TestInstance* inst, const QPointF& itemPos)
{
    QGraphicsSceneMouseEvent event(QEvent::GraphicsSceneMousePress);
    event.setButton(Qt::LeftButton);
    event.setButtons(Qt::LeftButton);
    event.setPos(itemPos);
    event.setScenePos(inst->mapToScene(itemPos));
    event.setButtonDownScenePos(Qt::LeftButton, event.scenePos());
    event.setButtonDownPos(Qt::LeftButton, itemPos);
    inst->mousePressEvent(&event);
}

// Takes a scene point, unlike press(), because a resize can shift the item's own origin.
void moveTo(TestInstance* inst, const QPointF& scenePos)
{
    QGraphicsSceneMouseEvent event(QEvent::GraphicsSceneMouseMove);
    event.setButtons(Qt::LeftButton);
    event.setScenePos(scenePos);
    event.setPos(inst->mapFromScene(scenePos));
    // Same as the current point, so a handler that went by the step since the last event would see
    // no movement; the outcome has to come from the position itself.
    event.setLastScenePos(scenePos);
    event.setButtonDownScenePos(Qt::LeftButton, inst->scenePos());
    inst->mouseMoveEvent(&event);
}

void hover(TestInstance* inst, const QPointF& itemPos)
{
    QGraphicsSceneHoverEvent event(QEvent::GraphicsSceneHoverMove);
    event.setPos(itemPos);
    event.setScenePos(inst->mapToScene(itemPos));
    inst->hoverMoveEvent(&event);
}

// The form in which a drag names an existing object; a class is named by a vistrumclass: url
// instead.
QUrl objectUrl(const AppInstance* inst)
{
    return QUrl(QStringLiteral("vistrumobject:") + inst->id.toString());
}

} // namespace

class tst_Canvas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void groundInsideAndAround();
    void renderHidesEditingMarks();
    void wheelZooms_data();
    void wheelZooms();
    void dragMovesLayoutInstances();
    void dragIgnoresWhatItCannotMove_data();
    void dragIgnoresWhatItCannotMove();
    void dropCopiesThePreviewInstance();
    void dropOfUnknownClassCreatesNothing();
    void keysGoToSelectedInstances();
    void edges_data();
    void edges();
    void cursors_data();
    void cursors();
    void marksOnTheCanvasOnly();
    void selectionFrameTimer();
    void pressOnTheBorderResizes();
    void resizeRightEdge_data();
    void resizeRightEdge();
    void resizeLeftEdgeMovesAndWidens();
    void resizeThatChangesNothing();
    void fixedInstancesStayPut();
    void deleteKeyAsksTheWindow();
    void framesFollowLayoutChanges();

private:
    // A modifiable 40 x 20 instance at scene (50, 10) under the root.
    TestInstance* addBox();

private:
    // Made anew for each test and data row, so pointers into its scene or tree must not outlive
    // one.
    std::unique_ptr<MainWindow> window;
};

// Runs once, before the first MainWindow is made. QSettings takes its default location from these
// two names.
void tst_Canvas::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
}

void tst_Canvas::init()
{
    window.reset(new MainWindow);
    setAppHost(window.get());
    // Fixed, so that a 320 x 240 image shows the scene one to one and scene coordinates can be
    // used as pixel positions.
    window->scene()->setSceneRect(0, 0, 320, 240);
    window->instanceTree()->init();
    // Last, so that nothing the setup did counts as a change made by the test.
    window->setWindowModified(false);
}

void tst_Canvas::cleanup()
{
    // The tree is reached through the window, so it has to be ended while the window still exists.
    window->instanceTree()->term();
    window.reset();
    // Otherwise the host would point to a deleted window until the next init().
    setAppHost(nullptr);
}

void tst_Canvas::groundInsideAndAround()
{
    AppGraphicsScene scene;
    scene.setSceneRect(0, 0, 100, 50);
    QCOMPARE(scene.itemIndexMethod(), QGraphicsScene::NoIndex);

    // A source wider than the scene rectangle shows the grey around it.
    const QImage image = renderScene(scene, QSize(120, 70), QRectF(-10, -10, 120, 70));
    QCOMPARE(image.pixel(0, 0), grey);
    QCOMPARE(image.pixel(9, 35), grey);
    QCOMPARE(image.pixel(10, 10), white);
    QCOMPARE(image.pixel(109, 59), white);
    QCOMPARE(image.pixel(110, 35), grey);
    QCOMPARE(image.pixel(60, 69), grey);

    // Rendering the scene rectangle gives a white ground throughout.
    const QImage frame = renderScene(scene, QSize(100, 50));
    for (const QPoint& p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 49), QPoint(99, 49), QPoint(50, 25)})
        QCOMPARE(frame.pixel(p), white);
}

void tst_Canvas::renderHidesEditingMarks()
{
    AppGraphicsScene scene;
    scene.setSceneRect(0, 0, 40, 30);
    QVERIFY(scene.editMode);
    Probe* probe = new Probe(QRectF(10, 10, 10, 10));
    scene.addItem(probe);

    const QImage frame = renderScene(scene, QSize(40, 30));
    // Painted exactly once, with edit mode off; the next line checks that render() switched it on
    // again afterwards.
    QCOMPARE(probe->modes, QList<bool>{false});
    QVERIFY(scene.editMode);
    QCOMPARE(frame.pixel(15, 15), QColor(Qt::blue).rgba());
    QCOMPARE(frame.pixel(5, 5), white);

    // The canvas itself paints in edit mode.
    AppGraphicsView view;
    view.setScene(&scene);
    view.resize(100, 100);
    // Paints the view into a pixmap at once, without showing it or running the event loop.
    view.grab();
    QVERIFY(!probe->modes.isEmpty());
    QCOMPARE(probe->modes.last(), true);
}

// 120 units make one step and the rest is dropped towards zero: 180 gives 1, and -119 gives 0, not
// -1. With no vertical turn the horizontal one counts, so -360 gives -3.
void tst_Canvas::wheelZooms_data()
{
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<int>("steps");
    QTest::newRow("one notch") << QPoint(0, 120) << 1;
    QTest::newRow("less than a notch") << QPoint(0, 119) << 0;
    QTest::newRow("less than a notch back") << QPoint(0, -119) << 0;
    QTest::newRow("two notches back") << QPoint(0, -240) << -2;
    QTest::newRow("one and a half") << QPoint(0, 180) << 1;
    QTest::newRow("sideways") << QPoint(-360, 0) << -3;
}

void tst_Canvas::wheelZooms()
{
    QFETCH(QPoint, angle);
    QFETCH(int, steps);

    AppGraphicsScene scene;
    scene.setSceneRect(0, 0, 2000, 2000);
    AppGraphicsView view;
    view.setScene(&scene);
    view.resize(200, 200);
    QCOMPARE(view.viewportUpdateMode(), QGraphicsView::BoundingRectViewportUpdate);
    QVERIFY(view.optimizationFlags() & QGraphicsView::DontSavePainterState);
    // A scene of 2000 in a view of 200 leaves plenty to scroll, so an unchanged value at the end
    // shows that the wheel did not scroll as well.
    const int scrolled = view.verticalScrollBar()->value();

    QSignalSpy zoom(&view, &AppGraphicsView::zoom);
    QWheelEvent event(QPointF(50, 50), view.mapToGlobal(QPoint(50, 50)), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &event);
    // The signal comes once for an event, even when the turn amounts to 0 steps.
    QCOMPARE(zoom.count(), 1);
    QCOMPARE(zoom.at(0).at(0).toInt(), steps);
    QVERIFY(event.isAccepted());
    QCOMPARE(view.verticalScrollBar()->value(), scrolled);
}

void tst_Canvas::dragMovesLayoutInstances()
{
    AppInstanceTree* tree = window->instanceTree();
    AppInstance* a = new AppInstance(QStringLiteral("Nowhere/A"));
    AppInstance* b = new AppInstance(QStringLiteral("Nowhere/B"));
    for (AppInstance* inst : {a, b}) {
        inst->init();
        inst->setSize(20, 10);
    }
    QVERIFY(tree->insert(a, QModelIndex(), QPointF(10, 10)));
    QVERIFY(tree->insert(b, QModelIndex(), QPointF(50, 30)));

    // The first follows the cursor; the offset of a further one is measured
    // after the first has moved, so that one keeps its place.
    sendDrag(window->scene(), QEvent::GraphicsSceneDragMove, {objectUrl(a), objectUrl(b)}, QPointF(100, 100));
    // When b's turn comes, its offset from a is (50, 30) - (100, 100) = (-50, -70); added to the
    // cursor that gives (50, 30) again. Dragged alone, b is the first and goes to the cursor.
    QCOMPARE(a->scenePos(), QPointF(100, 100));
    QCOMPARE(b->scenePos(), QPointF(50, 30));
    sendDrag(window->scene(), QEvent::GraphicsSceneDragMove, {objectUrl(b)}, QPointF(70, 80));
    QCOMPARE(b->scenePos(), QPointF(70, 80));
    QVERIFY(window->isWindowModified());

    a->term();
    b->term();
    delete a;
    delete b;
}

// Each row names one reason for a drag to have no effect. The test turns it into a changed url,
// flag or action and leaves the rest valid.
void tst_Canvas::dragIgnoresWhatItCannotMove_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("not modifiable") << "fixed";
    QTest::newRow("id without object") << "gone";
    QTest::newRow("the root") << "root";
    QTest::newRow("not an instance") << "other";
    QTest::newRow("class url") << "class";
    QTest::newRow("ignored action") << "ignore";
}

void tst_Canvas::dragIgnoresWhatItCannotMove()
{
    QFETCH(QString, what);
    AppInstance* a = new AppInstance(QStringLiteral("Nowhere/A"));
    a->init();
    a->setSize(20, 10);
    QVERIFY(window->instanceTree()->insert(a, QModelIndex(), QPointF(10, 10)));
    // Clears what the insertion may have set, so that the flag speaks for the drag alone.
    window->setWindowModified(false);

    AppObject other; // registered, but no instance
    other.init();
    QUrl url = objectUrl(a);
    Qt::DropAction action = Qt::CopyAction;
    if (what == QLatin1String("fixed"))
        a->modifiable = false;
    else if (what == QLatin1String("root"))
        url = objectUrl(window->instanceTree()->root());
    else if (what == QLatin1String("gone"))
        url = QUrl(QStringLiteral("vistrumobject:999999:Gone"));
    else if (what == QLatin1String("other"))
        url = QUrl(QStringLiteral("vistrumobject:") + other.id.toString());
    else if (what == QLatin1String("class"))
        url = QUrl(QStringLiteral("vistrumclass:Nowhere/A"));
    else
        action = Qt::IgnoreAction;
    sendDrag(window->scene(), QEvent::GraphicsSceneDragMove, {url}, QPointF(100, 100), action);
    // Before the checks, because a failing QCOMPARE leaves the function at once and other would be
    // destroyed without its term().
    other.term();
    QCOMPARE(a->scenePos(), QPointF(10, 10));
    QVERIFY(!window->isWindowModified());

    a->term();
    delete a;
}

// Dropping an object that is outside the layout makes a new instance of its class at the drop
// point. The preview itself stays outside, so it can be dropped again.
void tst_Canvas::dropCopiesThePreviewInstance()
{
    AppInstanceTree* tree = window->instanceTree();
    // Outside the layout, as the class preview's instance is.
    AppInstance preview(QStringLiteral("Nowhere/A"));
    preview.init();
    const int before = tree->root()->childInstances().size();

    sendDrag(window->scene(), QEvent::GraphicsSceneDrop, {objectUrl(&preview)}, QPointF(30, 40));
    sendDrag(window->scene(), QEvent::GraphicsSceneDrop, {objectUrl(&preview)}, QPointF(60, 40));
    const QList<AppInstance*> children = tree->root()->childInstances();
    // Two drops of the same preview make two instances.
    QCOMPARE(children.size(), before + 2);
    QVERIFY(!preview.parentInstance());
    QVERIFY(!children.contains(&preview));
    QCOMPARE(children.last()->scenePos(), QPointF(60, 40));
    QCOMPARE(children.last()->classId, QStringLiteral("Nowhere/A"));
    // The newest instance takes over the selection from the one dropped before it.
    QVERIFY(children.last()->isSelected());
    QVERIFY(!children.first()->isSelected());
    QVERIFY(window->isWindowModified());

    // One already in the layout gets nothing more at the drop.
    sendDrag(window->scene(), QEvent::GraphicsSceneDrop, {objectUrl(children.last())}, QPointF(90, 90));
    QCOMPARE(tree->root()->childInstances().size(), before + 2);
    preview.term();
}

void tst_Canvas::dropOfUnknownClassCreatesNothing()
{
    AppInstanceTree* tree = window->instanceTree();
    // Compared again after the drop: an instance given up halfway must not stay in the object
    // registry either.
    const int registered = AppId::appObjectCount();
    sendDrag(window->scene(), QEvent::GraphicsSceneDrop, {QUrl(QStringLiteral("vistrumclass:Nowhere/Nothing"))},
             QPointF(30, 40));
    QCOMPARE(tree->root()->childInstances().size(), 0);
    QCOMPARE(AppId::appObjectCount(), registered);
    QVERIFY(!window->isWindowModified());
}

// The keys are sent to the scene, not to an item, and the scene has to pass them on to the
// selected instances. Right and then Down take a and b from (10, 10) to (11, 11), one unit a key;
// c lies at the same spot but is not selected and stays.
void tst_Canvas::keysGoToSelectedInstances()
{
    AppInstanceTree* tree = window->instanceTree();
    AppInstance* a = new AppInstance(QStringLiteral("Nowhere/A"));
    AppInstance* b = new AppInstance(QStringLiteral("Nowhere/B"));
    AppInstance* c = new AppInstance(QStringLiteral("Nowhere/C"));
    for (AppInstance* inst : {a, b, c}) {
        inst->init();
        inst->setSize(20, 10);
        QVERIFY(tree->insert(inst, QModelIndex(), QPointF(10, 10)));
    }
    a->setSelected(true);
    b->setSelected(true);

    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(window->scene(), &right);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(window->scene(), &down);
    QCOMPARE(a->scenePos(), QPointF(11, 11));
    QCOMPARE(b->scenePos(), QPointF(11, 11));
    QCOMPARE(c->scenePos(), QPointF(10, 10));

    for (AppInstance* inst : {a, b, c}) {
        inst->term();
        delete inst;
    }
}

TestInstance* tst_Canvas::addBox()
{
    TestInstance* inst = new TestInstance;
    inst->setSize(40, 20);
    // The width that the instance falls back to when an absolute width comes out as 0.
    inst->pluginSize = QSizeF(40, 20);
    window->instanceTree()->insert(inst, QModelIndex(), QPointF(50, 10));
    // Inserting changes the layout; cleared so that tests can watch the flag from here on.
    window->setWindowModified(false);
    return inst;
}

// The edges are bits that add up: 1 top, 2 bottom, 4 left, 8 right. A corner is the sum of its two
// sides, so top left is 1 + 4 = 5 and bottom right is 2 + 8 = 10.
void tst_Canvas::edges_data()
{
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("edges");
    QTest::newRow("inside") << QSizeF(40, 20) << QPointF(20, 10) << 0;
    // This row and the next mark the limit of the border: x = 1 still belongs to it, x = 2 does
    // not.
    QTest::newRow("one pixel inside the left border") << QSizeF(40, 20) << QPointF(1, 10) << 4;
    QTest::newRow("two pixels in") << QSizeF(40, 20) << QPointF(2, 10) << 0;
    QTest::newRow("top left corner") << QSizeF(40, 20) << QPointF(0.5, 0.5) << 5;
    QTest::newRow("right") << QSizeF(40, 20) << QPointF(39, 10) << 8;
    QTest::newRow("bottom right") << QSizeF(40, 20) << QPointF(39, 19) << 10;
    QTest::newRow("bottom left") << QSizeF(40, 20) << QPointF(0, 19.5) << 6;
    // 40.9 counts as 40, so x = 39 gives the right edge just as in the 40 wide box above.
    QTest::newRow("fractional size truncated") << QSizeF(40.9, 20) << QPointF(39, 10) << 8;
    // The point is near both sides at once: 4 + 8 = 12.
    QTest::newRow("one pixel wide: both sides") << QSizeF(1, 20) << QPointF(0.5, 10) << 12;
}

void tst_Canvas::edges()
{
    QFETCH(QSizeF, size);
    QFETCH(QPointF, at);
    QFETCH(int, edges);
    TestInstance inst;
    inst.setSize(size.width(), size.height());
    QCOMPARE(inst.edgesAt(at), edges);
    inst.term();
}

// Opposite corners share a diagonal, 5 with 10 and 6 with 9. Left and right together (12) are no
// direction to resize in and fall back to the move cursor. An instance that is not modifiable
// shows the forbidden cursor even at an edge.
void tst_Canvas::cursors_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<bool>("modifiable");
    QTest::addColumn<int>("shape");
    QTest::newRow("move") << 0 << true << int(Qt::OpenHandCursor);
    QTest::newRow("top") << 1 << true << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << 2 << true << int(Qt::SizeVerCursor);
    QTest::newRow("left") << 4 << true << int(Qt::SizeHorCursor);
    QTest::newRow("right") << 8 << true << int(Qt::SizeHorCursor);
    QTest::newRow("top left") << 5 << true << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom right") << 10 << true << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom left") << 6 << true << int(Qt::SizeBDiagCursor);
    QTest::newRow("top right") << 9 << true << int(Qt::SizeBDiagCursor);
    QTest::newRow("both sides") << 12 << true << int(Qt::OpenHandCursor);
    QTest::newRow("fixed") << 8 << false << int(Qt::ForbiddenCursor);
}

void tst_Canvas::cursors()
{
    QFETCH(int, edges);
    QFETCH(bool, modifiable);
    QFETCH(int, shape);
    TestInstance inst;
    inst.modifiable = modifiable;
    inst.setEdgeCursor(edges);
    QVERIFY(inst.hasCursor());
    QCOMPARE(int(inst.cursor().shape()), shape);
    inst.term();
}

// Paints the same selected instance twice, once as the canvas and once as a frame. The editing
// marks may appear in the first image but not in the second.
void tst_Canvas::marksOnTheCanvasOnly()
{
    AppGraphicsScene* scene = window->scene();
    TestInstance* inst = addBox();
    // A bigger image than the instance is cut to it.
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(QColor(Qt::blue));
    inst->image = image;
    inst->setSelected(true);

    QImage canvas(320, 240, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&canvas);
        // render() is not virtual, so the cast selects QGraphicsScene's version and goes round
        // AppGraphicsScene's, which would switch edit mode off.
        static_cast<QGraphicsScene*>(scene)->render(&painter); // as the view paints: edit mode on
    }
    const QImage frame = renderScene(*scene, QSize(320, 240));

    // The frame: the image inside the instance, the ground around it.
    const QRgb blue = QColor(Qt::blue).rgba();
    // The box covers columns 50 to 89 and rows 10 to 29; these points include three of its
    // corners, where a selection frame would show.
    for (const QPoint& p : {QPoint(50, 10), QPoint(89, 29), QPoint(60, 15), QPoint(70, 20), QPoint(89, 10)})
        QCOMPARE(frame.pixel(p), blue);
    // Just outside the box. Uncut, the 60 x 30 image would reach to (109, 39) and turn (100, 20)
    // and (60, 30) blue.
    for (const QPoint& p : {QPoint(90, 15), QPoint(100, 20), QPoint(60, 30), QPoint(49, 10)})
        QCOMPARE(frame.pixel(p), white);

    // The canvas: the cross (no pixmap) and the selection frame on top.
    QVERIFY(canvas.pixel(70, 20) != blue);
    QVERIFY(canvas.pixel(50, 10) != blue);
    // Clear of both marks, so the image still shows between them.
    QCOMPARE(canvas.pixel(70, 14), blue);
    inst->setSelected(false);
}

// selectTimer is 0 while no timer runs. It must be set once the selected instance has been
// painted, and go back to 0 after the instance is deselected.
void tst_Canvas::selectionFrameTimer()
{
    TestInstance* inst = addBox();
    AppGraphicsView view;
    view.setScene(window->scene());
    view.resize(400, 300);
    inst->setSelected(true);
    view.grab();
    QVERIFY(inst->selectTimer != 0);
    inst->setSelected(false);
    // Keeps the event loop running while it waits, which timer events need, and allows two
    // seconds, as the timer need not end at once.
    QTRY_COMPARE_WITH_TIMEOUT(inst->selectTimer, 0, 2000);
}

void tst_Canvas::pressOnTheBorderResizes()
{
    // Both boxes lie at the same place; the second is there to show what happens to the rest of
    // the selection.
    TestInstance* inst = addBox();
    TestInstance* other = addBox();
    other->setSelected(true);
    inst->setSelected(true);

    // Hovering: only a selected instance shows the edge cursors.
    hover(inst, QPointF(1, 10));
    QCOMPARE(inst->cursor().shape(), Qt::SizeHorCursor);
    // Removes the cursor left by hovering, so that the one checked after the press was set by the
    // press.
    inst->unsetCursor();
    other->setSelected(false);
    hover(other, QPointF(1, 10));
    QVERIFY(!other->hasCursor());
    other->setSelected(true);

    press(inst, QPointF(1, 10));
    QCOMPARE(inst->resizeEdges, 4);
    QCOMPARE(inst->cursor().shape(), Qt::SizeHorCursor);
    // A press on the border starts a resize and leaves the other selected instances selected.
    QVERIFY(other->isSelected());
    QVERIFY(inst->isSelected());
    QGraphicsSceneMouseEvent release(QEvent::GraphicsSceneMouseRelease);
    release.setButton(Qt::LeftButton);
    inst->mouseReleaseEvent(&release);
    // The release ends the resize and takes the cursor away with it.
    QCOMPARE(inst->resizeEdges, 0);
    QVERIFY(!inst->hasCursor());

    // Away from the border the same press starts a move instead.
    press(inst, QPointF(20, 10));
    QCOMPARE(inst->resizeEdges, 0);
    QCOMPARE(inst->cursor().shape(), Qt::ClosedHandCursor);
}

// The left edge stays at x = 50, so the width is mouseX - 50: 120 gives 70 and 51 gives 1. 2000
// would give 1950 and is held at 800.
void tst_Canvas::resizeRightEdge_data()
{
    QTest::addColumn<double>("mouseX");
    QTest::addColumn<double>("width");
    QTest::newRow("wider") << 120.0 << 70.0;
    QTest::newRow("narrower") << 60.0 << 10.0;
    QTest::newRow("at most 800") << 2000.0 << 800.0;
    QTest::newRow("one pixel") << 51.0 << 1.0;
    // Nothing left: an absolute width of 0 means the plug-in's own width.
    QTest::newRow("left of the instance") << 0.0 << 40.0;
}

void tst_Canvas::resizeRightEdge()
{
    QFETCH(double, mouseX);
    QFETCH(double, width);
    TestInstance* inst = addBox();
    // The width is not absolute at the start, so the change to 4 below is the work of the resize.
    QCOMPARE(inst->wUnits, 0);
    press(inst, QPointF(39, 10));
    QCOMPARE(inst->resizeEdges, 8);
    moveTo(inst, QPointF(mouseX, 15));
    // Absolute from now on; the left edge stays.
    QCOMPARE(inst->wUnits, 4);
    QCOMPARE(inst->size.width(), width);
    QCOMPARE(inst->scenePos(), QPointF(50, 10));
    // Modified only when the size did change.
    QCOMPARE(window->isWindowModified(), width != 40.0);
}

// Dragging the left edge from 50 to 40 moves the instance by -10 and adds 10 to its width, so the
// right edge stays at 90. The mouse's y of 15 changes nothing, as neither top nor bottom is held.
void tst_Canvas::resizeLeftEdgeMovesAndWidens()
{
    TestInstance* inst = addBox();
    press(inst, QPointF(0.5, 10));
    QCOMPARE(inst->resizeEdges, 4);
    moveTo(inst, QPointF(40, 15));
    QCOMPARE(inst->scenePos(), QPointF(40, 10));
    QCOMPARE(inst->size, QSizeF(50, 20));
    QVERIFY(window->isWindowModified());
}

void tst_Canvas::resizeThatChangesNothing()
{
    TestInstance* inst = addBox();
    press(inst, QPointF(39, 10));
    QCOMPARE(inst->resizeEdges, 8);
    // Makes the width absolute beforehand, so that the move cannot count the change of units as a
    // change.
    inst->setWUnits(4);
    window->setWindowModified(false);
    // 90 - 50 = 40, the width it already has.
    moveTo(inst, QPointF(90, 15));
    QCOMPARE(inst->size, QSizeF(40, 20));
    QVERIFY(!window->isWindowModified());
}

void tst_Canvas::fixedInstancesStayPut()
{
    TestInstance* inst = addBox();
    inst->modifiable = false;
    inst->setSelected(true);
    press(inst, QPointF(1, 10));
    QCOMPARE(inst->resizeEdges, 0);
    moveTo(inst, QPointF(10, 80));
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Down, Qt::Key_Delete}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        inst->keyPressEvent(&event);
    }
    // The delete key reaches the window as a posted event. Delivered here, a request sent by
    // mistake would take effect before the checks.
    QCoreApplication::sendPostedEvents(window.get());
    QCOMPARE(inst->scenePos(), QPointF(50, 10));
    QCOMPARE(inst->size, QSizeF(40, 20));
    QVERIFY(!window->isWindowModified());
    // Not moved by the program either.
    inst->setPos(70, 70);
    QCOMPARE(inst->scenePos(), QPointF(50, 10));
}

namespace {

// Notes the destroy requests that reach the main window.
class DestroyWatch : public QObject
{
public:
    // Returning false lets the event go on to the window, which still has to carry out the
    // removal.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == EventDestroyInstance::type())
            ids << static_cast<EventDestroyInstance*>(event)->instanceId;
        return false;
    }
    // In order of arrival, so a repeated request would show as a second entry.
    QList<int> ids;
};

} // namespace

void tst_Canvas::deleteKeyAsksTheWindow()
{
    TestInstance* inst = addBox();
    // Turns null when the instance is deleted; inst itself must not be used after that.
    QPointer<AppInstance> alive(inst);
    // Copied now, because the checks at the end need it when the instance is gone.
    const int id = inst->id.toInt();
    DestroyWatch watch;
    window->installEventFilter(&watch);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // This only posts the request, so the instance still exists for the next key and the position
    // check.
    inst->keyPressEvent(&del);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    inst->keyPressEvent(&other);
    // Another key does nothing (it does not move the instance either).
    QCOMPARE(inst->scenePos(), QPointF(50, 10));
    // Here the window handles the request and deletes the instance.
    QCoreApplication::sendPostedEvents(window.get());
    window->removeEventFilter(&watch);
    QCOMPARE(watch.ids, QList<int>{id});
    // The window removed and deleted it.
    QVERIFY(!alive);
    // The id has left the object registry too, so a later lookup cannot find a deleted object.
    QVERIFY(!AppId(id).hasAppObject());
}

void tst_Canvas::framesFollowLayoutChanges()
{
    // The frame path keeps its list of what to draw between frames; after
    // every kind of change it must still match the scene's own render.
    AppGraphicsScene* scene = window->scene();
    AppInstanceTree* tree = window->instanceTree();
    // Makes a box filled with one colour and inserts it below parent, or below the root when
    // parent is null.
    const auto box = [&](const QColor& colour, const QPointF& at, AppInstance* parent) {
        TestInstance* inst = new TestInstance;
        inst->setSize(40, 20);
        inst->pluginSize = QSizeF(40, 20);
        QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        inst->image = image;
        tree->insert(inst, parent ? tree->indexFromInstance(parent) : QModelIndex(), at);
        return inst;
    };
    // Draws through renderFrame(). If the painter's transform was not restored it returns a null
    // image, which equals no reference, so the next comparison fails.
    const auto frame = [&](const QSize& size = QSize(320, 240)) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red); // as renderScene, for what the scene leaves alone
        QPainter painter(&image);
        scene->renderFrame(&painter, tree->root(), Qt::KeepAspectRatio);
        // The painter is left as it was given.
        if (!painter.worldTransform().isIdentity())
            image = QImage();
        return image;
    };
    const auto reference = [&](const QSize& size = QSize(320, 240)) { return renderScene(*scene, size); };

    // Alpha 180 lets the lower box show through where two overlap, so a wrong drawing order
    // changes the blended colour there.
    TestInstance* red = box(QColor(200, 0, 0, 180), QPointF(10, 10), nullptr);
    TestInstance* green = box(QColor(0, 200, 0, 180), QPointF(30, 20), nullptr);
    TestInstance* blue = box(QColor(0, 0, 200, 180), QPointF(5, 5), green);
    QImage before = frame();
    QCOMPARE(before, reference());
    QCOMPARE(frame(), before); // drawn again from the kept list
    // A smaller device gets the scene scaled, each item on its own transform.
    QCOMPARE(frame(QSize(160, 120)), reference(QSize(160, 120)));
    // The aspect ratio is kept, so the height decides: 43 / 240 is about 0.18, against 160 / 320 =
    // 0.5. Such an uneven scale also tests the rounding of positions.
    QCOMPARE(frame(QSize(160, 43)), reference(QSize(160, 43)));

    // Its child blue moves along without being moved itself, so its place in the kept list has to
    // follow too.
    green->setPos(100, 60);
    QCOMPARE(frame(), reference());
    // Guards against two images that agree because neither shows the move.
    QVERIFY(frame() != before);
    QCOMPARE(frame(QSize(160, 120)), reference(QSize(160, 120)));

    red->setPos(95, 55); // under green, and its child
    QCOMPARE(frame(), reference());
    red->setZValue(green->zValue() + 1); // now above
    QCOMPARE(frame(), reference());

    // Qt hides blue along with its parent, and shows it again with it.
    green->setVisible(false);
    QCOMPARE(frame(), reference());
    green->setVisible(true);
    QCOMPARE(frame(), reference());

    // A new image is taken at every frame.
    QImage yellow(40, 20, QImage::Format_ARGB32_Premultiplied);
    yellow.fill(QColor(200, 200, 0, 255));
    red->image = yellow;
    QCOMPARE(frame(), reference());

    // A child of a child, added after the list was built.
    TestInstance* late = box(QColor(0, 0, 0, 255), QPointF(200, 100), blue);
    QCOMPARE(frame(), reference());
    // Two units in from the corner, clear of the border. At this size scene coordinates and pixels
    // are the same.
    const QPoint inLate = (late->scenePos() + QPointF(2, 2)).toPoint();
    // Shows that late is really drawn; the comparison above would also pass if both images lacked
    // it.
    QCOMPARE(frame().pixel(inLate), QColor(0, 0, 0).rgba());
    tree->remove(late);
    late->term();
    delete late;
    // late is deleted by now, so a list that still held it would reach into freed memory.
    QCOMPARE(frame(), reference());

    // What the list cannot carry goes through the scene's render.
    red->setOpacity(0.5);
    QCOMPARE(frame(), reference());
    // Opaque again, so that the following frames do not take the detour through render() for this
    // reason.
    red->setOpacity(1.0);
    // An item that stops reporting its moves is collected every frame.
    red->setFlag(QGraphicsItem::ItemSendsGeometryChanges, false);
    QCOMPARE(frame(), reference());
    red->setPos(0, 0);
    // Makes sure that the silent move did happen; otherwise the comparison below would prove
    // nothing.
    QCOMPARE(red->pos(), QPointF(0, 0));
    QCOMPARE(frame(), reference());
    red->setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);

    // blue comes before green: deleting a graphics item deletes its children, so the other order
    // would delete blue twice.
    for (TestInstance* inst : {blue, green, red}) {
        tree->remove(inst);
        inst->term();
        delete inst;
    }
    QCOMPARE(frame(), reference());
    // green's corner was here; with the boxes gone the white ground shows.
    QCOMPARE(frame().pixel(100, 60), white);
}

QTEST_MAIN(tst_Canvas)
#include "tst_canvas.moc"
