// Layout instances without a plug-in: the size rule and its inverse, the
// layout passes, the reference setters, re-parenting, and when an instance
// asks its plug-in side for an image.
#include <QtTest>

#include "AppDevice.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppSetupItem.h"
#include "AppState.h"
#include "Events.h"
#include "LibObject.h"

namespace {

// Stands in for an instance's plug-in side: records the render requests.
class RenderRecorder : public LibObject
{
public:
    // Registers itself as the library-side object of the instance's id, so that the render
    // requests for that instance are delivered here.
    explicit RenderRecorder(AppId id_)
        : LibObject(id_, QStringLiteral("twin"), nullptr)
    {
        id.setLibObject(this);
    }
    // Unhooks itself and empties its copy of the id, so the base destructor that runs next finds
    // no id to work with.
    ~RenderRecorder() override
    {
        id.clearLibObject(this);
        id = AppId();
    }
    // A copy of the event's numbers, needed because a posted event is deleted once it has been
    // delivered.
    struct Request {
        int width, widthUnits, widthMod, height, heightUnits, heightMod;
    };
    QList<Request> requests;

protected:
    // Takes the render requests and passes the rest straight to QObject, past whatever LibObject
    // would do with them.
    bool event(QEvent* e) override
    {
        if (e->type() == EventInstanceRender::type()) {
            auto* r = static_cast<EventInstanceRender*>(e);
            requests.append({r->width, r->widthUnits, r->widthMod, r->height, r->heightUnits, r->heightMod});
            return true;
        }
        return QObject::event(e);
    }
};

// Stands in for a library's plug-in side: records the instances each
// destroy message names, one list per message.
class EndRecorder : public LibObject
{
public:
    explicit EndRecorder(AppId id_)
        : LibObject(id_, QStringLiteral("library twin"), nullptr)
    {
        id.setLibObject(this);
    }
    ~EndRecorder() override
    {
        id.clearLibObject(this);
        id = AppId();
    }
    // The outer list has one entry per message, so a test can tell one message with three ids from
    // three messages.
    QList<QList<int>> messages;

protected:
    // The first id sits in a field of its own and the others in a list; both are joined in the
    // order sent, which is what endInstances() compares.
    bool event(QEvent* e) override
    {
        if (e->type() == EventDestroyInstance::type()) {
            auto* d = static_cast<EventDestroyInstance*>(e);
            QList<int> ids{d->instanceId};
            for (int more : d->more)
                ids << more;
            messages << ids;
            return true;
        }
        return QObject::event(e);
    }
};

// Render and destroy messages are posted, not sent, so the recorders stay empty until this runs.
// It is needed as well before checking that nothing was posted.
void drain()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace

// Each test builds its own small tree below a fresh root of 320x240. Positions, references and
// sizes are set on the instances directly, and the recorders show what would have gone to a
// plug-in.
class tst_instancegeometry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rounding_data();
    void rounding();
    void sizeRule_data();
    void sizeRule();
    void inverseRule_data();
    void inverseRule();

    void widthPass_data();
    void widthPass();
    void centreOnOddReference();
    void ownAlignmentMovesAtOnce();
    void firstImageSizesInstance();
    void mutualReferencesTerminate();
    void unchangedPassPostsNothing();
    void dependentsFollowMove();
    void referenceRule();
    void sizeReferenceNotSelfOrBelow();
    void unitsSwitchKeepsWidth();
    void setParentKeepsScenePosition();
    void termReleasesDependents();
    void endInstances_data();
    void endInstances();

    void renderRequests();
    void renderOnlyWhenShownAndLoaded();
    void pathAndSizeHint();
    void obsoleteSetupItems();

private:
    AppInstance* child(AppInstance* parent, double x, double y, double w = -1, double h = -1);
    RenderRecorder* twin(AppInstance* inst);

    AppInstance* root = nullptr;
    // Owned here and deleted in cleanup(), after the instances they belong to.
    QList<RenderRecorder*> twins;
};

// Many expected values rest on this size: 500 permille of the root's width, for example, is 160.
void tst_instancegeometry::init()
{
    root = new AppInstance();
    root->setSize(320, 240);
}

// Deleting the root deletes the instances below it. The recorders go afterwards, so whatever an
// ending instance posts still has a receiver.
void tst_instancegeometry::cleanup()
{
    delete root;
    root = nullptr;
    qDeleteAll(twins);
    twins.clear();
}

// The size is written to the field directly, without a layout pass. When both are negative it
// stays unset at -1 by -1, as in an instance that has had no image yet.
AppInstance* tst_instancegeometry::child(AppInstance* parent, double x, double y, double w, double h)
{
    AppInstance* inst = new AppInstance(QStringLiteral("Test/Box"));
    inst->setParentItem(parent);
    inst->setPos(x, y);
    if (w >= 0 || h >= 0)
        inst->size = QSizeF(w, h);
    return inst;
}

// Tests that expect silence call this after their set-up, so the requests of the set-up don't
// count.
RenderRecorder* tst_instancegeometry::twin(AppInstance* inst)
{
    RenderRecorder* r = new RenderRecorder(inst->id);
    twins.append(r);
    return r;
}

// Halves round up, towards the larger number: 12.5 gives 13 and -2.5 gives -2. That is the floor
// of the value plus 0.5, so -2.6 becomes the floor of -2.1, which is -3.
void tst_instancegeometry::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("12.6") << 12.6 << 13.0;
    QTest::newRow("12.5") << 12.5 << 13.0;
    QTest::newRow("12.4") << 12.4 << 12.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("-2.6") << -2.6 << -3.0;
    QTest::newRow("-0.4") << -0.4 << 0.0;
}

void tst_instancegeometry::rounding()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(AppInstance::roundValue(value), rounded);
    // The same as the integer part of v + 0.5 above 0 and as qRound below.
    QCOMPARE(AppInstance::roundValue(value), value >= 0 ? double(int(value + 0.5)) : double(qRound(value)));

    // Positions are whole pixels, by the same rule.
    AppInstance* inst = child(root, 0, 0);
    inst->setPos(value, value);
    QCOMPARE(inst->pos(), QPointF(rounded, rounded));
}

// Units 0 add the modifier to the reference size, 1 take it in permille of that size, 2 reach to
// the reference's left edge, 3 to its right edge, and 4 use the modifier itself. The result is
// rounded and clamped to 0 to 800. Where a rule can't be applied, the fallback of 7 comes back.
void tst_instancegeometry::sizeRule_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("mod");
    QTest::addColumn<double>("pos");
    QTest::addColumn<double>("fallback");
    QTest::addColumn<double>("refPos");
    QTest::addColumn<double>("refSize");
    QTest::addColumn<double>("result");

    QTest::newRow("0 adjust") << 0 << -10 << 0.0 << 7.0 << 0.0 << 100.0 << 90.0;
    QTest::newRow("0 adjust rounds half up") << 0 << 0 << 0.0 << 7.0 << 0.0 << 40.5 << 41.0;
    // 100 - 105 is -5, which is clamped to 0; the fallback is not used for it.
    QTest::newRow("0 below 0") << 0 << -105 << 0.0 << 7.0 << 0.0 << 100.0 << 0.0;
    QTest::newRow("1 permille") << 1 << 500 << 0.0 << 7.0 << 0.0 << 320.0 << 160.0;
    QTest::newRow("1 permille rounds") << 1 << 333 << 0.0 << 7.0 << 0.0 << 100.0 << 33.0;
    // A share of nothing says nothing about the size, so units 1 need a reference size above 0.
    QTest::newRow("1 zero reference") << 1 << 500 << 0.0 << 7.0 << 0.0 << 0.0 << 7.0;
    QTest::newRow("1 negative reference") << 1 << 500 << 0.0 << 7.0 << 0.0 << -1.0 << 7.0;
    // From x 20 to the reference at 100 there are 80 pixels, and the modifier adds 5.
    QTest::newRow("2 left") << 2 << 5 << 20.0 << 7.0 << 100.0 << 50.0 << 85.0;
    // 20 - 10.5 is 9.5, rounded up to 10. The rounding is done on the result, not on the position.
    QTest::newRow("2 left half") << 2 << 0 << 10.5 << 7.0 << 20.0 << 50.0 << 10.0;
    // The right edge lies at 0 + 320. Less the position 20 and with the modifier -10 that leaves
    // 290.
    QTest::newRow("3 right") << 3 << -10 << 20.0 << 7.0 << 0.0 << 320.0 << 290.0;
    // The reference's own position counts: 10 + 60 - 30 is 40.
    QTest::newRow("3 right of a sibling") << 3 << 0 << 30.0 << 7.0 << 10.0 << 60.0 << 40.0;
    QTest::newRow("4 absolute") << 4 << 80 << 0.0 << 7.0 << 0.0 << 320.0 << 80.0;
    // With units 4 a modifier of 0 or less means that no size was given.
    QTest::newRow("4 zero") << 4 << 0 << 0.0 << 7.0 << 0.0 << 320.0 << 7.0;
    QTest::newRow("4 negative") << 4 << -3 << 0.0 << 7.0 << 0.0 << 320.0 << 7.0;
    QTest::newRow("4 above 800") << 4 << 5000 << 0.0 << 7.0 << 0.0 << 320.0 << 800.0;
    QTest::newRow("5 unknown") << 5 << 80 << 0.0 << 7.0 << 0.0 << 320.0 << 7.0;
    QTest::newRow("-1 unknown") << -1 << 80 << 0.0 << 7.0 << 0.0 << 320.0 << 7.0;
    QTest::newRow("1000 becomes 800") << 0 << 200 << 0.0 << 7.0 << 0.0 << 800.0 << 800.0;
    QTest::newRow("-5 becomes 0") << 2 << -5 << 0.0 << 7.0 << 0.0 << 0.0 << 0.0;
    // The fallback goes through the same clamp as a computed size: 1234 becomes 800, and -1 in the
    // next row 0.
    QTest::newRow("fallback clamped high") << 4 << 0 << 0.0 << 1234.0 << 0.0 << 0.0 << 800.0;
    QTest::newRow("fallback clamped low") << 9 << 0 << 0.0 << -1.0 << 0.0 << 0.0 << 0.0;
}

void tst_instancegeometry::sizeRule()
{
    QFETCH(int, units);
    QFETCH(int, mod);
    QFETCH(double, pos);
    QFETCH(double, fallback);
    QFETCH(double, refPos);
    QFETCH(double, refSize);
    QFETCH(double, result);
    QCOMPARE(AppInstance::sizeFromRef(units, mod, pos, fallback, refPos, refSize), result);
}

// The old modifier is 3 in all rows, a value that none of the computed answers has. Getting 3 back
// therefore means that the modifier was kept, for unknown units or an empty reference.
void tst_instancegeometry::inverseRule_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("mod");
    QTest::addColumn<double>("pos");
    QTest::addColumn<double>("wanted");
    QTest::addColumn<double>("refPos");
    QTest::addColumn<double>("refSize");
    QTest::addColumn<int>("result");

    QTest::newRow("0") << 0 << 3 << 0.0 << 90.0 << 0.0 << 100.0 << -10;
    // 160 of 320 is half, or 500 permille.
    QTest::newRow("1") << 1 << 3 << 0.0 << 160.0 << 0.0 << 320.0 << 500;
    QTest::newRow("1 zero reference keeps mod") << 1 << 3 << 0.0 << 160.0 << 0.0 << 0.0 << 3;
    // The reference starts 80 right of the instance, so a width of 85 needs a modifier of 5.
    QTest::newRow("2") << 2 << 3 << 20.0 << 85.0 << 100.0 << 50.0 << 5;
    // The reference's right edge lies 300 from the instance, so a width of 290 needs -10.
    QTest::newRow("3") << 3 << 3 << 20.0 << 290.0 << 0.0 << 320.0 << -10;
    QTest::newRow("4") << 4 << 3 << 0.0 << 80.0 << 0.0 << 320.0 << 80;
    // The wanted size is clamped and rounded before the modifier is worked out: 1000 counts as
    // 800, 79.5 as 80 and -20 as 0.
    QTest::newRow("4 clamps wanted") << 4 << 3 << 0.0 << 1000.0 << 0.0 << 320.0 << 800;
    QTest::newRow("4 rounds wanted") << 4 << 3 << 0.0 << 79.5 << 0.0 << 320.0 << 80;
    QTest::newRow("4 negative wanted") << 4 << 3 << 0.0 << -20.0 << 0.0 << 320.0 << 0;
    QTest::newRow("unknown keeps mod") << 7 << 3 << 0.0 << 80.0 << 0.0 << 320.0 << 3;
    QTest::newRow("negative keeps mod") << -2 << 3 << 0.0 << 80.0 << 0.0 << 320.0 << 3;
}

// Checks the modifier, then feeds it back into the size rule. That second step is skipped for
// wanted sizes that are fractions or out of range, and for a reference size of 0, where the way
// back can't give the same number.
void tst_instancegeometry::inverseRule()
{
    QFETCH(int, units);
    QFETCH(int, mod);
    QFETCH(double, pos);
    QFETCH(double, wanted);
    QFETCH(double, refPos);
    QFETCH(double, refSize);
    QFETCH(int, result);
    QCOMPARE(AppInstance::modFromSize(units, mod, pos, wanted, refPos, refSize), result);
    // Inverse of the size rule wherever the wanted size is in range.
    if (units >= 0 && units <= 4 && wanted >= 0 && wanted <= 800 && wanted == int(wanted) && refSize > 0)
        QCOMPARE(AppInstance::sizeFromRef(units, result, pos, -1, refPos, refSize), wanted);
}

// The width one pass gives, per kind of width reference.
void tst_instancegeometry::widthPass_data()
{
    QTest::addColumn<QString>("ref");   // "", "parent", "sibling"
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("mod");
    QTest::addColumn<double>("posX");
    QTest::addColumn<double>("pluginWidth");
    QTest::addColumn<double>("width");

    QTest::newRow("units 3 on the parent") << "parent" << 3 << -10 << 20.0 << 50.0 << 290.0;
    QTest::newRow("units 1 on the parent") << "parent" << 1 << 500 << 0.0 << 50.0 << 160.0;
    QTest::newRow("units 0 on the parent") << "parent" << 0 << -20 << 0.0 << 50.0 << 300.0;
    // The parent's left edge is 0 in its children's coordinates, so an instance at x 20 would get
    // -20, clamped to 0.
    QTest::newRow("units 2 on the parent") << "parent" << 2 << 0 << 20.0 << 50.0 << 0.0;
    // The fallback depends on the reference: with one it is the reference's width, here 320, and
    // without one the plug-in's width, as the next row shows.
    QTest::newRow("units 4, mod 0: reference width") << "parent" << 4 << 0 << 0.0 << 50.0 << 320.0;
    QTest::newRow("units 4, mod 0, no reference: plug-in width") << "" << 4 << 0 << 0.0 << 50.0 << 50.0;
    QTest::newRow("units 4, mod -3, no reference") << "" << 4 << -3 << 0.0 << 50.0 << 50.0;
    // Without a reference the plug-in's width takes its place: 50 + 4 is 54.
    QTest::newRow("units 0 no reference") << "" << 0 << 4 << 0.0 << 50.0 << 54.0;
    // The reference's width is also the fallback here, so the result is 0 and not the plug-in's
    // 50.
    QTest::newRow("units 1 on a zero-wide sibling") << "sibling0" << 1 << 500 << 0.0 << 50.0 << 0.0;
    QTest::newRow("units 3 on a sibling") << "sibling" << 3 << 0 << 30.0 << 50.0 << 40.0;
    // The sibling sits at x 10, which gives 10 - 0 + 5.
    QTest::newRow("units 2 on a sibling") << "sibling" << 2 << 5 << 0.0 << 50.0 << 15.0;
    // 5000 permille of 320 is 1600, cut to 800.
    QTest::newRow("above 800") << "parent" << 1 << 5000 << 0.0 << 50.0 << 800.0;
}

void tst_instancegeometry::widthPass()
{
    QFETCH(QString, ref);
    QFETCH(int, units);
    QFETCH(int, mod);
    QFETCH(double, posX);
    QFETCH(double, pluginWidth);
    QFETCH(double, width);

    // Both siblings sit at x 10. The name "sibling0" makes the one with width 0, which is a set
    // size, unlike the default of -1.
    AppInstance* sibling = child(root, 10, 0, ref == "sibling0" ? 0 : 60, 10);
    AppInstance* inst = child(root, posX, 0);
    inst->pluginSize = QSizeF(pluginWidth, 10);
    // Units and modifier are written to the fields, which runs no pass. The single pass comes from
    // setWRef() below or, without a reference, from the direct call to layoutX().
    inst->wUnits = units;
    inst->wMod = mod;
    if (ref == "parent")
        inst->setWRef(root);
    else if (ref.startsWith("sibling"))
        inst->setWRef(sibling);
    else
        inst->layoutX();
    QCOMPARE(inst->wUnits, units);
    QCOMPARE(inst->size.width(), width);
}

void tst_instancegeometry::centreOnOddReference()
{
    AppInstance* ref = child(root, 100, 0, 41, 10);
    AppInstance* inst = child(root, 0, 0, 30, 10);
    inst->pluginSize = QSizeF(30, 10);
    inst->xRefAlign = 1;
    inst->setXRef(ref);
    QCOMPARE(inst->origin.x(), 120.0); // 100 + 41 / 2 in whole numbers
    inst->xRefAlign = 2;
    // The pass returns how far the origin moved: from 120 to the reference's right edge at 100 +
    // 41, which is 21.
    QCOMPARE(inst->layoutX(), 21.0);
    QCOMPARE(inst->origin.x(), 141.0);

    // The parent as reference: no position of its own.
    root->setSize(41, 240);
    AppInstance* onParent = child(root, 0, 0, 30, 10);
    onParent->pluginSize = QSizeF(30, 10);
    onParent->xRefAlign = 1;
    onParent->setXRef(root);
    // Half of 41 in whole numbers. The parent's own position would have no meaning in its child's
    // coordinates, so it counts as 0.
    QCOMPARE(onParent->origin.x(), 20.0);
    // The pass leaves the position to the user's offset.
    QCOMPARE(onParent->pos().x(), 0.0);
}

void tst_instancegeometry::ownAlignmentMovesAtOnce()
{
    // Centre: a growth of 10 moves the instance 5 to the left.
    AppInstance* centred = child(root, 50, 0, 20, 10);
    centred->pluginSize = QSizeF(30, 10);
    centred->xAlign = 1;
    centred->layoutX();
    QCOMPARE(centred->size.width(), 30.0);
    QCOMPARE(centred->pos().x(), 45.0);
    // Without a reference the origin is measured from 0, and centring puts it half of the new
    // width, 15, to the left.
    QCOMPARE(centred->origin.x(), -15.0);

    // Right: the right edge stays.
    AppInstance* right = child(root, 50, 0, 20, 10);
    right->pluginSize = QSizeF(30, 10);
    right->xAlign = 2;
    right->layoutX();
    // Growing from 20 to 30 moves the left edge 10 to the left, from 50 to 40, so the right edge
    // stays at 70.
    QCOMPARE(right->pos().x(), 40.0);

    // A non-modifiable one keeps its place.
    AppInstance* fixed = child(root, 50, 0, 20, 10);
    fixed->pluginSize = QSizeF(30, 10);
    fixed->modifiable = false;
    fixed->xAlign = 2;
    fixed->layoutX();
    // The size still follows the plug-in; just the correction of the position is left out.
    QCOMPARE(fixed->size.width(), 30.0);
    QCOMPARE(fixed->pos().x(), 50.0);
}

// An instance starts without a size. The first image's size becomes the plug-in size, and with no
// size reference set the instance takes it over within the same event.
void tst_instancegeometry::firstImageSizesInstance()
{
    AppInstance* inst = child(root, 5, 5);
    QCOMPARE(inst->size, QSizeF(-1, -1));
    RenderRecorder* rec = twin(inst);
    QImage image(50, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    QSignalSpy rendered(inst, &AppInstance::rendered);
    EventInstanceRendered arrived(inst->id, image, 50, 20);
    QCoreApplication::sendEvent(inst, &arrived);
    QCOMPARE(rendered.count(), 1);
    QCOMPARE(inst->size, QSizeF(50, 20));
    QCOMPARE(inst->pluginSize, QSizeF(50, 20));
    QCOMPARE(inst->image.size(), QSize(50, 20));
    // The change of size asks for an image at the new size.
    drain();
    QVERIFY(!rec->requests.isEmpty());
}

// Two instances that follow each other on both axes would pass a move back and forth for ever. A
// guard per axis marks an instance whose pass is running and ends the circle.
void tst_instancegeometry::mutualReferencesTerminate()
{
    AppInstance* a = child(root, 10, 10, 20, 20);
    AppInstance* b = child(root, 100, 10, 20, 20);
    a->pluginSize = b->pluginSize = QSizeF(20, 20);
    a->setXRef(b);
    b->setXRef(a);
    a->setYRef(b);
    b->setYRef(a);
    QVERIFY(b->xDependents.contains(a) && a->xDependents.contains(b));

    a->moveBy(10, 0);
    // The move by 10 reaches b once, from 100 to 110, and does not come back to a as a second
    // step.
    QCOMPARE(a->pos().x(), 20.0);
    QCOMPARE(b->pos().x(), 110.0);
    // The guards have to be down again after each pass, or the next change would be ignored.
    QVERIFY(!a->xGuard && !b->xGuard && !a->yGuard && !b->yGuard);

    b->xRefAlign = 2;
    b->layoutX();
    a->wUnits = 4;
    // A width change runs through the same circle, now with b held at a's right edge.
    a->setWMod(40);
    QCOMPARE(a->size.width(), 40.0);
    QVERIFY(!a->xGuard && !b->xGuard);
}

// A pass that changes nothing has to stay silent, both towards the plug-in side and towards the
// dependents. Otherwise each refresh would cost a new image.
void tst_instancegeometry::unchangedPassPostsNothing()
{
    AppInstance* ref = child(root, 10, 0, 60, 10);
    AppInstance* inst = child(root, 0, 0);
    AppInstance* dep = child(root, 0, 0);
    inst->pluginSize = dep->pluginSize = QSizeF(30, 10);
    inst->setWRef(ref);
    dep->setXRef(inst);
    // Settles the vertical axis of both as well, so the passes below really have nothing left to
    // do.
    inst->layoutY();
    dep->layoutY();
    RenderRecorder* recInst = twin(inst);
    RenderRecorder* recDep = twin(dep);
    const QPointF depPos = dep->pos();

    // 0 means that the origin did not move.
    QCOMPARE(inst->layoutX(), 0.0);
    QCOMPARE(inst->layoutY(), 0.0);
    drain();
    QVERIFY(recInst->requests.isEmpty());
    QVERIFY(recDep->requests.isEmpty());
    QCOMPARE(dep->pos(), depPos);

    // Setting the current reference or modifier again runs no pass either.
    inst->setWRef(ref);
    inst->setWMod(int(inst->wMod));
    drain();
    QVERIFY(recInst->requests.isEmpty());

    // A real change does.
    inst->wUnits = 4;
    inst->setWMod(25);
    drain();
    QCOMPARE(recInst->requests.size(), 1);
    // With a width reference set the request names the instance's width, here the absolute 25,
    // instead of -1.
    QCOMPARE(recInst->requests.first().width, 25);
}

// A move of the reference is handed on as a distance: a dependent keeps its own place relative to
// it and is not put on top of it.
void tst_instancegeometry::dependentsFollowMove()
{
    AppInstance* anchor = child(root, 10, 10, 40, 40);
    AppInstance* follower = child(root, 80, 90, 10, 10);
    AppInstance* fixed = child(root, 150, 90, 10, 10);
    AppInstance* nested = child(anchor, 5, 5, 10, 10);
    follower->pluginSize = fixed->pluginSize = nested->pluginSize = QSizeF(10, 10);
    follower->setXRef(anchor);
    follower->setYRef(anchor);
    fixed->modifiable = false;
    fixed->setXRef(anchor);
    // Becoming a dependent moved nothing; the offset took up the difference.
    QCOMPARE(follower->pos(), QPointF(80, 90));

    anchor->moveBy(15, -5);
    QCOMPARE(follower->pos(), QPointF(95, 85));
    // A non-modifiable instance stays where it is, even though it has the reference.
    QCOMPARE(fixed->pos(), QPointF(150, 90));

    // Only siblings follow: a child moves with its parent by itself.
    nested->setXRef(anchor);
    // If the nested one followed as a dependent too, the move would count twice for it.
    anchor->moveBy(1, 0);
    QCOMPARE(nested->pos(), QPointF(5, 5));

    // A size change of the reference moves a right-anchored dependent.
    follower->xRefAlign = 2;
    follower->layoutX();
    const double before = follower->pos().x();
    anchor->wUnits = 4;
    anchor->setWMod(60);
    QCOMPARE(anchor->size.width(), 60.0);
    // The anchor grows from 40 to 60, so its right edge moves by 20 and takes the follower along.
    QCOMPARE(follower->pos().x(), before + 20);
}

// A reference has to be the instance's parent or lie somewhere below that parent. A reference
// elsewhere would be measured in coordinates that don't fit, so the setters clear it and reset
// what depended on it.
void tst_instancegeometry::referenceRule()
{
    AppInstance* parent = child(root, 0, 0, 100, 100);
    AppInstance* inst = child(parent, 0, 0, 10, 10);
    AppInstance* sibling = child(parent, 20, 0, 10, 10);
    AppInstance* nephew = child(sibling, 1, 1, 5, 5);
    AppInstance* uncle = child(root, 200, 0, 10, 10);

    QVERIFY(inst->isValidReference(parent));
    QVERIFY(inst->isValidReference(sibling));
    QVERIFY(inst->isValidReference(nephew));
    // The general rule lets an instance refer to itself; the size setters refuse that on their
    // own, as sizeReferenceNotSelfOrBelow() shows.
    QVERIFY(inst->isValidReference(inst));
    QVERIFY(!inst->isValidReference(uncle));
    QVERIFY(!inst->isValidReference(root));
    QVERIFY(!inst->isValidReference(nullptr));
    // The root has no parent, so nothing is valid for it.
    QVERIFY(!root->isValidReference(parent));

    inst->setXRef(sibling);
    inst->xAlign = 2;
    inst->xRefAlign = 1;
    QCOMPARE(inst->xRef, sibling);
    QVERIFY(sibling->xDependents.contains(inst));

    // Outside the parent's subtree: cleared, alignments back to 0.
    inst->setXRef(uncle);
    QCOMPARE(inst->xRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(inst->xAlign, 0);
    QCOMPARE(inst->xRefAlign, 0);
    // The old reference has to forget the instance as well, and the refused one must not list it.
    QVERIFY(!sibling->xDependents.contains(inst));
    QVERIFY(!uncle->xDependents.contains(inst));

    // Listed once when used for both position and width, and kept while one use remains.
    inst->setXRef(sibling);
    inst->setWRef(sibling);
    // Position and width share one list per axis. The entry may go only when neither of them uses
    // the reference any more, which the next two steps check one after the other.
    QCOMPARE(sibling->xDependents.count(inst), 1);
    inst->setXRef(nullptr);
    QCOMPARE(sibling->xDependents.count(inst), 1);
    inst->setWRef(nullptr);
    QCOMPARE(sibling->xDependents.count(inst), 0);
    QCOMPARE(inst->wUnits, 0);
    QCOMPARE(inst->wMod, 0.0);

    inst->hUnits = 3;
    inst->hMod = 7;
    // There was no height reference before. Refusing the new one still sets units and modifier
    // back to 0.
    inst->setHRef(uncle);
    QCOMPARE(inst->hRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(inst->hUnits, 0);
    QCOMPARE(inst->hMod, 0.0);
}

// A size taken from the instance itself or from something inside it would feed on its own result.
// With units 0 and modifier 10 a width of 40 would become 50, then 60, a step more in every pass.
void tst_instancegeometry::sizeReferenceNotSelfOrBelow()
{
    AppInstance* inst = child(root, 0, 0, 40, 40);
    AppInstance* below = child(inst, 2, 2, 10, 10);
    inst->pluginSize = QSizeF(40, 40);

    for (AppInstance* candidate : {inst, below}) {
        inst->wUnits = 0;
        inst->wMod = 10;
        inst->setWRef(candidate);
        QCOMPARE(inst->wRef, static_cast<AppInstance*>(nullptr));
        QCOMPARE(inst->wMod, 0.0);
        inst->setHRef(candidate);
        QCOMPARE(inst->hRef, static_cast<AppInstance*>(nullptr));
    }
    // Its width does not run away over repeated passes.
    inst->layoutX();
    inst->layoutX();
    QCOMPARE(inst->size.width(), 40.0);
}

// Switching the units recomputes the modifier through the inverse rule, so that the width on the
// canvas stays at 50 whatever the units are.
void tst_instancegeometry::unitsSwitchKeepsWidth()
{
    AppInstance* inst = child(root, 30, 0);
    inst->pluginSize = QSizeF(50, 10);
    inst->layoutX();
    QCOMPARE(inst->size.width(), 50.0);

    inst->setWUnits(4);
    QCOMPARE(inst->wUnits, 4);
    QCOMPARE(inst->wMod, 50.0);
    QCOMPARE(inst->size.width(), 50.0);

    inst->setWRef(root);
    inst->setWUnits(1);
    QCOMPARE(inst->wMod, 156.0); // 50 of 320 in permille, truncated
    // 156 permille of 320 is 49.92, which rounds back to 50, so the truncated modifier does no
    // harm to the width.
    QCOMPARE(inst->size.width(), 50.0);

    inst->setWUnits(3);
    // From 30 + 50 = 80 to the parent's edge at 320 there are 240 pixels.
    QCOMPARE(inst->wMod, -240.0); // right edge 240 left of the parent's
    QCOMPARE(inst->size.width(), 50.0);

    inst->setWUnits(-1);
    // Negative units are ignored, and the units set before stay.
    QCOMPARE(inst->wUnits, 3);
}

// Re-parenting changes the coordinates but not the place on the canvas. Each reference is judged
// again from the new parent, so the four below are chosen to lie inside or outside its subtree.
void tst_instancegeometry::setParentKeepsScenePosition()
{
    AppInstance* parent = child(root, 10, 20, 200, 200);
    AppInstance* inst = child(parent, 5, 5, 10, 10);
    AppInstance* sibling = child(parent, 50, 50, 40, 40);   // the new parent
    AppInstance* other = child(parent, 120, 5, 10, 10);     // not below the new parent
    AppInstance* inside = child(sibling, 3, 3, 10, 10);     // a child of the new parent
    AppInstance* dependent = child(parent, 150, 150, 10, 10);
    for (AppInstance* i : {inst, sibling, other, inside, dependent})
        i->pluginSize = QSizeF(10, 10);

    inst->xAlign = 1;
    inst->setXRef(parent);
    inst->setYRef(other);
    inst->setWRef(inside);
    inst->hUnits = 4;
    inst->hMod = 12;
    inst->setHRef(parent);
    dependent->setXRef(inst);
    // Taken after the references were set, since setting them may move the instance.
    const QPointF scene = inst->scenePos();

    inst->setParentInstance(sibling);
    QCOMPARE(inst->parentInstance(), sibling);
    QCOMPARE(inst->scenePos(), scene);
    QCOMPARE(inst->xRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(inst->xAlign, 0);
    QCOMPARE(inst->yRef, static_cast<AppInstance*>(nullptr));
    // The one reference that survives, as it is a child of the new parent and so within reach.
    QCOMPARE(inst->wRef, inside);
    QCOMPARE(inst->hRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(inst->hUnits, 0);
    // Those that referred to the moved instance lose it too, although by the plain rule it would
    // still be valid, being below the dependent's parent.
    QCOMPARE(dependent->xRef, static_cast<AppInstance*>(nullptr));
    QVERIFY(!parent->xDependents.contains(inst));

    // Refused: itself, one of its own children, its current parent.
    AppInstance* own = child(inst, 1, 1, 2, 2);
    // Taking itself or something below it as a parent would make a circle in the tree, and the
    // current parent is no change. In all three cases nothing may move.
    inst->setParentInstance(inst);
    inst->setParentInstance(own);
    inst->setParentInstance(sibling);
    QCOMPARE(inst->parentInstance(), sibling);
    QCOMPARE(inst->scenePos(), scene);

    // Out of the tree: no reference survives.
    inst->setParentInstance(nullptr);
    QCOMPARE(inst->parentInstance(), static_cast<AppInstance*>(nullptr));
    // The width reference that outlived the first move goes now, because without a parent no
    // reference is valid.
    QCOMPARE(inst->wRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(inst->scenePos(), scene);
    inst->setParentInstance(root);
    QCOMPARE(inst->scenePos(), scene);
}

void tst_instancegeometry::termReleasesDependents()
{
    AppInstance* ref = child(root, 10, 10, 30, 30);
    AppInstance* user = child(root, 50, 50, 10, 10);
    user->pluginSize = QSizeF(10, 10);
    user->xAlign = 1;
    user->xRefAlign = 2;
    user->setXRef(ref);
    user->hUnits = 1;
    user->hMod = 500;
    user->setHRef(ref);
    // 500 permille of the reference's 30.
    QCOMPARE(user->size.height(), 15.0);

    // An instance that ends lets go of those leaning on it: they lose the reference, their
    // alignment and units go back to 0, and they are laid out again.
    ref->init();
    ref->term();
    QCOMPARE(user->xRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(user->xAlign, 0);
    QCOMPARE(user->xRefAlign, 0);
    QCOMPARE(user->hRef, static_cast<AppInstance*>(nullptr));
    QCOMPARE(user->hUnits, 0);
    QCOMPARE(user->hMod, 0.0);
    QCOMPARE(user->size.height(), 10.0); // back to the plug-in height
    QVERIFY(ref->xDependents.isEmpty() && ref->yDependents.isEmpty());

    // Deleting an instance that is still referenced leaves no dangling pointer.
    AppInstance* gone = child(root, 0, 0, 10, 10);
    // This instance is deleted without term(), so the release has to work from the destructor as
    // well.
    user->setXRef(gone);
    delete gone;
    QCOMPARE(user->xRef, static_cast<AppInstance*>(nullptr));
}

// Children before their parent, siblings in z order, survivors' references
// to what ends unhooked, and one message to each library naming its
// instances in that order.
void tst_instancegeometry::endInstances_data()
{
    QTest::addColumn<QStringList>("end");
    QTest::addColumn<QStringList>("first");  // the instances the first library is told, in order
    QTest::addColumn<QStringList>("second"); // the same for the second
    // The whole order is a0, a1, a, b, p. Split by library that leaves a0, a, p for the first and
    // a1, b for the second.
    QTest::newRow("a subtree") << QStringList{"p"} << QStringList{"a0", "a", "p"} << QStringList{"a1", "b"};
    QTest::newRow("all of the root's children")
        << QStringList{"p", "s"} << QStringList{"a0", "a", "p", "s"} << QStringList{"a1", "b"};
    QTest::newRow("a leaf") << QStringList{"b"} << QStringList{} << QStringList{"b"};
    // Those given keep the order given; each comes after what is below it.
    QTest::newRow("two given, last first") << QStringList{"b", "a"} << QStringList{"a0", "a"}
                                           << QStringList{"b", "a1"};
}

// Builds one tree whose instances belong to two libraries, ends some of them in one call and
// compares what each library was told, who is still alive and which references are left.
void tst_instancegeometry::endInstances()
{
    QFETCH(QStringList, end);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);

    AppLibrary libOne(nullptr), libTwo(nullptr);
    // Declared after the libraries, so they are destroyed before them, while the libraries' ids
    // are still in use.
    EndRecorder recOne(libOne.id), recTwo(libTwo.id);
    QMap<QString, AppInstance*> byName;
    const auto make = [&byName](const char* name, AppLibrary* lib, AppInstance* under, double z) {
        AppInstance* inst = new AppInstance(QStringLiteral("Test/Box"));
        inst->setObjectName(QLatin1String(name));
        // Two parents with different jobs: the QObject parent says which library the instance
        // belongs to, the parent item where it sits in the layout.
        inst->setParent(lib);
        inst->setParentItem(under);
        inst->setZValue(z);
        inst->size = QSizeF(10, 10);
        inst->init();
        byName.insert(QLatin1String(name), inst);
        return inst;
    };
    // root: p (z 0), s (z 1); p: a (z 0), b (z 1); a: a1 made first with
    // z 1, then a0 with z 0.
    AppInstance* p = make("p", &libOne, root, 0);
    AppInstance* s = make("s", &libOne, root, 1);
    AppInstance* a = make("a", &libOne, p, 0);
    make("b", &libTwo, p, 1);
    make("a1", &libTwo, a, 1);
    // Made after a1 but lower in z, so the order of creation would give a different result from
    // the z order.
    make("a0", &libOne, a, 0);
    // s leans on p, and p on s: one that stays lets go of one that goes.
    s->setXRef(p);
    p->setYRef(s);
    QCOMPARE(s->xRef, p);
    QCOMPARE(p->yRef, s);
    // Delivers and throws away what the set-up may have posted, so that just the messages of the
    // ending are counted.
    drain();
    recOne.messages.clear();
    recTwo.messages.clear();

    QList<AppInstance*> ending;
    for (const QString& name : end)
        ending << byName.value(name);
    // The messages carry bare ids. The names are noted before the ending, while each id still
    // belongs to its instance.
    QHash<int, QString> names;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        names.insert(it.value()->id, it.key());
    AppInstance::endInstances(ending);
    drain();

    // Joins all messages of a recorder into one list of names; the number of messages is checked
    // separately.
    const auto told = [&names](const EndRecorder& rec) {
        QStringList out;
        for (const QList<int>& message : rec.messages) {
            for (int id : message)
                out << names.value(id);
        }
        return out;
    };
    // A library hears about all its instances in a single message, and gets none when nothing of
    // it ends.
    QCOMPARE(recOne.messages.size(), first.isEmpty() ? 0 : 1);
    QCOMPARE(recTwo.messages.size(), second.isEmpty() ? 0 : 1);
    QCOMPARE(told(recOne), first);
    QCOMPARE(told(recTwo), second);
    const QStringList gone = first + second;
    // An ended instance is no longer registered under its id, although the object itself still
    // exists here.
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        QCOMPARE(it.value()->id.hasAppObject(), !gone.contains(it.key()));
    // This is the subtree case, where p ends and s stays. The reference is cleared on s, and s no
    // longer lists p as its dependent.
    if (!gone.contains(QLatin1String("s")) && gone.contains(QLatin1String("p"))) {
        QCOMPARE(s->xRef, static_cast<AppInstance*>(nullptr));
        QVERIFY(!s->yDependents.contains(p));
    }
    if (!gone.contains(QLatin1String("p"))) {
        QCOMPARE(s->xRef, p);
        QCOMPARE(p->yRef, s);
    }
    // The GUI halves are deleted with the scene; the libraries go first.
    for (AppInstance* inst : qAsConst(byName))
        inst->setParent(nullptr);
}

// Reads the numbers that go to the plug-in side. The fields are set directly, because the setters
// would run a layout pass and change the sizes under test.
void tst_instancegeometry::renderRequests()
{
    AppInstance* inst = child(root, 0, 0);
    RenderRecorder* rec = twin(inst);

    // Without size references the plug-in side chooses.
    inst->wUnits = 4;
    inst->wMod = 80;
    inst->hMod = 7;
    inst->requestRender();
    drain();
    QCOMPARE(rec->requests.size(), 1);
    RenderRecorder::Request r = rec->requests.takeFirst();
    // -1 tells the plug-in side to choose the size; units and modifier are sent along all the
    // same.
    QCOMPARE(r.width, -1);
    QCOMPARE(r.widthUnits, 4);
    QCOMPARE(r.widthMod, 80);
    QCOMPARE(r.height, -1);
    QCOMPARE(r.heightUnits, 0);
    QCOMPARE(r.heightMod, 7);

    // With them, the sizes truncated; sizes from a file are clamped first.
    inst->wRef = inst->hRef = root;
    inst->size = QSizeF(120.7, 5000);
    // Far too large for an int, so it is limited to 1000000 before the conversion. The height
    // modifier -33.9 loses its fraction towards 0 and becomes -33.
    inst->wMod = 1e12;
    inst->hMod = -33.9;
    inst->requestRender();
    drain();
    QCOMPARE(rec->requests.size(), 1);
    r = rec->requests.takeFirst();
    QCOMPARE(r.width, 120);
    QCOMPARE(r.height, 800);
    QCOMPARE(r.widthMod, 1000000);
    QCOMPARE(r.heightMod, -33);
    // A negative size and one that is not a number both have to arrive as 0, as converting NaN to
    // an integer has no defined result.
    inst->size = QSizeF(-3, std::numeric_limits<double>::quiet_NaN());
    inst->requestRender();
    drain();
    r = rec->requests.takeFirst();
    QCOMPARE(r.width, 0);
    QCOMPARE(r.height, 0);
    // Taken back by hand like they were set: the root never listed the instance as a dependent and
    // could not release it.
    inst->wRef = inst->hRef = nullptr;

    // A message from the plug-in side asks for one too.
    EventRequestRender ask(inst->id);
    QCoreApplication::sendEvent(inst, &ask);
    drain();
    QCOMPARE(rec->requests.size(), 1);
}

// Holds back requests for as long as the instance is loading or hidden. Layout goes on meanwhile,
// just without asking for images.
void tst_instancegeometry::renderOnlyWhenShownAndLoaded()
{
    AppInstance* inst = child(root, 0, 0);
    RenderRecorder* rec = twin(inst);

    // Having a load record is what marks the instance as still loading.
    inst->loadRecord = new AppInstance::LoadRecord;
    inst->requestRender();
    inst->wUnits = 4;
    inst->setWMod(30); // a pass with a new size
    QCOMPARE(inst->size.width(), 30.0);
    drain();
    QVERIFY(rec->requests.isEmpty());
    delete inst->loadRecord;
    inst->loadRecord = nullptr;
    inst->requestRender();
    drain();
    // The requests held back during loading are not made up for: one call, one request.
    QCOMPARE(rec->requests.size(), 1);
    rec->requests.clear();

    EventRequestVisibility hide(inst->id, false);
    QCoreApplication::sendEvent(inst, &hide);
    QVERIFY(!inst->isVisible());
    EventRequestRender ask(inst->id);
    QCoreApplication::sendEvent(inst, &ask);
    // Neither the plug-in side's request nor the end of the set-up gets past a hidden instance.
    inst->setupComplete();
    drain();
    QVERIFY(rec->requests.isEmpty());

    // Shown again: that alone asks for an image.
    EventRequestVisibility show(inst->id, true);
    QCoreApplication::sendEvent(inst, &show);
    drain();
    QCOMPARE(rec->requests.size(), 1);

    // A hidden parent hides its children as well.
    rec->requests.clear();
    // Qt hides the children of a hidden item along with it, so the instance's own visibility tells
    // both cases.
    root->setVisible(false);
    inst->requestRender();
    drain();
    QVERIFY(rec->requests.isEmpty());
    root->setVisible(true);
}

void tst_instancegeometry::pathAndSizeHint()
{
    // The state object gets no system sampler here. It is created all the same, as the paths below
    // contain the layout file name set on it.
    AppState::setSamplerFactory([]() -> SystemSampler* { return nullptr; });
    AppState state;
    state.setLayout(QDir::tempPath(), QStringLiteral("g19-default.xml"));
    AppInstance* parent = child(root, 0, 0);
    parent->setObjectName(QStringLiteral("Gauge [1]"));
    AppInstance* inner = child(parent, 0, 0);
    inner->setObjectName(QStringLiteral("in/out"));
    // The slash separates the levels of a path, so it can't be part of a name and becomes a dash.
    QCOMPARE(inner->objectName(), QStringLiteral("in-out"));
    QCOMPARE(root->path(), QStringLiteral("/layout/g19-default.xml"));
    QCOMPARE(parent->path(), QStringLiteral("/layout/g19-default.xml/Gauge [1]"));
    QCOMPARE(inner->path(), QStringLiteral("/layout/g19-default.xml/Gauge [1]/in-out"));

    inner->pluginSize = QSizeF(33, 44);
    QCOMPARE(inner->sizeHint(Qt::PreferredSize), QSizeF(33, 44));
    const AppDevice* device = AppDevice::current();
    // An instance may grow to the size of the current device's display and shrink to nothing; the
    // preferred size is the plug-in's.
    QCOMPARE(inner->sizeHint(Qt::MaximumSize), QSizeF(device->width, device->height));
    QCOMPARE(inner->sizeHint(Qt::MinimumSize), QSizeF(0, 0));
}

// Items that were not marked as enumerated are removed, in the instance and in those below it: one
// from the parent and two from the child make 3.
void tst_instancegeometry::obsoleteSetupItems()
{
    AppInstance* parent = child(root, 0, 0);
    AppInstance* inner = child(parent, 0, 0);
    auto add = [](AppInstance* owner, const QString& name, bool enumerated) {
        AppSetupItem* item = new AppSetupItem(owner);
        item->setObjectName(name);
        item->enumerated = enumerated;
        owner->setupItems.append(item);
        return item;
    };
    add(parent, QStringLiteral("kept"), true);
    add(parent, QStringLiteral("stale"), false);
    add(inner, QStringLiteral("old"), false);
    add(inner, QStringLiteral("older"), false);
    add(inner, QStringLiteral("fresh"), true);

    QCOMPARE(parent->removeObsoleteSetupItems(), 3);
    QCOMPARE(parent->setupItems.size(), 1);
    QCOMPARE(parent->setupItems.first()->objectName(), QStringLiteral("kept"));
    QCOMPARE(inner->setupItems.size(), 1);
    // The removed items are really deleted, not merely taken off the list, since the child has a
    // single item object left.
    QCOMPARE(inner->findChildren<AppSetupItem*>().size(), 1);
    QCOMPARE(parent->removeObsoleteSetupItems(), 0);
}

QTEST_MAIN(tst_instancegeometry)
#include "tst_instancegeometry.moc"
