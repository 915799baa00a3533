/*
 * Checks the class tree and what hangs on it: how class paths become folders and items, what drags
 * and drops do, the Delete key, and the preview of a picked class. The tests of insertion, sorting
 * and MIME data fill an AppClassTree of their own; those that involve the window take it from the
 * Rig that init() builds anew. There, startPlugin() has to come before a class can be previewed,
 * while instances of Gone/Class go into the layout without a plug-in. Picking a class makes the
 * view emit wantPreview, and the window answers by showing it.
 */
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include "AppClassTree.h"
#include "AppInstancePreview.h"
#include "AppTreeView.h"
#include "LayoutRig.h"
#include "ui_MainWindow.h"

using layoutrig::Rig;
using layoutrig::settle;

namespace {

// Looks at direct children only and compares the text exactly, letter case included. The parent
// must not be null, so in nested calls each inner call has to find its item.
QStandardItem* childNamed(QStandardItem* parent, const QString& text)
{
    for (int r = 0; r < parent->rowCount(); ++r) {
        if (parent->child(r)->text() == text)
            return parent->child(r);
    }
    return nullptr;
}

QStringList childTexts(QStandardItem* parent)
{
    QStringList out;
    for (int r = 0; r < parent->rowCount(); ++r)
        out << parent->child(r)->text();
    return out;
}

// Empty for a folder, one id for a class, several for an item that classes of one name share.
QStringList ids(const QStandardItem* item)
{
    return item->data(AppClassTree::ClassIdsRole).toStringList();
}

// Counts everything below the parent but not the parent itself: a root with folder A that holds B
// gives 1 + 1 = 2.
int itemCount(QStandardItem* parent)
{
    int n = parent->rowCount();
    for (int r = 0; r < parent->rowCount(); ++r)
        n += itemCount(parent->child(r));
    return n;
}

// The caller owns the result; the tests hand it to a unique_ptr.
QMimeData* urlData(const QList<QUrl>& urls)
{
    QMimeData* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Builds the URL by which a drag names a layout object. DecodedMode takes the id literally, so a
// percent sign in it would not be read as an escape. previewRendersClass() compares real drag data
// with this, so both have to be built alike.
QUrl objectUrl(const AppObject* o)
{
    QUrl url;
    url.setScheme(QStringLiteral("vistrumobject"));
    url.setPath(o->id.toString(), QUrl::DecodedMode);
    return url;
}

} // namespace

class tst_classtree : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folders();
    void twinsOfOneName();
    void caseTwins_data();
    void caseTwins();
    void sameClassTwiceAddsNothing();
    void sorting();
    void removeKeepsClass();
    void mimeData();
    void drops();

    void libraryFillsTree();
    void currentRequestsPreview();
    void deleteKey();
    void deleteKeyOnShippedClasses();
    void dragPixmap_data();
    void dragPixmap();
    void foreignDropsIgnored();

    void previewRendersClass();
    void previewUnknownClass();
    void previewNeverGrows();
    void previewPressAndRelease();
    void previewDiesWithLibrary();

private:
    // Declared before the rig, so it is destroyed after it. Between tests cleanup() drops the rig
    // first, and the next init() then replaces the directory.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Rig> rig;
    // Belongs to the current rig's window, so a pointer taken from here doesn't outlast a
    // rig.reset().
    AppClassTree* model() const { return rig->window->classTree(); }
};

void tst_classtree::init()
{
    data.reset(new QTemporaryDir);
    rig.reset(new Rig(data->path()));
}

void tst_classtree::cleanup()
{
    rig.reset();
}

void tst_classtree::folders()
{
    AppClassTree tree;
    QCOMPARE(tree.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    // The last entry of the path names the class and those before it name folders, so this makes
    // Tools, Gauges in it, and Gauge as the item with the id.
    tree.insertClass({"Tools", "Gauges", "Gauge"}, "L/Gauge");
    QStandardItem* tools = childNamed(tree.invisibleRootItem(), "Tools");
    QVERIFY(tools);
    // A disabled item can't be selected, which keeps a folder from being picked like a class.
    QVERIFY(!tools->isEnabled());
    QVERIFY(!tools->isEditable());
    QVERIFY(ids(tools).isEmpty());
    QStandardItem* gauge = childNamed(childNamed(tools, "Gauges"), "Gauge");
    QVERIFY(gauge);
    QVERIFY(gauge->isEnabled());
    QVERIFY(!gauge->isEditable());
    QCOMPARE(ids(gauge), QStringList{"L/Gauge"});
    QCOMPARE(gauge->toolTip(), QStringLiteral("L/Gauge"));
    // A folder name in other letter case goes into the same folder.
    tree.insertClass({"TOOLS", "Meters", "Meter"}, "L/Meter");
    // Still one top-level row: TOOLS went into the existing Tools, and the pointer taken before
    // the second insertion shows both subfolders.
    QCOMPARE(tree.invisibleRootItem()->rowCount(), 1);
    QCOMPARE(childTexts(tools), QStringList({"Gauges", "Meters"}));
}

void tst_classtree::twinsOfOneName()
{
    AppClassTree tree;
    tree.insertClass({"Clocks", "Clock"}, "A/Clock");
    tree.insertClass({"Clocks", "Clock"}, "B/Clock");
    QStandardItem* clock = childNamed(childNamed(tree.invisibleRootItem(), "Clocks"), "Clock");
    // With a second class of the same name the item stops standing for one class. It keeps both
    // ids but is disabled, and an enabled child for each id takes over.
    QCOMPARE(ids(clock), QStringList({"A/Clock", "B/Clock"}));
    QCOMPARE(clock->toolTip(), QStringLiteral("2 items"));
    QVERIFY(!clock->isEnabled());
    QCOMPARE(childTexts(clock), QStringList({"A/Clock", "B/Clock"}));
    for (int r = 0; r < 2; ++r) {
        QStandardItem* child = clock->child(r);
        QVERIFY(child->isEnabled());
        QCOMPARE(child->toolTip(), child->text());
        QCOMPARE(ids(child), QStringList{child->text()});
        QCOMPARE(child->rowCount(), 0);
    }
    // A third one joins them.
    tree.insertClass({"Clocks", "Clock"}, "C/Clock");
    // The group grows in place: the pointer found after two insertions is still valid after the
    // third.
    QCOMPARE(clock->toolTip(), QStringLiteral("3 items"));
    QCOMPARE(clock->rowCount(), 3);
}

void tst_classtree::caseTwins_data()
{
    QTest::addColumn<QStringList>("firstPath");
    QTest::addColumn<QString>("firstId");
    QTest::addColumn<QStringList>("secondPath");
    QTest::addColumn<QString>("secondId");
    // Folder names match regardless of case, but class ids don't. These rows hold ids that differ
    // in nothing but case and must stay two classes.
    QTest::newRow("ids differ in case") << QStringList{"Clocks", "Clock"} << "lib/clock" << QStringList{"Clocks", "Clock"}
                                        << "lib/Clock";
    QTest::newRow("names and ids differ in case") << QStringList{"Clocks", "clock"} << "lib/clock"
                                                  << QStringList{"Clocks", "Clock"} << "lib/Clock";
    QTest::newRow("two files, one id in two cases") << QStringList{"T", "Box"} << "vx_box/Box" << QStringList{"T", "Box"}
                                                    << "VX_Box/Box";
}

void tst_classtree::caseTwins()
{
    QFETCH(QStringList, firstPath);
    QFETCH(QString, firstId);
    QFETCH(QStringList, secondPath);
    QFETCH(QString, secondId);
    AppClassTree tree;
    tree.insertClass(firstPath, firstId);
    tree.insertClass(secondPath, secondId);
    // The search uses the first path's exact letters, so where clock and Clock share an item, it
    // also shows that the first spelling is kept.
    QStandardItem* end = childNamed(childNamed(tree.invisibleRootItem(), firstPath.first()), firstPath.last());
    QVERIFY(end);
    QCOMPARE(ids(end).size(), 2);
    QVERIFY(!end->isEnabled());
    // One child per id, matched exactly, and no deeper.
    QCOMPARE(end->rowCount(), 2);
    QStringList expected{firstId, secondId};
    // Sorted by character code, capitals first, as the tree does it: lib/Clock comes before
    // lib/clock.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(childTexts(end), expected);
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(end->child(r)->rowCount(), 0);
        QVERIFY(end->child(r)->isEnabled());
        QCOMPARE(ids(end->child(r)), QStringList{end->child(r)->text()});
    }
    // One folder, the shared item and its two children make 4; a stray extra level or a second
    // item would raise the count.
    QCOMPARE(itemCount(tree.invisibleRootItem()), 4);
}

void tst_classtree::sameClassTwiceAddsNothing()
{
    AppClassTree tree;
    tree.insertClass({"A", "B"}, "L/B");
    tree.insertClass({"A", "B"}, "L/B");
    // Folder A and class B. Had the repeated id been taken for a second class, B would have gained
    // children and been disabled.
    QCOMPARE(itemCount(tree.invisibleRootItem()), 2);
    QStandardItem* b = childNamed(childNamed(tree.invisibleRootItem(), "A"), "B");
    QCOMPARE(ids(b), QStringList{"L/B"});
    QVERIFY(b->isEnabled());
}

void tst_classtree::sorting()
{
    AppClassTree tree;
    tree.insertClass({"Beta"}, "L/b");
    tree.insertClass({"alpha"}, "L/a");
    tree.insertClass({"Gamma"}, "L/g");
    // The order goes by character code, so the capitals B and G come before the small a, unlike
    // the matching of folder names, which ignores case.
    QCOMPARE(childTexts(tree.invisibleRootItem()), QStringList({"Beta", "Gamma", "alpha"}));
}

void tst_classtree::removeKeepsClass()
{
    AppClassTree tree;
    tree.insertClass({"A", "B"}, "L/B");
    tree.removeClass({"A", "B"}, "L/B");
    // Both the folder and the class item are still there after removeClass().
    QCOMPARE(itemCount(tree.invisibleRootItem()), 2);
}

void tst_classtree::mimeData()
{
    AppClassTree tree;
    QCOMPARE(tree.mimeTypes(), QStringList{"text/uri-list"});
    QCOMPARE(tree.supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
    tree.insertClass({"Folder", "Thing"}, "Lib/Thing");
    const QModelIndex folder = tree.index(0, 0);
    const QModelIndex thing = tree.index(0, 0, folder);
    // Two indexes give one URL, because the folder has no id to contribute.
    std::unique_ptr<QMimeData> data(tree.mimeData({folder, thing}));
    QVERIFY(data);
    QCOMPARE(data->urls().size(), 1);
    // The class id is the path of the URL, straight after the scheme's colon and without slashes
    // for a host.
    QCOMPARE(data->urls().first().toString(), QStringLiteral("vistrumclass:Lib/Thing"));
}

void tst_classtree::drops()
{
    AppClassTree* tree = model();
    AppInstance* placed = rig->add(rig->root(), QStringLiteral("Gone/Class"));
    AppInstance* fixed = rig->add(rig->root(), QStringLiteral("Gone/Class"));
    fixed->modifiable = false;
    QCOMPARE(rig->tree()->allInstances().size(), 2);
    std::unique_ptr<QMimeData> data(urlData({objectUrl(placed)}));
    // An ignored drop reports success and changes nothing, while a drop on column 1 is refused.
    // Both leave the two instances in place.
    QVERIFY(tree->dropMimeData(data.get(), Qt::IgnoreAction, -1, 0, QModelIndex()));
    QVERIFY(!tree->dropMimeData(data.get(), Qt::MoveAction, -1, 1, QModelIndex()));
    QCOMPARE(rig->tree()->allInstances().size(), 2);
    // Class URLs, the root and non-modifiable instances stay.
    QUrl cls(QStringLiteral("vistrumclass:Gone/Class"));
    data.reset(urlData({cls, objectUrl(rig->root()), objectUrl(fixed)}));
    // The result is true although nothing is removed, so it tells that the drop was handled, not
    // that an instance went.
    QVERIFY(tree->dropMimeData(data.get(), Qt::MoveAction, -1, 0, QModelIndex()));
    QCOMPARE(rig->tree()->allInstances().size(), 2);
    QVERIFY(rig->root());
    QVERIFY(!rig->window->isWindowModified());
    // A layout instance dropped here leaves the layout.
    QPointer<AppInstance> guard(placed);
    data.reset(urlData({objectUrl(placed)}));
    QVERIFY(tree->dropMimeData(data.get(), Qt::MoveAction, -1, 0, QModelIndex()));
    // The instance is already deleted when dropMimeData() returns; no event loop has to run first.
    QVERIFY(!guard);
    QCOMPARE(rig->tree()->allInstances(), QList<AppInstance*>{fixed});
    QVERIFY(rig->window->isWindowModified());
}

void tst_classtree::libraryFillsTree()
{
    QVERIFY(rig->startPlugin());
    QStandardItem* test = childNamed(model()->invisibleRootItem(), "Test");
    QVERIFY(test);
    QStandardItem* box = childNamed(childNamed(test, "Boxes"), "Test Box");
    QVERIFY(box);
    QCOMPARE(ids(box), QStringList{layoutrig::boxClass()});
}

void tst_classtree::currentRequestsPreview()
{
    QVERIFY(rig->startPlugin());
    AppTreeView* view = rig->window->form()->classTreeView;
    // An id whose library is not loaded, to have an item that looks like a class but has none
    // behind it.
    model()->insertClass({"Stale", "Old"}, "NoLib/Old");
    QSignalSpy wanted(view, &AppTreeView::wantPreview);
    QCOMPARE(rig->window->previewClassId(), QString()); // no preview yet
    const QModelIndex test = model()->indexFromItem(childNamed(model()->invisibleRootItem(), "Test"));
    view->setCurrentIndex(test);
    // Test is a folder, and picking it asks for no preview.
    QCOMPARE(wanted.count(), 0);
    const QModelIndex stale =
        model()->indexFromItem(childNamed(childNamed(model()->invisibleRootItem(), "Stale"), "Old"));
    view->setCurrentIndex(stale);
    // Nothing is asked for here either: the item has an id, but no loaded class answers to it.
    QCOMPARE(wanted.count(), 0);
    const QModelIndex box = model()->indexFromItem(
        childNamed(childNamed(childNamed(model()->invisibleRootItem(), "Test"), "Boxes"), "Test Box"));
    view->setCurrentIndex(box);
    QCOMPARE(wanted.count(), 1);
    QCOMPARE(wanted.first().at(0).toString(), layoutrig::boxClass());
    // The window shows it in the preview.
    QTRY_VERIFY(rig->window->previewInstance());
    QCOMPARE(rig->window->previewInstance()->classId, layoutrig::boxClass());
    QCOMPARE(rig->window->previewClassId(), layoutrig::boxClass());
}

void tst_classtree::deleteKey()
{
    AppTreeView* classes = rig->window->form()->classTreeView;
    AppTreeView* instances = rig->window->form()->instanceTreeView;
    QList<AppInstance*> three;
    for (int i = 0; i < 3; ++i)
        three << rig->add(rig->root(), QStringLiteral("Gone/Class"));
    AppInstance* kept = rig->add(rig->root(), QStringLiteral("Gone/Class"));
    // Extended selection lets the three instances be selected together, so that one key press has
    // to remove them all.
    instances->setSelectionMode(QAbstractItemView::ExtendedSelection);
    instances->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (AppInstance* inst : three)
        instances->selectionModel()->select(rig->tree()->indexFromInstance(inst),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Delete in the class tree must leave the layout alone, even while instances are selected in
    // the other view.
    QTest::keyClick(classes, Qt::Key_Delete);
    // Gives a removal that was merely queued the chance to happen, so the count of 4 means
    // something.
    QCoreApplication::processEvents();
    QCOMPARE(rig->tree()->allInstances().size(), 4);
    QTest::keyClick(instances, Qt::Key_Delete);
    QTRY_COMPARE(rig->tree()->allInstances(), QList<AppInstance*>{kept});
}

// Every class the program ships draws nothing and hides its objects; Delete
// in the instance tree removes them all the same.
void tst_classtree::deleteKeyOnShippedClasses()
{
    // The rig from init() goes first. Passing the new one straight to reset() would build it while
    // the old one still exists.
    rig.reset();
    rig.reset(new Rig(data->path(), QStringLiteral(VX_BIN_DIR)));
    QVERIFY(rig->startPlugin(QStringLiteral(VX_BIN_DIR "/VX_Logic.so")));
    const QList<AppClass*> classes = rig->library->classes();
    // Pins the number of classes in VX_Logic; adding one to the plug-in means changing this as
    // well.
    QCOMPARE(classes.size(), 2);
    AppTreeView* view = rig->window->form()->instanceTreeView;
    AppInstanceTree* tree = rig->tree();

    // Each turn ends with an empty tree, so the next can expect its own instance to be the only
    // one.
    for (const AppClass* cls : classes) {
        // Dropped from the class tree, as a user places one.
        QUrl url;
        url.setScheme(QStringLiteral("vistrumclass"));
        url.setPath(cls->objectName(), QUrl::DecodedMode);
        std::unique_ptr<QMimeData> drop(urlData({url}));
        QVERIFY(tree->dropMimeData(drop.get(), Qt::CopyAction, -1, 0, QModelIndex()));
        QCOMPARE(tree->allInstances().size(), 1);
        QPointer<AppInstance> placed = tree->allInstances().first();
        QCOMPARE(placed->classId, cls->objectName());
        QVERIFY(settle(tree));
        // Waits until the instance is hidden, because Delete on a hidden instance is the case
        // being tested.
        QTRY_VERIFY_WITH_TIMEOUT(!placed->isVisible(), 20000);
        // Resets the flag so that the check at the end of the turn sees a change made by the
        // deletion and not by the drop.
        rig->window->setWindowModified(false);

        view->selectionModel()->select(tree->indexFromInstance(placed),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(view, Qt::Key_Delete);
        QTRY_VERIFY2(!placed, qPrintable(cls->objectName()));
        QVERIFY(tree->allInstances().isEmpty());
        QVERIFY(rig->window->isWindowModified());
    }

    // One that is not modifiable stays, hidden or not.
    AppInstance* fixed = rig->add(rig->root(), classes.first()->objectName());
    QVERIFY(settle(tree));
    QTRY_VERIFY_WITH_TIMEOUT(!fixed->isVisible(), 20000);
    fixed->modifiable = false;
    view->selectionModel()->select(tree->indexFromInstance(fixed),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(view, Qt::Key_Delete);
    // There is no event to wait for when nothing should happen, so a wrong deletion gets 50 ms to
    // show itself.
    QTest::qWait(50);
    QCOMPARE(tree->allInstances(), QList<AppInstance*>{fixed});
}

void tst_classtree::dragPixmap_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QSize>("size");
    // The expected side is size times zoom plus one: 160 * 3 + 1 = 481 and 43 * 3 + 1 = 130. The
    // extra pixel holds the far edge of the outline.
    QTest::newRow("160x43 at 3") << 160 << 43 << 3 << QSize(481, 130);
    QTest::newRow("32x16 at 1") << 32 << 16 << 1 << QSize(33, 17);
    // An invalid QSize() as the expected size tells dragPixmap() to expect a null pixmap.
    QTest::newRow("empty class") << 0 << 0 << 2 << QSize();
    QTest::newRow("unknown size") << -1 << -1 << 1 << QSize();
}

void tst_classtree::dragPixmap()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, zoom);
    QFETCH(QSize, size);
    const QPixmap pixmap = AppTreeView::outlinePixmap(w, h, zoom);
    if (!size.isValid()) {
        QVERIFY(pixmap.isNull());
        return;
    }
    QCOMPARE(pixmap.size(), size);
    const QImage image = pixmap.toImage();
    // Opposite corners are opaque and the middle is clear, so it is an outline and not a filled
    // box. The last pixel is one less than the size: 480, 129 for the first row.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 255);
    QCOMPARE(qAlpha(image.pixel(size.width() - 1, size.height() - 1)), 255);
    QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 0);
}

void tst_classtree::foreignDropsIgnored()
{
    AppTreeView* view = rig->window->form()->classTreeView;
    AppInstance* placed = rig->add(rig->root(), QStringLiteral("Gone/Class"));
    QMimeData data;
    data.setUrls({objectUrl(placed)});
    // No drag of this program runs: the data comes from elsewhere.
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Goes to the viewport, since that is where item views receive their drag events.
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    QVERIFY(!drop.isAccepted());
    // In drops() the same kind of URL given straight to the model removes the instance, so here it
    // is the view that has to hold it back.
    QCOMPARE(rig->tree()->allInstances(), QList<AppInstance*>{placed});
    // The canvas refuses it too.
    QDropEvent canvasDrop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig->window->form()->layoutView->viewport(), &canvasDrop);
    QCOMPARE(rig->tree()->allInstances(), QList<AppInstance*>{placed});
}

void tst_classtree::previewRendersClass()
{
    QVERIFY(rig->startPlugin());
    AppInstancePreview preview(nullptr, Qt::WindowFlags());
    preview.resize(200, 100);
    preview.previewClass(layoutrig::boxClass());
    AppInstance* inst = preview.instance();
    QVERIFY(inst);
    QCOMPARE(inst->objectName(), QStringLiteral("Preview"));
    // The preview instance is a child of the library and has no scene and no parent instance,
    // which keeps it out of the layout.
    QCOMPARE(inst->parent(), static_cast<QObject*>(rig->library));
    QVERIFY(!inst->scene());
    QVERIFY(!inst->parentInstance());
    // Before the first render: the grey frame over the whole width, one pixel high.
    preview.recalcPixmap();
    QCOMPARE(preview.pixmap().size(), QSize(200, 1));
    QTRY_VERIFY(!inst->image.isNull());
    // The pixmap is the rendered image plus one pixel each way for the frame.
    QTRY_COMPARE(preview.pixmap().size(), inst->image.size() + QSize(1, 1));
    const QSize rendered = inst->image.size();
    const QImage shown = preview.pixmap().toImage();
    QCOMPARE(shown.pixel(rendered.width() / 2, rendered.height() / 2), QColor(0x33, 0x66, 0x99).rgba());
    // The zoom slider enlarges it.
    rig->window->form()->layoutZoomSlider->setValue(3);
    QCOMPARE(rig->window->zoomFactor(), 3);
    preview.recalcPixmap(); // the window connects only its own preview
    // The zoom enlarges the image and the frame still adds one pixel: a 32x16 image at 3 would
    // give 97x49.
    QCOMPARE(preview.pixmap().size(), rendered * 3 + QSize(1, 1));
    // Too wide: cut at the widget's width, not shrunk.
    preview.resize(40, 100);
    preview.recalcPixmap();
    // At zoom 3 the image is wider than this widget, so the widget's width sets the limit.
    QCOMPARE(preview.pixmap().width(), 40);
    QVERIFY(preview.pixmap().height() < rendered.height() * 3 + 1);
    // The drag carries the preview instance's object URL.
    std::unique_ptr<QMimeData> data(preview.dragData());
    QCOMPARE(data->urls(), QList<QUrl>{objectUrl(inst)});
    // A new class preview replaces the instance.
    QPointer<AppInstance> old(inst);
    preview.previewClass(layoutrig::boxClass());
    // The former instance is deleted before previewClass() returns, so the two don't exist side by
    // side afterwards.
    QVERIFY(!old);
    QVERIFY(preview.instance());
    preview.term();
    QVERIFY(!preview.instance());
}

void tst_classtree::previewUnknownClass()
{
    AppInstancePreview preview(nullptr, Qt::WindowFlags());
    // Has to exist before the call whose message it counts.
    MessageLog log;
    preview.previewClass(QStringLiteral("No/Such"));
    QCOMPARE(log.count(QStringLiteral("AppInstancePreview::previewClass():  \"No/Such\" not found")), 1);
    QVERIFY(!preview.instance());
}

void tst_classtree::previewNeverGrows()
{
    QVERIFY(rig->startPlugin());
    QWidget holder;
    // The holder on the stack takes ownership of the layout and the preview, so neither is deleted
    // by hand.
    QVBoxLayout* box = new QVBoxLayout(&holder);
    AppInstancePreview* preview = new AppInstancePreview(&holder, Qt::WindowFlags());
    box->addWidget(preview);
    holder.resize(120, 200);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    preview->previewClass(layoutrig::boxClass());
    QTRY_VERIFY(preview->instance() && !preview->instance()->image.isNull());
    // Guards against a loop: if a wide pixmap widened the widget, the next pixmap could be wider
    // still.
    rig->window->form()->layoutZoomSlider->setValue(10); // far wider than the widget
    const int width = preview->width();
    for (int i = 0; i < 5; ++i) {
        preview->recalcPixmap();
        // Lets the layout react to the new pixmap before the next round; five rounds would let
        // even a growth of one pixel add up.
        QCoreApplication::processEvents();
    }
    QCOMPARE(preview->width(), width);
    QVERIFY(preview->pixmap().width() <= width);
    QCOMPARE(preview->minimumWidth(), 0);
}

void tst_classtree::previewPressAndRelease()
{
    QVERIFY(rig->startPlugin());
    AppInstancePreview preview(nullptr, Qt::WindowFlags());
    preview.resize(200, 100);
    preview.previewClass(layoutrig::boxClass());
    // A height above 1 tells the rendered class from the one-pixel-high frame shown before the
    // first render.
    QTRY_VERIFY(!preview.pixmap().isNull() && preview.pixmap().height() > 1);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    // Taken after the widget is on screen, when its size and so the pixmap's place in it are
    // settled.
    const QRect shown = preview.pixmapRect();
    QVERIFY(!shown.isEmpty());
    // Outside the pixmap: nothing recorded, and moving with the button held starts nothing.
    QTest::mousePress(&preview, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    // The point (0, 0) stands for no press, here and after the release.
    QCOMPARE(preview.pressPos(), QPoint(0, 0));
    // Made by hand to state the buttons exactly: a move has no button that changed, while the left
    // one is listed as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 60), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&preview, &move);
    QCOMPARE(preview.pressPos(), QPoint(0, 0));
    // Inside: recorded, and forgotten at the release.
    QTest::mousePress(&preview, Qt::LeftButton, Qt::NoModifier, shown.center());
    QCOMPARE(preview.pressPos(), shown.center());
    // Released without a move in between, since moving with the button held inside the pixmap is
    // what begins a drag.
    QTest::mouseRelease(&preview, Qt::LeftButton, Qt::NoModifier, shown.center());
    QCOMPARE(preview.pressPos(), QPoint(0, 0));
    // No button is held this time, so the move only changes the cursor to the open hand and
    // records nothing.
    QMouseEvent over(QEvent::MouseMove, QPointF(shown.center()), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&preview, &over);
    QCOMPARE(preview.cursor().shape(), Qt::OpenHandCursor);
    QCOMPARE(preview.pressPos(), QPoint(0, 0));
}

void tst_classtree::previewDiesWithLibrary()
{
    QVERIFY(rig->startPlugin());
    AppInstancePreview preview(nullptr, Qt::WindowFlags());
    preview.previewClass(layoutrig::boxClass());
    QVERIFY(preview.instance());
    preview.instance()->term();
    // Deletes the instance behind the preview's back, as happens to a child when its library goes.
    // It is found by the name Preview that previewRendersClass() also checks.
    delete rig->library->findChild<AppInstance*>(QStringLiteral("Preview"));
    // The preview has to notice the loss by itself and drop its pixmap too, without another call
    // to it.
    QVERIFY(!preview.instance());
    QVERIFY(preview.pixmap().isNull());
}

// Makes a QApplication, which the widgets need. The moc file is included after the class because
// Q_OBJECT is used in a source file here and not in a header.
QTEST_MAIN(tst_classtree)
#include "tst_classtree.moc"
