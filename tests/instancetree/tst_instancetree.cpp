// The instance tree model under QAbstractItemModelTester: insert, remove,
// raise, lower and drops of instances and of the test plug-in's class.
#include <QAbstractItemModelTester>
#include <QGraphicsRectItem>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QtTest>

#include "AppDevice.h"
#include "AppGraphicsScene.h"
#include "AppGraphicsView.h"
#include "LayoutRig.h"
#include "ui_MainWindow.h"

using namespace layoutrig;

// Drives the window's instance tree model through its public calls and checks rows, parents, z
// values, references and the registry's counts after each. One rig, with its plug-in started,
// serves the whole run, so tests share the window and the root, and each must leave the layout fit
// for clearing. Around each test, init() hangs a model tester on the tree and cleanup() clears the
// layout before letting the tester go. Tests add instances under the root, act on the tree or the
// window, then read the result back through rows() and the instances themselves.
class tst_instancetree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void emptyBeforeInit();
    void rowsAreZValues();
    void columnsAndRoles();
    void removeRenumbers();
    void insertRefusesCycles();
    void raiseAndLower();
    void dragData();
    void dropMovesInstances();
    void dropOntoOwnDescendant();
    void dropRefusedOrIgnored();
    void dropClassAndPreviewCopy();
    void fitRoot();
    void loadAnnouncesRows_data();
    void loadAnnouncesRows();
    void clearTakesEverythingInOneReset();
    void clearCostFollowsTheLayout();
    void deleteChildrenUnhooksOutsideReferences();
    void rootFromFileIsTheScreen_data();
    void rootFromFileIsTheScreen();

private:
    QStringList rows(const QModelIndex& parent = QModelIndex()) const;
    QMimeData* urls(const QList<AppInstance*>& instances) const;

    // Declared before rig, so the folder outlives the rig that was given its path.
    QTemporaryDir data;
    std::unique_ptr<Rig> rig;
    // Made by init() and deleted by cleanup() for each test; a test may delete it early if it also
    // sets this to null.
    QAbstractItemModelTester* tester = nullptr;
};

void tst_instancetree::initTestCase()
{
    rig.reset(new Rig(data.path()));
    QVERIFY(rig->startPlugin());
}

void tst_instancetree::cleanupTestCase()
{
    rig.reset();
}

void tst_instancetree::init()
{
    // In QtTest mode a broken model rule is reported as a failure of the running test instead of
    // ending the program.
    tester = new QAbstractItemModelTester(rig->tree(), QAbstractItemModelTester::FailureReportingMode::QtTest, this);
}

void tst_instancetree::cleanup()
{
    // The clear comes before the delete so that the tester checks its signals too. The delete also
    // copes with the null that clearCostFollowsTheLayout() leaves.
    rig->window->clearLayout();
    delete tester;
    tester = nullptr;
}

// The names of the rows under parent, in row order, read through the model.
QStringList tst_instancetree::rows(const QModelIndex& parent) const
{
    QStringList out;
    AppInstanceTree* t = rig->tree();
    for (int r = 0; r < t->rowCount(parent); ++r)
        out << t->data(t->index(r, 0, parent)).toString();
    return out;
}

QMimeData* tst_instancetree::urls(const QList<AppInstance*>& instances) const
{
    // One index goes in for each list entry, repeats included, so urls({a, a, a}) stands for a
    // drag of three cells in one row. The caller owns the returned data.
    QModelIndexList list;
    for (AppInstance* inst : instances)
        list << rig->tree()->indexFromInstance(inst);
    return rig->tree()->mimeData(list);
}

void tst_instancetree::emptyBeforeInit()
{
    // A tree without a root has to answer each question with nothing and refuse changes by
    // returning false.
    AppInstanceTree fresh;
    QCOMPARE(fresh.rowCount(), 0);
    QCOMPARE(fresh.columnCount(), 0);
    QVERIFY(!fresh.index(0, 0).isValid());
    QVERIFY(fresh.isEmpty());
    QVERIFY(fresh.allInstances().isEmpty());
    AppInstance loose(QStringLiteral("X/Y"));
    QVERIFY(!fresh.insert(&loose, QModelIndex(), QPointF(0, 0)));
    QVERIFY(!fresh.remove(&loose));
}

void tst_instancetree::rowsAreZValues()
{
    AppInstance* root = rig->root();
    QVERIFY(rig->tree()->isEmpty());
    AppInstance* a = rig->add(root, QStringLiteral("T/a"));
    AppInstance* b = rig->add(root, QStringLiteral("T/b"));
    AppInstance* a1 = rig->add(a, QStringLiteral("T/a1"));
    AppInstance* a2 = rig->add(a, QStringLiteral("T/a2"));
    QVERIFY(!rig->tree()->isEmpty());
    QCOMPARE(a->zValue(), 0.0);
    QCOMPARE(b->zValue(), 1.0);
    QCOMPARE(a2->zValue(), 1.0);
    // The root is no row: the invalid index stands for it, and asking for the root's index gives
    // the invalid one back.
    const QModelIndex ia = rig->tree()->indexFromInstance(a);
    QCOMPARE(ia.row(), 0);
    QCOMPARE(rig->tree()->instanceFromIndex(ia), a);
    QCOMPARE(rig->tree()->instanceFromIndex(QModelIndex()), root);
    QVERIFY(!rig->tree()->indexFromInstance(root).isValid());
    QCOMPARE(rig->tree()->parent(rig->tree()->indexFromInstance(a1)), ia);
    QVERIFY(!rig->tree()->parent(ia).isValid());
    QCOMPARE(rows(ia), (QStringList{a1->objectName(), a2->objectName()}));
    // Depth first, each parent before its children: a, then a1 and a2, then b. The root is left
    // out.
    QCOMPARE(rig->tree()->allInstances(), (QList<AppInstance*>{a, a1, a2, b}));
    QVERIFY(!rig->tree()->index(2, 0).isValid());
    // Only column 0 has children. The cell at column 1 of a's row has none, although a itself has
    // two.
    QVERIFY(!rig->tree()->index(0, 0, rig->tree()->index(0, 1)).isValid());
}

void tst_instancetree::columnsAndRoles()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("clock"));
    // Cleared so that the two check columns differ: column 1 shows selectable, column 2
    // modifiable.
    a->selectable = false;
    AppInstanceTree* t = rig->tree();
    const QModelIndex i0 = t->indexFromInstance(a);
    const QModelIndex i1 = t->index(0, 1);
    const QModelIndex i2 = t->index(0, 2);
    QCOMPARE(t->data(i0, Qt::ToolTipRole).toString(), QStringLiteral("[%1] clock").arg(a->id.toInt()));
    QCOMPARE(t->data(i1, Qt::DisplayRole).toString(), QString());
    QCOMPARE(t->data(i1, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(t->data(i2, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!t->data(i0, Qt::CheckStateRole).isValid());
    // These are Qt alignment flags: 1 is AlignLeft, and 132 is AlignCenter, that is 128 for the
    // vertical centre plus 4 for the horizontal.
    QCOMPARE(t->data(i0, Qt::TextAlignmentRole).toInt(), 1);
    QCOMPARE(t->data(i2, Qt::TextAlignmentRole).toInt(), 132);
    QCOMPARE(t->data(i0, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    // The text colour follows visibility, with no other change to the instance.
    a->setVisible(false);
    QCOMPARE(t->data(i0, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    QCOMPARE(t->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Instance name"));
    QCOMPARE(t->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Instance is modifiable"));
    // A column without a title of its own gets its number in a stock text.
    QCOMPARE(t->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Column 5"));
    QVERIFY(!t->headerData(0, Qt::Vertical).isValid());

    QVERIFY(t->flags(i0) & Qt::ItemIsDragEnabled);
    // Taking modifiable away costs the row its drag flag alone; it can still be selected and
    // dropped on. The invalid index, which is the root, takes drops and nothing else.
    a->modifiable = false;
    QCOMPARE(t->flags(i0), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    QCOMPARE(t->flags(QModelIndex()), Qt::ItemIsDropEnabled);
}

void tst_instancetree::removeRenumbers()
{
    AppInstance* root = rig->root();
    AppInstance* a = rig->add(root, QStringLiteral("T/a"), QPointF(10, 20));
    AppInstance* b = rig->add(root, QStringLiteral("T/b"));
    AppInstance* c = rig->add(root, QStringLiteral("T/c"));
    // A reference from a sibling that stays, which the removal has to undo.
    c->setXRef(a);
    QCOMPARE(c->xRef, a);
    QVERIFY(rig->tree()->remove(a));
    // Outside the tree an instance has z value -1 and no parent, but keeps its scene position, so
    // it can be put back where it was.
    QCOMPARE(a->zValue(), -1.0);
    QVERIFY(!a->parentInstance());
    QCOMPARE(a->scenePos(), QPointF(10, 20));
    QVERIFY(!c->xRef);
    // The rows after the gap close up: b goes from 1 to 0 and c from 2 to 1.
    QCOMPARE(b->zValue(), 0.0);
    QCOMPARE(c->zValue(), 1.0);
    QCOMPARE(rows(), (QStringList{b->objectName(), c->objectName()}));
    // The second call finds a no longer in the tree and returns false.
    QVERIFY(!rig->tree()->remove(a));

    // Back in, at the end, where it was on the screen.
    QVERIFY(rig->tree()->insert(a, rig->tree()->indexFromInstance(b), QPointF(-999, -999)));
    // The point handed to insert() was (-999, -999), yet a's own (10, 20) wins. As b's first child
    // it goes from z value -1 to 0.
    QCOMPARE(a->parentInstance(), b);
    QCOMPARE(a->scenePos(), QPointF(10, 20));
    QCOMPARE(a->zValue(), 0.0);
    // Taken out of use before it is deleted, while b is still its parent.
    a->term();
    delete a;
}

void tst_instancetree::insertRefusesCycles()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"));
    AppInstance* a1 = rig->add(a, QStringLiteral("T/a1"));
    AppInstance* a11 = rig->add(a1, QStringLiteral("T/a11"));
    // Under itself or under its grandchild, a would become its own ancestor. insert() returns
    // false before anything has moved, as the parents below show.
    QVERIFY(!rig->tree()->insert(a, rig->tree()->indexFromInstance(a), QPointF(0, 0)));
    QVERIFY(!rig->tree()->insert(a, rig->tree()->indexFromInstance(a11), QPointF(0, 0)));
    QCOMPARE(a->parentInstance(), rig->root());
    QCOMPARE(a11->parentInstance(), a1);
}

void tst_instancetree::raiseAndLower()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"));
    AppInstance* b = rig->add(rig->root(), QStringLiteral("T/b"));
    AppInstance* c = rig->add(rig->root(), QStringLiteral("T/c"));
    // Persistent indexes on two different columns of one row: a reorder must carry both along, not
    // just column 0.
    const QPersistentModelIndex pa(rig->tree()->indexFromInstance(a));
    const QPersistentModelIndex pa2(rig->tree()->index(0, 2));

    // The ends refuse: c is already the top row and a the bottom one.
    QVERIFY(!rig->tree()->raise(c));
    QVERIFY(!rig->tree()->lower(a));
    // One step swaps a with its next sibling: a, b, c becomes b, a, c.
    QVERIFY(rig->tree()->raise(a));
    QCOMPARE(rows(), (QStringList{b->objectName(), a->objectName(), c->objectName()}));
    QCOMPARE(pa.row(), 1);
    QCOMPARE(pa2.row(), 1);
    QCOMPARE(rig->tree()->instanceFromIndex(pa2), a);
    // This step gives b, c, a. Now a is last, so the next raise is refused and the order stays.
    QVERIFY(rig->tree()->raise(a));
    QVERIFY(!rig->tree()->raise(a));
    QCOMPARE(pa.row(), 2);
    // b has reached row 0 without being moved itself, so it can go no lower.
    QVERIFY(rig->tree()->lower(b) == false);
    // From b, c, a to c, b, a; the z values are then the row numbers 0, 1, 2 again.
    QVERIFY(rig->tree()->lower(c));
    QCOMPARE(rows(), (QStringList{c->objectName(), b->objectName(), a->objectName()}));
    QCOMPARE(c->zValue(), 0.0);
    QCOMPARE(b->zValue(), 1.0);
    QCOMPARE(a->zValue(), 2.0);
}

void tst_instancetree::dragData()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"));
    // The space and the brackets are characters that a URL may encode, so the name shows whether
    // it comes back whole.
    a->setObjectName(QStringLiteral("Gauge [1]"));
    QCOMPARE(rig->tree()->mimeTypes(), QStringList{QStringLiteral("text/uri-list")});
    QCOMPARE(rig->tree()->supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
    // A selected row arrives as one index for each column, and each yields a URL, so the receiver
    // of a drop must cope with the same instance three times over.
    const QModelIndexList row{rig->tree()->index(0, 0), rig->tree()->index(0, 1), rig->tree()->index(0, 2)};
    std::unique_ptr<QMimeData> data(rig->tree()->mimeData(row));
    QCOMPARE(data->urls().size(), 3);
    const QUrl url = data->urls().first();
    QCOMPARE(url.scheme(), QStringLiteral("vistrumobject"));
    QCOMPARE(url.path(QUrl::FullyDecoded), QStringLiteral("%1:Gauge [1]").arg(a->id.toInt()));
    // A trip through text, as a URI list makes, must not change the id or the name.
    QCOMPARE(QUrl(url.toString()).path(QUrl::FullyDecoded), url.path(QUrl::FullyDecoded));
}

void tst_instancetree::dropMovesInstances()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"), QPointF(50, 60));
    // b lies off the origin, so a can stay at (50, 60) on the scene only if its position relative
    // to the parent is worked out anew.
    AppInstance* b = rig->add(rig->root(), QStringLiteral("T/b"), QPointF(5, 5));
    AppInstance* c = rig->add(rig->root(), QStringLiteral("T/c"));
    AppInstance* b1 = rig->add(b, QStringLiteral("T/b1"));
    // Moving to another parent must not cost a its selection.
    a->setSelected(true);
    // Reset here, since only then does the flag checked at the end prove that the drop set it.
    rig->window->setWindowModified(false);

    // Three columns of one row: moved three times, last child all the same.
    std::unique_ptr<QMimeData> data(urls({a, a, a}));
    QVERIFY(rig->tree()->dropMimeData(data.get(), Qt::MoveAction, -1, 0, rig->tree()->indexFromInstance(b)));
    QCOMPARE(a->parentInstance(), b);
    // b1 holds z value 0 under b, so a gets 1, and the repeats leave it there. Under the root b
    // and c drop from 1 and 2 to 0 and 1.
    QCOMPARE(a->zValue(), 1.0);
    QCOMPARE(a->scenePos(), QPointF(50, 60));
    QVERIFY(a->isSelected());
    QCOMPARE(b->zValue(), 0.0);
    QCOMPARE(c->zValue(), 1.0);
    QCOMPARE(rows(rig->tree()->indexFromInstance(b)), (QStringList{b1->objectName(), a->objectName()}));
    QVERIFY(rig->window->isWindowModified());

    // Back to the empty area: under the root, on top.
    data.reset(urls({b1}));
    // Neither the copy action nor row 0 counts here: b1 is moved, not copied, and goes on top with
    // z value 2, after b and c.
    QVERIFY(rig->tree()->dropMimeData(data.get(), Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(b1->parentInstance(), rig->root());
    QCOMPARE(b1->zValue(), 2.0);
    QCOMPARE(a->zValue(), 0.0);
}

void tst_instancetree::dropOntoOwnDescendant()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"));
    AppInstance* a1 = rig->add(a, QStringLiteral("T/a1"));
    rig->window->setWindowModified(false);
    std::unique_ptr<QMimeData> data(urls({a}));
    // Unlike insert(), which returns false for a cycle, the drop returns true and moves nothing.
    // The window must not be marked as modified for it either.
    QVERIFY(rig->tree()->dropMimeData(data.get(), Qt::MoveAction, -1, 0, rig->tree()->indexFromInstance(a1)));
    QVERIFY(rig->tree()->dropMimeData(data.get(), Qt::MoveAction, -1, 0, rig->tree()->indexFromInstance(a)));
    QCOMPARE(a->parentInstance(), rig->root());
    QCOMPARE(a1->parentInstance(), a);
    QVERIFY(!rig->window->isWindowModified());
}

void tst_instancetree::dropRefusedOrIgnored()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"));
    AppInstance* b = rig->add(rig->root(), QStringLiteral("T/b"));
    std::unique_ptr<QMimeData> data(urls({a}));
    const QModelIndex onB = rig->tree()->indexFromInstance(b);
    // A drop on column 1 is refused outright, while an ignored action on column 0 is accepted
    // without any effect.
    QVERIFY(!rig->tree()->dropMimeData(data.get(), Qt::MoveAction, -1, 1, onB));
    QVERIFY(rig->tree()->dropMimeData(data.get(), Qt::IgnoreAction, -1, 0, onB));
    QCOMPARE(a->parentInstance(), rig->root());

    QMimeData other;
    // An id that no instance in the layout has, a class that is not there and a foreign scheme:
    // each is passed over, and the drop still returns true.
    other.setUrls({QUrl(QStringLiteral("vistrumobject:999999:nobody")), QUrl(QStringLiteral("vistrumclass:No/Class")),
                   QUrl(QStringLiteral("http://127.0.0.1/x"))});
    QVERIFY(rig->tree()->dropMimeData(&other, Qt::MoveAction, -1, 0, onB));
    QMimeData none;
    QVERIFY(rig->tree()->dropMimeData(&none, Qt::MoveAction, -1, 0, onB));
    // Still a and b: neither the unusable URLs nor the data without URLs added anything.
    QCOMPARE(rig->tree()->allInstances().size(), 2);

    // A non-modifiable instance is not dragged, but takes drops.
    b->modifiable = false;
    QVERIFY(!(rig->tree()->flags(onB) & Qt::ItemIsDragEnabled));
    QVERIFY(rig->tree()->dropMimeData(data.get(), Qt::MoveAction, -1, 0, onB));
    QCOMPARE(a->parentInstance(), b);
}

void tst_instancetree::dropClassAndPreviewCopy()
{
    AppClass* cls = rig->boxClassObject();
    QVERIFY(cls);
    // Read before the drop, since the class counts up for each instance it numbers. With a counter
    // of 4 the new one is named "Test Box [5]".
    const int next = cls->counter() + 1;
    rig->add(rig->root(), QStringLiteral("T/a"), QPointF(40, 40));
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("vistrumclass:") + boxClass())});
    QVERIFY(rig->tree()->dropMimeData(&data, Qt::CopyAction, -1, 0, QModelIndex()));
    QCOMPARE(rig->tree()->rowCount(), 2);
    // Row 0 is the instance added above, so the dropped one is on top, in row 1.
    AppInstance* fresh = rig->tree()->instanceFromIndex(rig->tree()->index(1, 0));
    QCOMPARE(fresh->objectName(), QStringLiteral("Test Box [%1]").arg(next));
    QCOMPARE(fresh->scenePos(), QPointF(0, 0));
    QCOMPARE(fresh->classId, boxClass());

    // An instance outside the layout (as the class preview's) is copied in.
    AppInstance preview(cls, QString());
    // This one lives on the stack and gets no parent, so the test has to call term() on it before
    // it goes out of scope.
    preview.init();
    std::unique_ptr<QMimeData> drag(new QMimeData);
    drag->setUrls({AppInstanceTree::objectUrl(&preview)});
    const QModelIndex onFresh = rig->tree()->indexFromInstance(fresh);
    // The same kind of URL that moves an instance of the layout makes a new instance here, because
    // preview is not in the tree; preview itself is left without a parent.
    QVERIFY(rig->tree()->dropMimeData(drag.get(), Qt::CopyAction, -1, 0, onFresh));
    QCOMPARE(fresh->childInstances().size(), 1);
    AppInstance* copy = fresh->childInstances().first();
    QVERIFY(copy != &preview);
    QCOMPARE(copy->classId, boxClass());
    QCOMPARE(copy->scenePos(), QPointF(0, 0));
    QVERIFY(!preview.parentInstance());
    QVERIFY(settle(rig->tree()));
    preview.term();
}

void tst_instancetree::fitRoot()
{
    AppInstance* a = rig->add(rig->root(), QStringLiteral("T/a"));
    // Sets a against the right edge of the root, so its origin tells the root's width: 160 wide
    // puts a at x 160.
    a->xRefAlign = 2;
    a->setXRef(rig->root());
    rig->tree()->fitRootToDevice(160, 43, 1);
    QCOMPARE(rig->root()->size, QSizeF(160, 43));
    QCOMPARE(rig->root()->objectName(), AppDevice::current()->name);
    QCOMPARE(a->origin.x(), 160.0);
    // Without arguments the size comes from the current device.
    rig->tree()->fitRootToDevice();
    QCOMPARE(rig->root()->size, QSizeF(AppDevice::current()->width, AppDevice::current()->height));
}

// The main function can stand ahead of the tests below, because the class already declares them.
QTEST_MAIN(tst_instancetree)
void tst_instancetree::loadAnnouncesRows_data()
{
    QTest::addColumn<bool>("keepOne");
    QTest::newRow("into an empty tree") << false;
    QTest::newRow("beside an instance already there") << true;
}

void tst_instancetree::loadAnnouncesRows()
{
    // The model tester of init() watches every signal against the rows.
    QFETCH(bool, keepOne);
    AppInstance* root = rig->root();
    AppInstance* a = rig->add(root, QStringLiteral("T/a"));
    AppInstance* a1 = rig->add(a, QStringLiteral("T/a1"));
    AppInstance* b = rig->add(root, QStringLiteral("T/b"));
    // Names and text are taken now, because clearLayout() deletes these instances.
    const QStringList names{a->objectName(), b->objectName()};
    const QString childName = a1->objectName();
    const QByteArray text = saveText(rig->tree());
    rig->window->clearLayout();
    AppInstance* kept = keepOne ? rig->add(root, QStringLiteral("T/kept")) : nullptr;
    // With nothing kept this is an invalid index, which is then not looked at.
    const QPersistentModelIndex keptRow = kept ? rig->tree()->indexFromInstance(kept) : QModelIndex();

    // The spies start after the clear, so that its own reset is not counted.
    QSignalSpy resets(rig->tree(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rig->tree(), &QAbstractItemModel::rowsInserted);
    QXmlStreamReader reader(text);
    QVERIFY(rig->tree()->load(reader));

    // An empty tree takes the layout as one reset; rows beside others come
    // one by one, and the rows already there keep their indexes.
    QCOMPARE(resets.count(), keepOne ? 0 : 1);
    // The saved text holds three instances, a, a1 and b, and each announces its own row.
    QCOMPARE(inserted.count(), keepOne ? 3 : 0);
    QStringList top = names;
    if (keepOne) {
        QVERIFY(keptRow.isValid());
        QCOMPARE(rig->tree()->instanceFromIndex(keptRow), kept);
        QCOMPARE(keptRow.row(), 0);
        // The kept instance stays in row 0 and pushes the loaded ones down, so a is looked up in
        // row 1 below.
        top.prepend(kept->objectName());
    }
    QCOMPARE(rows(), top);
    QCOMPARE(rows(rig->tree()->index(keepOne ? 1 : 0, 0)), QStringList{childName});
}

namespace {

// A flat run of n instances of the test class under the root, each placed
// after the one before it and sized by the root.
QList<AppInstance*> addFlat(Rig& rig, int n)
{
    QList<AppInstance*> made;
    AppInstance* root = rig.root();
    AppInstance* prev = nullptr;
    for (int i = 0; i < n; ++i) {
        AppInstance* a = rig.add(root, boxClass(), QPointF(i % 300, i % 200));
        // In x the instances form a chain: the first refers to the root, the second to the first,
        // and so on. In y and w all refer to the root, so clearing has to cope with a long chain
        // and with long lists of dependents at once.
        a->setXRef(prev ? prev : root);
        a->setYRef(root);
        a->setWRef(root);
        prev = a;
        made << a;
    }
    return made;
}

} // namespace

void tst_instancetree::clearTakesEverythingInOneReset()
{
    AppInstance* root = rig->root();
    QList<AppInstance*> made = addFlat(*rig, 30);
    AppInstance* top = rig->add(root);
    AppInstance* child = rig->add(top);
    AppInstance* grand = rig->add(child);
    // References between the nested levels, so that whichever goes first, another instance may
    // still point to it.
    child->setXRef(top);
    grand->setXRef(child);
    grand->setYRef(top);
    made << top << child << grand;
    // Not the layout's: it stays.
    auto* foreign = new QGraphicsRectItem(0, 0, 1, 1, root);
    // The loop below needs each plug-in half to exist already.
    QVERIFY(rig->drainLibrary());
    QVERIFY(settle(rig->tree()));

    // A QPointer turns null when its object is deleted, and the ids let the registry be asked
    // after the instances are gone.
    QList<QPointer<AppInstance>> alive;
    QList<int> ids;
    for (AppInstance* a : qAsConst(made)) {
        QVERIFY(a->id.hasLibObject());
        alive << a;
        ids << a->id.toInt();
    }
    // What should be left once the 33 instances made here are gone. The counts cover the whole
    // program, so zero would be the wrong thing to expect.
    const int apps = AppId::appObjectCount() - made.size();
    const int libs = AppId::libObjectCount() - made.size();
    // One at the top level and one nested; the canvas selection must have reached the tree view
    // before the clear for its disappearance to mean anything.
    made.at(3)->setSelected(true);
    child->setSelected(true);
    QItemSelectionModel* treeSelection = rig->window->form()->instanceTreeView->selectionModel();
    QCOMPARE(treeSelection->selectedRows().size(), 2);
    const bool modified = rig->window->isWindowModified();

    QSignalSpy resets(rig->tree(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(rig->tree(), &QAbstractItemModel::rowsAboutToBeRemoved);
    rig->window->clearLayout();

    QCOMPARE(resets.count(), 1);
    // No row removal may be announced beside the reset.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(rig->tree()->rowCount(), 0);
    QVERIFY(rig->tree()->allInstances().isEmpty());
    QVERIFY(root->childInstances().isEmpty());
    for (const QPointer<AppInstance>& a : qAsConst(alive))
        QVERIFY(a.isNull());
    // The root outlives the clear, so entries left in its lists would point to deleted instances.
    QVERIFY(root->xDependents.isEmpty());
    QVERIFY(root->yDependents.isEmpty());
    QVERIFY(rig->window->scene()->selectedItems().isEmpty());
    QVERIFY(treeSelection->selectedRows().isEmpty());
    QCOMPARE(rig->window->isWindowModified(), modified);
    QCOMPARE(foreign->parentItem(), root);
    // The layout left it alone, so the test deletes it.
    delete foreign;
    QVERIFY(rig->tree()->isEmpty());

    // The GUI halves are gone from the registry at once, the plug-in halves
    // once their library has ended them.
    QCOMPARE(AppId::appObjectCount(), apps);
    for (int id : qAsConst(ids))
        QVERIFY(!AppId(id).hasAppObject());
    QVERIFY(rig->drainLibrary());
    QCOMPARE(AppId::libObjectCount(), libs);
    for (int id : qAsConst(ids)) {
        QVERIFY(!AppId(id).hasLibObject());
        // With both halves gone, the id still prints its number, with "(null)" in place of the
        // name.
        QCOMPARE(AppId(id).toString(), QStringLiteral("%1:(null)").arg(id));
    }

    // Clearing an empty layout changes nothing and says nothing.
    rig->window->clearLayout();
    QCOMPARE(resets.count(), 1);
}

void tst_instancetree::clearCostFollowsTheLayout()
{
    // Per instance the clear touches a few items: ten times the instances,
    // about ten times the work. One instance at a time, each removal
    // renumbered every sibling after it.
    // The model tester checks the whole model at every row inserted.
    delete tester;
    tester = nullptr;
    const int sizes[] = {300, 3000};
    quint64 changes[2] = {};
    for (int k = 0; k < 2; ++k) {
        // Each round overwrites the count, so the second one is kept, taken after an earlier fill
        // and clear of the same size.
        for (int round = 0; round < 2; ++round) {
            addFlat(*rig, sizes[k]);
            // Waits for the library first, so that its work on the new instances is not counted as
            // part of the clear.
            QVERIFY(rig->drainLibrary());
            // A running count of item changes; the difference across the clear is its cost, free
            // of the timing noise of a clock.
            const quint64 before = AppInstance::itemRevision();
            rig->window->clearLayout();
            changes[k] = AppInstance::itemRevision() - before;
            QVERIFY(rig->tree()->isEmpty());
            QVERIFY(rig->drainLibrary());
        }
    }
    // At most 8 changes for each instance: 2400 for 300 and 24000 for 3000. Removing 3000 siblings
    // one at a time from the front would renumber 2999 + 2998 + ... + 0, about 4.5 million.
    QVERIFY2(changes[0] <= quint64(8 * sizes[0]), qPrintable(QString::number(changes[0])));
    QVERIFY2(changes[1] <= quint64(8 * sizes[1]), qPrintable(QString::number(changes[1])));
    // What the registry keeps of the cleared objects is bounded by what lives.
    const int apps = AppId::appObjectCount();
    const int libs = AppId::libObjectCount();
    // With 10 objects alive up to 74 entries may be held, with 100 up to 200. The rounds above
    // made and cleared 6600 instances, so entries that pile up would break this.
    QVERIFY2(AppId::heldAppEntriesForTests() <= apps + qMax(64, apps),
             qPrintable(QString::number(AppId::heldAppEntriesForTests())));
    QVERIFY2(AppId::heldLibEntriesForTests() <= libs + qMax(64, libs),
             qPrintable(QString::number(AppId::heldLibEntriesForTests())));
}

void tst_instancetree::deleteChildrenUnhooksOutsideReferences()
{
    // Below a top of their own (not in the model): p's child c goes, while
    // p's sibling s, which refers to c, stays.
    AppInstance top(QStringLiteral("T/top"));
    // Lives on the stack, so its children have to be gone and term() called before the test
    // returns.
    top.init();
    auto* p = new AppInstance(QStringLiteral("T/p"));
    auto* s = new AppInstance(QStringLiteral("T/s"));
    auto* c = new AppInstance(QStringLiteral("T/c"));
    for (AppInstance* a : {p, s, c})
        a->init();
    p->setParentItem(&top);
    s->setParentItem(&top);
    c->setParentItem(p);
    // A reference inside the family, from child to parent; p stays, so c must also leave p's list
    // of dependents.
    c->setXRef(p);
    c->setSize(10, 10);
    s->setXRef(c);
    // Nonzero on purpose, so that the zeros checked later show a real reset.
    s->xAlign = 1;
    s->xRefAlign = 2;
    s->setWRef(c);
    s->setWUnits(1);
    // Points to an instance that stays, so it must come through untouched.
    s->setYRef(&top);
    QCOMPARE(s->xRef, c);
    QCOMPARE(s->wRef, c);
    QCOMPARE(c->xDependents, QList<AppInstance*>{s});
    // Both are taken before the delete, after which c must not be used.
    const QPointer<AppInstance> gone(c);
    const int cid = c->id.toInt();

    p->deleteChildInstances();

    QVERIFY(gone.isNull());
    QVERIFY(!AppId(cid).hasAppObject());
    QVERIFY(p->childInstances().isEmpty());
    // The graphics item's own list must be empty too, not just the one filtered for instances.
    QVERIFY(p->childItems().isEmpty());
    QVERIFY(p->xDependents.isEmpty());
    // As term() leaves it: the references gone with their companions.
    QVERIFY(!s->xRef);
    QVERIFY(!s->wRef);
    QCOMPARE(s->xAlign, 0);
    QCOMPARE(s->xRefAlign, 0);
    QCOMPARE(s->wUnits, 0);
    QCOMPARE(s->yRef, &top);
    QCOMPARE(top.childInstances(), (QList<AppInstance*>{p, s}));

    // Deletes p and s; with s goes the last y reference to top.
    top.deleteChildInstances();
    QVERIFY(top.childInstances().isEmpty());
    QVERIFY(top.yDependents.isEmpty());
    top.term();
}

void tst_instancetree::rootFromFileIsTheScreen_data()
{
    QTest::addColumn<QString>("modifiable");
    QTest::addColumn<QString>("selectable");
    // Each row has at least one flag set that must end up as 0 after loading and saving.
    QTest::newRow("both set by hand") << "1" << "1";
    QTest::newRow("modifiable only") << "1" << "0";
    QTest::newRow("selectable only") << "0" << "1";
}

void tst_instancetree::rootFromFileIsTheScreen()
{
    QFETCH(QString, modifiable);
    QFETCH(QString, selectable);
    // A root edited by hand, and a child half as wide as it.
    const QString path = data.filePath(QStringLiteral("handedited.xml"));
    {
        // The file object closes at the end of this block, so the text is on disk before
        // openLayout() reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The child takes its width from instance 1, the root: mod 500 with units 1 gives half of
        // it. Sized by the file's 320 it would be 160 wide; it has to be half the screen's width
        // instead.
        file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<instance>\n"
                                  " <identity name=\"My screen\" id=\"1\"/>\n"
                                  " <state modifiable=\"%1\" selectable=\"%2\" alerts=\"0\"/>\n"
                                  " <size w=\"320\" h=\"240\"/>\n"
                                  " <instance class=\"T/half\">\n"
                                  "  <identity name=\"Half\" id=\"2\"/>\n"
                                  "  <state modifiable=\"1\" selectable=\"1\" alerts=\"0\"/>\n"
                                  "  <pos x=\"0\" y=\"0\" z=\"0\"/>\n"
                                  "  <w_ref id=\"1\" mod=\"500\" units=\"1\"/>\n"
                                  "  <h_ref id=\"1\" mod=\"0\" units=\"0\"/>\n"
                                  " </instance>\n"
                                  "</instance>\n")
                       .arg(modifiable, selectable)
                       .toUtf8());
    }
    MainWindow* window = rig->window.get();
    // The window must be on the screen, so that the view has its real size when points are mapped
    // and mouse events arrive.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->openLayout(path);
    AppInstance* root = rig->root();
    QCOMPARE(root->childInstances().size(), 1);
    AppInstance* half = root->childInstances().first();
    const QSizeF screen(AppDevice::current()->width, AppDevice::current()->height);
    QCOMPARE(root->size, screen);
    QCOMPARE(half->size.width(), screen.width() / 2);
    // The name is the one thing here the file decides for the root; size and flags come from the
    // program.
    QCOMPARE(root->objectName(), QStringLiteral("My screen"));
    // Putting the root right while loading does not count as a change by the user.
    QVERIFY(!window->isWindowModified());

    // A press on the root's right border and a drag to the left, through
    // the canvas's own mouse handling.
    AppGraphicsView* view = window->form()->layoutView;
    QWidget* port = view->viewport();
    // One unit inside the right edge, halfway down.
    const QPointF edge(screen.width() - 1, screen.height() / 2);
    // Scrolls first, since the mapped points depend on the scroll position; both must then fall
    // inside the viewport.
    view->centerOn(edge);
    const QPoint border = view->mapFromScene(edge);
    const QPoint left = view->mapFromScene(edge - QPointF(60, 0));
    QVERIFY(port->rect().contains(border) && port->rect().contains(left));
    // Makes sure the press hits the root. The child covers the left half only, and a drag on some
    // other item would prove nothing about the root.
    QCOMPARE(view->itemAt(border), static_cast<QGraphicsItem*>(root));
    QMouseEvent press(QEvent::MouseButtonPress, border, port->mapToGlobal(border), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &press);
    // A move names no button of its own but reports the left one as held; the release below names
    // the left button and reports none as held.
    QMouseEvent move(QEvent::MouseMove, left, port->mapToGlobal(left), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(port, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, left, port->mapToGlobal(left), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // sendEvent() returns after the event has been handled, so the results can be checked at once.
    QCoreApplication::sendEvent(port, &release);

    QCOMPARE(root->size, screen);
    // The child follows the root's width, so it would show a resize as well.
    QCOMPARE(half->size.width(), screen.width() / 2);
    QVERIFY(!root->isSelected());
    QVERIFY(!window->isWindowModified());
    QVERIFY(!root->modifiable);
    QVERIFY(!root->selectable);

    // What is saved is the screen's state, under the name the file gave.
    QVERIFY(window->saveLayout());
    // saveLayout() was given no path: it writes back to the file that openLayout() read.
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&saved);
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QLatin1String("instance"));
    QString name, savedModifiable, savedSelectable;
    // Visits the direct children of the root element and stops at its end tag.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("identity"))
            name = reader.attributes().value(QLatin1String("name")).toString();
        else if (reader.name() == QLatin1String("state")) {
            savedModifiable = reader.attributes().value(QLatin1String("modifiable")).toString();
            savedSelectable = reader.attributes().value(QLatin1String("selectable")).toString();
        }
        // Steps over the rest of each child. Without it the next read would meet the end tag of
        // the current element and end the loop early; it also keeps the nested instance's own
        // identity and state from being taken for the root's.
        reader.skipCurrentElement();
    }
    // The loop also ends on malformed text, so this tells a proper end from a broken one.
    QVERIFY(!reader.hasError());
    QCOMPARE(name, QStringLiteral("My screen"));
    QCOMPARE(savedModifiable, QStringLiteral("0"));
    QCOMPARE(savedSelectable, QStringLiteral("0"));
    // The rig's window is shared, so it is hidden again for whatever runs next.
    window->hide();
}

#include "tst_instancetree.moc"
