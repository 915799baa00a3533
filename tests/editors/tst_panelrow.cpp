/*
 * Builds setup rows through the kit's Panel or straight through AppSetupItemWidgets, then reads
 * the grid back to see what was placed where. A row has four columns: link button, help icon,
 * title and editor, with the editor or title widening when a neighbour is left out. Further tests
 * cover what happens after the row is built: refreshed flags, focus requests and changed
 * subscriptions. The last one builds a whole panel from an owner's item list.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include "AppSetupItemHelp.h"
#include "AppSetupSpinBox.h"
#include "AppSourceLinkButton.h"
#include "EditorKit.h"
#include "MessageCapture.h"

using namespace editorkit;

class tst_panelrow : public QObject
{
    Q_OBJECT

private slots:
    void columns_data();
    void columns();
    void caretNameOnCheckBox();
    void hiddenRowFollowsRefresh();
    void verticalPolicy_data();
    void verticalPolicy();
    void focusReachesIntegerEditor();
    void linkButton();
    void titleIsPlainText();
    void unknownTypeRowBuilds();
    void setupWidget();
};

// Expected grid places by name prefix, flags and help text. The link and help columns stay
// reserved while a title is shown, so the title is at 2 even without them. With no title, the
// editor starts right after the last widget placed and runs to column 3.
void tst_panelrow::columns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("help");
    // Column (and span) of each widget; -1 = not placed.
    QTest::addColumn<int>("link");
    QTest::addColumn<int>("helpAt");
    QTest::addColumn<int>("title");
    QTest::addColumn<int>("titleSpan");
    QTest::addColumn<int>("editor");
    QTest::addColumn<int>("editorSpan");

    // The last six numbers are link, help, title with its span, and editor with its span. An
    // unplaced title or editor is written as -1 with span 0, the pair placeOf has to give for it.
    QTest::newRow("plain") << "Size" << 0 << "" << 0 << -1 << 2 << 1 << 3 << 1;
    QTest::newRow("help") << "Size" << 0 << "<p>h</p>" << 0 << 1 << 2 << 1 << 3 << 1;
    QTest::newRow("no subscribe") << "Size" << int(VX_FLAG_NOSUBSCRIBE) << "" << -1 << -1 << 2 << 1 << 3 << 1;
    QTest::newRow("no title") << "Size" << int(VX_FLAG_NOTITLE) << "" << 0 << -1 << -1 << 0 << 1 << 3;
    QTest::newRow("tilde") << "~Size" << 0 << "" << 0 << -1 << -1 << 0 << 1 << 3;
    // No link and no title: the help icon keeps column 1, so the editor starts at 2 and spans 2.
    // Without the help icon, as in the next row, it starts at 0 and spans all 4.
    QTest::newRow("tilde help") << "~Size" << int(VX_FLAG_NOSUBSCRIBE) << "h" << -1 << 1 << -1 << 0 << 2 << 2;
    QTest::newRow("tilde alone") << "~Size" << int(VX_FLAG_NOSUBSCRIBE) << "" << -1 << -1 << -1 << 0 << 0 << 4;
    // With no editor the title takes over its column as well: start 2, span 2.
    QTest::newRow("no value") << "Size" << int(VX_FLAG_NOVALUE) << "h" << 0 << 1 << 2 << 2 << -1 << 0;
    // An empty title differs from no title: the label keeps column 2 with no text, and the editor
    // does not widen.
    QTest::newRow("empty title") << "Size" << int(VX_FLAG_EMPTYTITLE) << "" << 0 << -1 << 2 << 1 << 3 << 1;
}

void tst_panelrow::columns()
{
    QFETCH(QString, name);
    QFETCH(int, flags);
    QFETCH(QString, help);
    QFETCH(int, link);
    QFETCH(int, helpAt);
    QFETCH(int, title);
    QFETCH(int, titleSpan);
    QFETCH(int, editor);
    QFETCH(int, editorSpan);

    Panel panel;
    LibSetupItem r = record(name, VX_SETUP_INTEGER, 3, flags);
    setIntLimits(r, 0, 9);
    r.help = help;
    QVERIFY(panel.add(r));

    AppSourceLinkButton* linkButton = panel.widget->findChild<AppSourceLinkButton*>();
    AppSetupItemHelp* helpIcon = panel.widget->findChild<AppSetupItemHelp*>();
    QLabel* titleLabel = nullptr;
    // The search by QLabel can return the help icon too, so the cast leaves it out and only the
    // title remains.
    for (QLabel* l : panel.widget->findChildren<QLabel*>()) {
        if (!qobject_cast<AppSetupItemHelp*>(l))
            titleLabel = l;
    }
    AppSetupSpinBox* spin = panel.widget->findChild<AppSetupSpinBox*>();
    // Title and editor exist in every case, even when they are not placed; they are then merely
    // hidden. The link button and help icon are not created at all when they are not wanted.
    QVERIFY(titleLabel && spin);
    QCOMPARE(bool(linkButton), link >= 0);
    QCOMPARE(bool(helpIcon), helpAt >= 0);
    if (linkButton)
        QCOMPARE(panel.placeOf(linkButton), qMakePair(link, 1));
    if (helpIcon)
        QCOMPARE(panel.placeOf(helpIcon), qMakePair(helpAt, 1));
    QCOMPARE(panel.placeOf(titleLabel), qMakePair(title, titleSpan));
    QCOMPARE(panel.placeOf(spin), qMakePair(editor, editorSpan));
    // The panel is never shown here, so isVisible() would be false for everything; isHidden()
    // tells whether the widget itself was hidden.
    QCOMPARE(titleLabel->isHidden(), title < 0);
    QCOMPARE(spin->isHidden(), editor < 0);
    if (title >= 0) {
        const bool empty = (flags & VX_FLAG_EMPTYTITLE) != 0;
        QCOMPARE(titleLabel->text(), empty ? QString() : name);
        // Right alignment is expected only for a title in its single column, not for one that
        // spans the editor's column too.
        if (titleSpan == 1)
            QCOMPARE(int(panel.grid->itemAt(panel.grid->indexOf(titleLabel))->alignment()), int(Qt::AlignRight));
    }
}

// A leading "^" moves the name onto the check box: "^Enabled" gives the box the text "Enabled",
// while the title label stays in column 2 with no text.
void tst_panelrow::caretNameOnCheckBox()
{
    Panel panel;
    QVERIFY(panel.add(record("^Enabled", VX_SETUP_BOOLEAN, true)));
    QCheckBox* box = qobject_cast<QCheckBox*>(panel.at(0, 3));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Enabled"));
    QVERIFY(box->isChecked());
    QLabel* title = qobject_cast<QLabel*>(panel.at(0, 2));
    QVERIFY(title);
    QCOMPARE(title->text(), QString());
}

void tst_panelrow::hiddenRowFollowsRefresh()
{
    Panel panel;
    LibSetupItem r = record("Secret", VX_SETUP_TEXT, QString("x"), VX_FLAG_HIDDEN);
    r.help = QStringLiteral("help");
    AppSetupItem* item = panel.add(r);
    // The pointers are taken before the refresh and used again after it, so the test also proves
    // that the same widgets are shown again and the row is not rebuilt.
    const QList<QWidget*> row{panel.at(0, 0), panel.at(0, 1), panel.at(0, 2), panel.at(0, 3)};
    for (QWidget* w : row) {
        QVERIFY(w);
        QVERIFY2(w->isHidden(), w->metaObject()->className());
    }
    // A hidden row's editor is disabled as well, and clearing the flag has to undo both.
    QVERIFY(!panel.at(0, 3)->isEnabled());
    // The plug-in clears the flag.
    r.flags = 0;
    item->refreshFromLib(r);
    for (QWidget* w : row)
        QVERIFY2(!w->isHidden(), w->metaObject()->className());
    QVERIFY(panel.at(0, 3)->isEnabled());
}

// Script and list box editors may grow with the panel; the other types listed keep a fixed height.
// All of them expand horizontally.
void tst_panelrow::verticalPolicy_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("vertical");
    QTest::newRow("script") << int(VX_SETUP_SCRIPT) << int(QSizePolicy::MinimumExpanding);
    QTest::newRow("listbox") << int(VX_SETUP_LISTBOX) << int(QSizePolicy::MinimumExpanding);
    QTest::newRow("text") << int(VX_SETUP_TEXT) << int(QSizePolicy::Fixed);
    QTest::newRow("font") << int(VX_SETUP_FONT) << int(QSizePolicy::Fixed);
    QTest::newRow("png") << int(VX_SETUP_PNG) << int(QSizePolicy::Fixed);
}

void tst_panelrow::verticalPolicy()
{
    QFETCH(int, type);
    QFETCH(int, vertical);
    Panel panel;
    QVERIFY(panel.add(record("Item", type)));
    QWidget* editor = panel.at(0, 3);
    QVERIFY(editor);
    QCOMPARE(int(editor->sizePolicy().verticalPolicy()), vertical);
    QCOMPARE(editor->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

void tst_panelrow::focusReachesIntegerEditor()
{
    Panel panel;
    AppSetupItem* text = panel.add(record("Text", VX_SETUP_TEXT, QString(), VX_FLAG_TAKEFOCUS), 0);
    AppSetupItem* number = panel.add(record("Number", VX_SETUP_INTEGER, 1, VX_FLAG_TAKEFOCUS), 1);
    panel.widget->show();
    panel.widget->activateWindow();
    // Qt gives keyboard focus only within the active window, so the requests have to wait for
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(panel.widget.get()));
    QWidget* before = QApplication::focusWidget();
    // The text item consumes the request without moving the focus.
    QVERIFY(text->requestFocus());
    QCOMPARE(QApplication::focusWidget(), before);
    QVERIFY(number->requestFocus());
    // The focus may arrive only after events are processed, hence the retrying comparison.
    QTRY_COMPARE(QApplication::focusWidget(), panel.at(1, 3));
}

void tst_panelrow::linkButton()
{
    Panel panel;
    AppSetupItem* item = panel.add(record("Item", VX_SETUP_TEXT));
    item->setSubscribePath(QStringLiteral("Other/Value"));
    // Built with a subscription: the tool tip names it, and keeps it.
    Panel second;
    AppSetupItem* linked = AppSetupItem::fromLib(&second.owner, record("Linked", VX_SETUP_TEXT));
    linked->setSubscribePath(QStringLiteral("Some/Path"));
    // The row is built by hand because the path must be set before the button exists; Panel::add
    // would build the row first.
    AppSetupItemWidgets::addToLayout(linked, second.grid, 0);
    auto* button = qobject_cast<AppSourceLinkButton*>(second.at(0, 0));
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QStringLiteral("Subscribing to 'Some/Path'"));
    QVERIFY(!button->icon().isNull());
    linked->setSubscribePath(QStringLiteral("Else/Where"));
    QCOMPARE(button->toolTip(), QStringLiteral("Subscribing to 'Some/Path'"));
    // The icon follows the link state.
    QSignalSpy icons(linked, &AppSetupItem::sourceIconResourceChange);
    // Clearing the path must announce the plain source icon exactly once, with the resource name
    // as the signal's first argument.
    linked->setSubscribePath(QString());
    QCOMPARE(icons.count(), 1);
    QCOMPARE(icons.first().at(0).toString(), QStringLiteral(":/vistrum/images/source.png"));
    // An icon made from a missing file need not report itself as null, so a pixmap is rendered to
    // prove that the resource is really there.
    for (const char* name : {":/vistrum/images/source.png", ":/vistrum/images/sourcegreen.png",
                             ":/vistrum/images/sourcered.png", ":/vistrum/images/information.png"})
        QVERIFY2(!QIcon(QString::fromLatin1(name)).pixmap(16, 16).isNull(), name);
}

void tst_panelrow::titleIsPlainText()
{
    Panel panel;
    // Item names come from outside the window's code, so markup in one must be shown as typed and
    // never become a clickable link.
    panel.add(record("<a href=\"file:///etc/passwd\">x</a>", VX_SETUP_TEXT));
    QLabel* title = qobject_cast<QLabel*>(panel.at(0, 2));
    QVERIFY(title);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QVERIFY(!title->openExternalLinks());
}

void tst_panelrow::unknownTypeRowBuilds()
{
    Panel panel;
    AppSetupItem* item = AppSetupItem::fromLib(&panel.owner, record("Future", VX_SETUP_TEXT));
    // Set after fromLib, so that the item is created with a known type and only the row builder
    // meets the unknown one. It has to log once, leave the editor cell empty and still place the
    // title.
    item->type = 25; // as a later refresh could make it
    MessageLog log;
    AppSetupItemWidgets::addToLayout(item, panel.grid, 0);
    QCOMPARE(log.count(QStringLiteral("Unhandled data type 25 for AppSetupItem \"Future\"")), 1);
    QVERIFY(!panel.at(0, 3));
    QVERIFY(panel.at(0, 2));
}

void tst_panelrow::setupWidget()
{
    // Declared before the panels, so they are destroyed while the owner and its items still exist.
    AppObject owner;
    owner.setObjectName(QStringLiteral("Owner"));
    // Nothing to show: the filler alone, stretching from row 0.
    std::unique_ptr<QWidget> empty(AppSetupItemWidgets::setupPanel(&owner, nullptr));
    QGridLayout* grid = qobject_cast<QGridLayout*>(empty->layout());
    QVERIFY(grid);
    QCOMPARE(grid->count(), 1);
    QCOMPARE(grid->rowStretch(0), 1);
    QCOMPARE(grid->columnStretch(3), 1);

    AppSetupItem* a = AppSetupItem::fromLib(&owner, record("A", VX_SETUP_TEXT));
    AppSetupItem* stored = new AppSetupItem(&owner); // restored, never declared
    stored->setObjectName(QStringLiteral("Stored"));
    stored->setType(VX_SETUP_TEXT);
    AppSetupItem* script = AppSetupItem::fromLib(&owner, record("S", VX_SETUP_SCRIPT));
    // The order of this list is the order of the rows. The undeclared item is skipped without
    // leaving a gap, so A is row 0 and S is row 1.
    owner.setupItems = {a, stored, script};
    std::unique_ptr<QWidget> panel(AppSetupItemWidgets::setupPanel(&owner, nullptr));
    grid = qobject_cast<QGridLayout*>(panel->layout());
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->rowStretch(0), 0);
    // The script editor's row takes the spare height itself, so no filler row follows and the
    // count stays at two.
    QCOMPARE(grid->rowStretch(1), 1);
    QLabel* second = qobject_cast<QLabel*>(grid->itemAtPosition(1, 2)->widget());
    QCOMPARE(second->text(), QStringLiteral("S"));
}

QTEST_MAIN(tst_panelrow)
#include "tst_panelrow.moc"
