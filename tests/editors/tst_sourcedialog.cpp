/*
 * Checks the dialog that links a setup item to another item's published value. Objects and items
 * are created under the window's plugin root, where the dialog looks for publishers, and the
 * dialog is then built for one edited item. Its tree shows paths as nested folders in column 0 and
 * keeps the path to subscribe to in a hidden column 1. The tests read that tree back as a map, or
 * work the check box, tree and alias field and watch the edited item's paths change.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "AppInstance.h"
#include "AppSourceDialog.h"
#include "AppSourceLinkButton.h"
#include "AppTreeWidget.h"
#include "EditorKit.h"
#include "LayoutRig.h"
#include "ui_AppSourceDialog.h"

using namespace editorkit;
using layoutrig::Rig;

namespace {

// Every source item of the dialog's tree: column 0 path joined by "/" -> value.
void collect(QTreeWidgetItem* node, const QString& prefix, QMap<QString, QString>& out)
{
    const QString path = prefix.isEmpty() ? node->text(0) : prefix + QLatin1Char('/') + node->text(0);
    // Folders cannot be selected, so they only add to the prefix of their children. A path met
    // twice keeps the value met last.
    if (node->flags() & Qt::ItemIsSelectable)
        out.insert(path, node->text(1));
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), path, out);
}

// Starts with an empty prefix, so a top-level folder "A" with the child "Value" gives the key
// "A/Value".
QMap<QString, QString> sources(AppSourceDialog* dialog)
{
    QMap<QString, QString> out;
    QTreeWidget* tree = dialog->form()->sourceTree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        collect(tree->topLevelItem(i), QString(), out);
    return out;
}

} // namespace

class tst_sourcedialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<const AppSetupItem*>("const AppSetupItem*"); }
    void init();
    void cleanup();
    void form();
    void listsOnlyCompatiblePublishers();
    void selectsCurrentSource_data();
    void selectsCurrentSource();
    void exactPathWinsOverCaseTwin();
    void linksAndUnlinks();
    void aliasFollowsTyping();
    void samePathTwice();
    void linkButtonOpensDialog();

private:
    AppObject* object(const QString& name);
    AppSetupItem* item(AppObject* owner, const QString& name, int type, int flags = 0);

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Rig> rig;
};

void tst_sourcedialog::init()
{
    data.reset(new QTemporaryDir);
    rig.reset(new Rig(data->path()));
}

void tst_sourcedialog::cleanup()
{
    rig.reset();
}

// The plugin root becomes the parent, which puts the object among those the dialog searches and
// leaves its deletion to the window.
AppObject* tst_sourcedialog::object(const QString& name)
{
    AppObject* o = new AppObject(rig->window->pluginRoot());
    o->setObjectName(name);
    return o;
}

// Adds the item to its owner's list as well; being the owner's child alone does not enter it
// there. No value is given, so a test that needs one sets it.
AppSetupItem* tst_sourcedialog::item(AppObject* owner, const QString& name, int type, int flags)
{
    AppSetupItem* i = AppSetupItem::fromLib(owner, record(name, type, QVariant(), flags));
    owner->setupItems.append(i);
    return i;
}

// The state for an item with no subscription: box unticked, tree disabled, source name empty and
// gray. The alias field already holds the default publish path, owner name and item name joined by
// "/".
void tst_sourcedialog::form()
{
    AppObject* o = object("Obj");
    AppSetupItem* edited = item(o, "Edited", VX_SETUP_TEXT);
    AppSourceDialog dialog(edited);
    QCOMPARE(dialog.objectName(), QStringLiteral("AppSourceDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edited"));
    QVERIFY(dialog.testAttribute(Qt::WA_DeleteOnClose));
    dialog.setAttribute(Qt::WA_DeleteOnClose, false); // on the stack here
    QCOMPARE(dialog.form()->sourceTree->columnCount(), 2);
    // The hidden column carries the path that is subscribed to, which may differ from the place
    // shown by the folders.
    QVERIFY(dialog.form()->sourceTree->isColumnHidden(1));
    QVERIFY(dialog.form()->sourceTree->isHeaderHidden());
    QCOMPARE(dialog.form()->sourceEnabled->text(), QStringLiteral("Read data from another item"));
    QVERIFY(!dialog.form()->sourceEnabled->isChecked());
    QVERIFY(!dialog.form()->sourceTree->isEnabled());
    QCOMPARE(dialog.form()->sourceName->text(), QString());
    QCOMPARE(dialog.form()->sourceName->styleSheet(), QStringLiteral("color:gray"));
    QCOMPARE(dialog.form()->sourceName->textFormat(), Qt::PlainText);
    QCOMPARE(dialog.form()->publishPath->text(), QStringLiteral("Obj/Edited"));
}

// For an integer item, the slider, text and list items are offered. The boolean and the picture
// are left out, and so are the edited item itself, the item flagged as not publishing and the
// stored one that was not declared.
void tst_sourcedialog::listsOnlyCompatiblePublishers()
{
    AppObject* a = object("A");
    AppSetupItem* edited = item(a, "Number", VX_SETUP_INTEGER);
    item(a, "Slider", VX_SETUP_SLIDER);
    item(a, "Text", VX_SETUP_TEXT);
    item(a, "Flag", VX_SETUP_BOOLEAN);
    item(a, "Picture", VX_SETUP_PNG);
    item(a, "Private", VX_SETUP_INTEGER, VX_FLAG_NOPUBLISH);
    AppSetupItem* stored = new AppSetupItem(a); // restored, not declared this run
    stored->setObjectName(QStringLiteral("Stored"));
    stored->setType(VX_SETUP_INTEGER);
    stored->setPublishPath(QStringLiteral("Stored/Path"));
    AppObject* b = object("B");
    AppSetupItem* absolute = item(b, "List", VX_SETUP_LIST);
    // A leading slash makes the path absolute: the owner's name "B" is not put in front, and the
    // tree shows Shared with Index below it. The hidden column keeps the slash.
    absolute->setPublishPath(QStringLiteral("/Shared/Index"));
    // The class preview's instance is outside the layout: never a source.
    AppInstance* preview = new AppInstance(QStringLiteral("X/Y"));
    // It has the same kind of parent as the other objects, so only its absence from the layout can
    // keep it out of the list.
    preview->setParent(rig->window->pluginRoot());
    preview->setObjectName(QStringLiteral("Preview"));
    item(preview, "Count", VX_SETUP_INTEGER);
    // An instance in the layout is.
    AppInstance* placed = rig->add(rig->root(), QStringLiteral("X/Y"));
    placed->setParent(rig->window->pluginRoot()); // as its library would own it
    item(placed, "Count", VX_SETUP_INTEGER);

    // The dialog is never closed, so its delete-on-close does not act and the test deletes it. The
    // same holds for the other dialogs created with new here.
    AppSourceDialog* dialog = new AppSourceDialog(edited);
    const QMap<QString, QString> got = sources(dialog);
    QMap<QString, QString> expected;
    expected.insert(QStringLiteral("A/Slider"), QStringLiteral("A/Slider"));
    expected.insert(QStringLiteral("A/Text"), QStringLiteral("A/Text"));
    expected.insert(QStringLiteral("Shared/Index"), QStringLiteral("/Shared/Index"));
    // The tree files an instance under its full layout path, with empty parts dropped, while the
    // path to subscribe to is just the instance's name and the item's.
    const QString placedPath = placed->path().split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'))
                               + QStringLiteral("/Count");
    expected.insert(placedPath, placed->objectName() + QStringLiteral("/Count"));
    QCOMPARE(got, expected);
    // Folders are there but cannot be chosen.
    QTreeWidgetItem* folder = dialog->form()->sourceTree->topLevelItem(0);
    QVERIFY(!(folder->flags() & Qt::ItemIsSelectable));
    QVERIFY(folder->toolTip(0).isEmpty());
    delete dialog;
    delete preview;
}

// Three states of the source name: gray without a subscription, green when a publisher is found,
// red when the path has none. Only the green case selects something in the tree.
void tst_sourcedialog::selectsCurrentSource_data()
{
    QTest::addColumn<QString>("subscribed");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("selected");
    QTest::newRow("none") << QString() << "color:gray" << false;
    QTest::newRow("found") << "A/Value" << "color:green" << true;
    QTest::newRow("missing") << "Gone/Value" << "color:red" << false;
}

void tst_sourcedialog::selectsCurrentSource()
{
    QFETCH(QString, subscribed);
    QFETCH(QString, style);
    QFETCH(bool, selected);
    AppObject* a = object("A");
    item(a, "Value", VX_SETUP_TEXT);
    AppObject* b = object("B");
    AppSetupItem* edited = item(b, "In", VX_SETUP_TEXT);
    edited->setSubscribePath(subscribed);
    AppSourceDialog* dialog = new AppSourceDialog(edited);
    QCOMPARE(dialog->form()->sourceName->styleSheet(), style);
    QCOMPARE(dialog->form()->sourceName->text(), subscribed);
    // The box follows the presence of a path, not of a publisher, so a missing source still shows
    // as ticked.
    QCOMPARE(dialog->form()->sourceEnabled->isChecked(), !subscribed.isEmpty());
    QTreeWidgetItem* current = dialog->form()->sourceTree->currentItem();
    QCOMPARE(current != nullptr, selected);
    if (current)
        QCOMPARE(current->text(1), subscribed);
    // Opening the dialog kept the subscription as it was.
    QCOMPARE(edited->subscribePath, subscribed);
    delete dialog;
}

// Two publishers differ only in case. An exact match must win wherever it stands in the tree, and
// opening the dialog must then leave the path untouched.
void tst_sourcedialog::exactPathWinsOverCaseTwin()
{
    AppObject* upper = object("A");
    item(upper, "Value", VX_SETUP_TEXT);
    AppObject* lower = object("a");
    item(lower, "value", VX_SETUP_TEXT);
    AppObject* b = object("B");
    AppSetupItem* edited = item(b, "In", VX_SETUP_TEXT);

    edited->setSubscribePath(QStringLiteral("a/value"));
    AppSourceDialog* dialog = new AppSourceDialog(edited);
    QCOMPARE(dialog->form()->sourceTree->currentItem()->text(1), QStringLiteral("a/value"));
    QCOMPARE(edited->subscribePath, QStringLiteral("a/value"));
    delete dialog;

    // Only a case twin: found, and the publisher's own form is taken.
    edited->setSubscribePath(QStringLiteral("A/VALUE"));
    dialog = new AppSourceDialog(edited);
    QCOMPARE(dialog->form()->sourceName->styleSheet(), QStringLiteral("color:green"));
    // Neither twin matches "A/VALUE" exactly, so either may be taken; what counts is that the item
    // now holds a path that is really published.
    QVERIFY(QStringList({"A/Value", "a/value"}).contains(edited->subscribePath));
    delete dialog;
}

void tst_sourcedialog::linksAndUnlinks()
{
    AppObject* a = object("A");
    AppSetupItem* source = item(a, "Value", VX_SETUP_TEXT);
    // Set before the link exists, so its arrival in the edited item shows that subscribing fetches
    // the current value and does not wait for the next change.
    source->value = QStringLiteral("from A");
    AppObject* b = object("B");
    AppSetupItem* edited = item(b, "In", VX_SETUP_TEXT);
    AppSourceDialog* dialog = new AppSourceDialog(edited);
    QCheckBox* box = dialog->form()->sourceEnabled;
    QTreeWidget* tree = dialog->form()->sourceTree;

    // Ticking alone subscribes to nothing.
    box->click();
    QVERIFY(tree->isEnabled());
    QCOMPARE(edited->subscribePath, QString());
    // Choosing the source links the item, and its value arrives.
    QTreeWidgetItem* folder = tree->topLevelItem(0);
    // A folder can be made current but is no source, so the path must stay empty.
    tree->setCurrentItem(folder);
    QCOMPARE(edited->subscribePath, QString());
    tree->setCurrentItem(folder->child(0));
    QCOMPARE(edited->subscribePath, QStringLiteral("A/Value"));
    QCOMPARE(edited->value.toString(), QStringLiteral("from A"));
    // Unticking unlinks at once.
    box->click();
    QVERIFY(!tree->isEnabled());
    QCOMPARE(edited->subscribePath, QString());
    // Ticking again with the source still current links again.
    box->click();
    QCOMPARE(edited->subscribePath, QStringLiteral("A/Value"));
    // A change of the item's path from elsewhere shows in the dialog.
    edited->setSubscribePath(QString());
    QVERIFY(!box->isChecked());
    delete dialog;
}

void tst_sourcedialog::aliasFollowsTyping()
{
    AppObject* a = object("A");
    AppSetupItem* edited = item(a, "Out", VX_SETUP_TEXT);
    AppSourceDialog* dialog = new AppSourceDialog(edited);
    QLineEdit* alias = dialog->form()->publishPath;
    // The field starts with the default path; selecting it all makes the first key replace it.
    alias->selectAll();
    QTest::keyClicks(alias, "ab");
    QCOMPARE(edited->publishPath, QStringLiteral("ab"));
    // The item follows every single edit, with no need for Return or a change of focus: "ab"
    // becomes "a" at once.
    QTest::keyClick(alias, Qt::Key_Backspace);
    QCOMPARE(edited->publishPath, QStringLiteral("a"));
    edited->setPublishPath(QStringLiteral("set/elsewhere"));
    QCOMPARE(alias->text(), QStringLiteral("set/elsewhere"));
    delete dialog;
}

// The two paths differ only by a trailing slash, which adds no folder level, so both mean
// Same/Spot. The entry carries the path of the item created second, slash included.
void tst_sourcedialog::samePathTwice()
{
    AppObject* first = object("A");
    AppSetupItem* one = item(first, "Value", VX_SETUP_TEXT);
    one->setPublishPath(QStringLiteral("/Same/Spot"));
    AppObject* second = object("B");
    AppSetupItem* two = item(second, "Value", VX_SETUP_TEXT);
    two->setPublishPath(QStringLiteral("/Same/Spot/"));
    AppObject* c = object("C");
    AppSetupItem* edited = item(c, "In", VX_SETUP_TEXT);
    AppSourceDialog* dialog = new AppSourceDialog(edited);
    const QMap<QString, QString> got = sources(dialog);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.value(QStringLiteral("Same/Spot")), QStringLiteral("/Same/Spot/"));
    delete dialog;
}

void tst_sourcedialog::linkButtonOpensDialog()
{
    AppObject* a = object("A");
    item(a, "Value", VX_SETUP_TEXT);
    Panel panel;
    AppSetupItem* edited = panel.add(record("In", VX_SETUP_TEXT));
    auto* button = qobject_cast<AppSourceLinkButton*>(panel.at(0, 0));
    QVERIFY(button);
    QPointer<AppSourceDialog> seen;
    // Kept apart from the pointer, which is null again by the end because the dialog deletes
    // itself.
    bool opened = false;
    // click() does not return while the modal dialog is open. The timer is therefore set
    // beforehand and fires inside the dialog's own event loop, where it can operate the dialog.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<AppSourceDialog*>(QApplication::activeModalWidget());
        opened = seen;
        if (!seen)
            return;
        QCOMPARE(seen->parentWidget(), static_cast<QWidget*>(rig->window.get()));
        seen->form()->sourceEnabled->click();
        QTreeWidgetItem* folder = seen->form()->sourceTree->topLevelItem(0);
        seen->form()->sourceTree->setCurrentItem(folder->child(0));
        // Closing ends the modal loop and lets the click() below return.
        seen->form()->buttonBox->button(QDialogButtonBox::Close)->click();
    });
    QSignalSpy icon(edited, &AppSetupItem::sourceIconResourceChange);
    button->click();
    QVERIFY(opened);
    QCOMPARE(edited->subscribePath, QStringLiteral("A/Value"));
    // Ticking the box alone changes no path and so no icon; the single signal comes from choosing
    // the source.
    QCOMPARE(icon.count(), 1);
    // The closed dialog deleted itself.
    QVERIFY(!seen);
}

QTEST_MAIN(tst_sourcedialog)
#include "tst_sourcedialog.moc"
