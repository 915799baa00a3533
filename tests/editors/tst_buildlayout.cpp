/*
 * Builds a small layout the way a user would, then saves, clears and loads it and compares the two
 * trees. Three boxes are dropped on the canvas, two from the class tree and one from the preview;
 * the first gets a new colour in its setup panel and the second is linked to it through the source
 * dialog. The steps build on one another within one test, so a failure early on stops the rest.
 * Snapshot keeps the values of an instance that have to survive the file, and a last edit shows
 * that the link itself works after loading.
 */
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsSceneDragDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include "AppClassTree.h"
#include "AppFileDialog.h"
#include "AppGraphicsScene.h"
#include "AppInstancePreview.h"
#include "AppSetupItemWidgets.h"
#include "AppSetupSpinBox.h"
#include "AppSourceDialog.h"
#include "AppSourceLinkButton.h"
#include "LayoutRig.h"
#include "ui_AppSourceDialog.h"
#include "ui_MainWindow.h"

using layoutrig::Rig;

namespace {

// Sends enter, move and drop in the order a real drag gives them. The events borrow the data and
// the caller keeps it, which lets the test drop the same data twice.
void dropOnCanvas(AppGraphicsScene* scene, QMimeData* mime, const QPointF& at)
{
    for (QEvent::Type type : {QEvent::GraphicsSceneDragEnter, QEvent::GraphicsSceneDragMove, QEvent::GraphicsSceneDrop}) {
        QGraphicsSceneDragDropEvent event(type);
        event.setMimeData(mime);
        event.setProposedAction(Qt::CopyAction);
        event.setPossibleActions(Qt::CopyAction);
        event.setScenePos(at);
        QCoreApplication::sendEvent(scene, &event);
    }
}

// Returns the first item of exactly this name, or null. The test also uses the null to wait for
// items that have not arrived yet.
AppSetupItem* itemNamed(AppObject* owner, const QString& name)
{
    for (AppSetupItem* item : owner->setupItems) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

// Holds copies and no pointers, so it can be compared after the instances it describes are gone.
struct Snapshot
{
    QString name;
    QString classId;
    QPointF pos;
    QVariant color;
    QString subscribe;
    QString publish;
    bool operator==(const Snapshot& o) const
    {
        // Colours are compared as numbers, so a value that comes back as the text 287454020 equals
        // the int 0x11223344. A missing colour counts as 0.
        return name == o.name && classId == o.classId && pos == o.pos && color.toInt() == o.color.toInt()
               && subscribe == o.subscribe && publish == o.publish;
    }
};

// The result follows the order of allInstances(), and lists compare position by position, so the
// order of the instances has to survive as well.
QList<Snapshot> snapshot(AppInstanceTree* tree)
{
    QList<Snapshot> out;
    for (AppInstance* inst : tree->allInstances()) {
        const AppSetupItem* color = itemNamed(inst, QStringLiteral("Color"));
        out.append({inst->objectName(), inst->classId, inst->pos(), color ? color->value : QVariant(),
                    color ? color->subscribePath : QString(), color ? color->publishPath : QString()});
    }
    return out;
}

} // namespace

class tst_buildlayout : public QObject
{
    Q_OBJECT

private slots:
    void builtThroughTheWindowRoundTrips();
};

void tst_buildlayout::builtThroughTheWindowRoundTrips()
{
    // Declared before the rig, so the directory is removed after the rig that uses it.
    QTemporaryDir data;
    Rig rig(data.path());
    QVERIFY(rig.startPlugin());
    MainWindow* w = rig.window.get();
    AppGraphicsScene* scene = w->scene();

    // The class from the class tree, as its view's drag carries it.
    AppClassTree* classes = w->classTree();
    // The search stops at the first hit, so a size of 1 below proves that the class is there, not
    // that it is there once.
    QModelIndexList found = classes->match(classes->index(0, 0), Qt::DisplayRole, QStringLiteral("Test Box"), 1,
                                           Qt::MatchRecursive | Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    std::unique_ptr<QMimeData> fromTree(classes->mimeData(found));
    dropOnCanvas(scene, fromTree.get(), QPointF(10, 12));
    dropOnCanvas(scene, fromTree.get(), QPointF(60, 12));
    // And one from the preview, picked in the class tree.
    w->form()->classTreeView->setCurrentIndex(found.first());
    // The preview instance is waited for before its drag data is taken.
    QTRY_VERIFY(w->previewInstance());
    std::unique_ptr<QMimeData> fromPreview(w->form()->instancePreview->dragData());
    dropOnCanvas(scene, fromPreview.get(), QPointF(20, 40));
    QVERIFY(layoutrig::settle(rig.tree()));
    const QList<AppInstance*> placed = rig.tree()->allInstances();
    QCOMPARE(placed.size(), 3);
    AppInstance* first = placed.at(0);
    AppInstance* second = placed.at(1);
    QTRY_VERIFY(itemNamed(first, QStringLiteral("Color")) && itemNamed(second, QStringLiteral("Color")));

    // An edit in the first one's setup panel.
    std::unique_ptr<QWidget> panel(AppSetupItemWidgets::setupPanel(first, nullptr));
    AppSetupSpinBox* spin = panel->findChild<AppSetupSpinBox*>();
    QVERIFY(spin);
    // The spin box holds the colour as a signed 32-bit number: ff336699 becomes -13408615.
    QCOMPARE(spin->value(), int(0xff336699u));
    spin->setValue(0x11223344);
    QCOMPARE(itemNamed(first, QStringLiteral("Color"))->value.toInt(), 0x11223344);

    // The second one takes its colour from the first, through its link button.
    std::unique_ptr<QWidget> secondPanel(AppSetupItemWidgets::setupPanel(second, nullptr));
    AppSourceLinkButton* link = secondPanel->findChild<AppSourceLinkButton*>();
    QVERIFY(link);
    const QString source = first->objectName() + QStringLiteral("/Color");
    // Carries the outcome out of the lambda. A check that returned early in there would leave the
    // dialog open.
    bool picked = false;
    // Queued before the click because link->click() doesn't return while the modal dialog is open;
    // the lambda runs in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<AppSourceDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->form()->sourceEnabled->click();
        // Searches column 1 for the full path, the first instance's name followed by /Color.
        const QList<QTreeWidgetItem*> hits =
            dialog->form()->sourceTree->findItems(source, Qt::MatchExactly | Qt::MatchRecursive, 1);
        if (hits.size() == 1) {
            dialog->form()->sourceTree->setCurrentItem(hits.first());
            picked = true;
        }
        // Closes the dialog whether or not the source was found, so that click() can return.
        dialog->form()->buttonBox->button(QDialogButtonBox::Close)->click();
    });
    link->click();
    QVERIFY(picked);
    AppSetupItem* secondColor = itemNamed(second, QStringLiteral("Color"));
    QCOMPARE(secondColor->subscribePath, source);
    QCOMPARE(secondColor->value.toInt(), 0x11223344);
    QTRY_COMPARE(link->icon().cacheKey() != 0, true);
    QVERIFY(w->isWindowModified());

    const QList<Snapshot> before = snapshot(rig.tree());
    // A layout of its own: the save asks for its name.
    const QString built = data.path() + QStringLiteral("/built.xml");
    AppFileDialog::setHandler([&built](const AppFileDialog::Request&) { return built; });
    const bool saved = w->saveLayout();
    // The handler refers to a local string, so it is taken out before a check can end the test.
    AppFileDialog::setHandler(nullptr);
    QVERIFY(saved);
    QCOMPARE(w->layoutName(), QStringLiteral("built.xml"));
    // Emptied first, so that what is compared below can come from nothing but the file.
    w->clearLayout();
    QVERIFY(rig.tree()->allInstances().isEmpty());
    QVERIFY(w->loadLayout());
    QVERIFY(layoutrig::settle(rig.tree()));
    const QList<Snapshot> after = snapshot(rig.tree());
    QCOMPARE(after, before);
    // The link works again after loading.
    AppInstance* loadedFirst = rig.tree()->allInstances().at(0);
    // Loading makes new instances, so both are fetched again; first and second belong to the
    // layout that was cleared.
    AppInstance* loadedSecond = rig.tree()->allInstances().at(1);
    std::unique_ptr<QWidget> again(AppSetupItemWidgets::setupPanel(loadedFirst, nullptr));
    again->findChild<AppSetupSpinBox*>()->setValue(0x01020304);
    // The edit reaches the linked item during setValue(), without a turn of the event loop.
    QCOMPARE(itemNamed(loadedSecond, QStringLiteral("Color"))->value.toInt(), 0x01020304);
}

QTEST_MAIN(tst_buildlayout)
#include "tst_buildlayout.moc"
