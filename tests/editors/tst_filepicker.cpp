/*
 * Exercises the file name editor while a handler installed in AppFileDialog takes the place of a
 * real dialog. A test starts with a fresh window whose layout folder holds one empty image. Where
 * a file is picked, the handler records the request and returns the chosen path, or an empty
 * string for a cancel. The tests then check that the line edit, the item's value and the count of
 * publishing signals agree.
 */
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "AppFileDialog.h"
#include "AppSetupFilename.h"
#include "EditorKit.h"
#include "LayoutRig.h"

using namespace editorkit;
using layoutrig::Rig;

// The file name editor against the window's layout folder.
class tst_filepicker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shownRelativeToLayout();
    void chooses();
    void cancelled();
    void survivesPanelRebuild();

private:
    // Declared before the rig, so that on destruction the window goes first and its folder last.
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Rig> rig;
    QString layoutDir;
};

void tst_filepicker::init()
{
    // A QSignalSpy can only store arguments of types the meta-type system knows, so the pointer
    // type is registered before a test creates one.
    qRegisterMetaType<const AppSetupItem*>("const AppSetupItem*");
    data.reset(new QTemporaryDir);
    rig.reset(new Rig(data->path()));
    layoutDir = data->path() + QStringLiteral("/layouts/mine");
    QVERIFY(QDir().mkpath(layoutDir + QStringLiteral("/images")));
    QFile file(layoutDir + QStringLiteral("/images/logo.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    rig->window->setLayoutPath(layoutDir);
}

void tst_filepicker::cleanup()
{
    // The handlers capture locals of their test by reference, so none may stay installed once that
    // test has returned.
    AppFileDialog::setHandler(nullptr);
    rig.reset();
}

void tst_filepicker::shownRelativeToLayout()
{
    AppSetupFilename editor;
    // The layout folder's prefix is cut off for display, leaving images/logo.png; a path outside
    // that folder stays whole.
    editor.setText(layoutDir + QStringLiteral("/images/logo.png"));
    QCOMPARE(editor.lineEdit->text(), QStringLiteral("images/logo.png"));
    editor.setText(QStringLiteral("/no/such/file.png"));
    QCOMPARE(editor.lineEdit->text(), QStringLiteral("/no/such/file.png"));
}

void tst_filepicker::chooses()
{
    Panel panel;
    AppSetupItem* item = panel.add(record("File", VX_SETUP_FILENAME, QString("images")));
    auto* editor = qobject_cast<AppSetupFilename*>(panel.at(0, 3));
    QVERIFY(editor);
    AppFileDialog::Request seen{};
    AppFileDialog::setHandler([&](const AppFileDialog::Request& r) {
        seen = r;
        return layoutDir + QStringLiteral("/images/logo.png");
    });
    QSignalSpy published(item, &AppSetupItem::publishing);
    editor->browseButton->click();
    QCOMPARE(seen.mode, AppFileDialog::Open);
    QCOMPARE(seen.caption, QStringLiteral("Select file"));
    QCOMPARE(seen.parent, static_cast<QWidget*>(rig->window.get()));
    // The typed text names a folder below the layout's: the dialog starts there.
    QCOMPARE(seen.dir, QDir(layoutDir + QStringLiteral("/images")).absolutePath());
    QCOMPARE(editor->lineEdit->text(), QStringLiteral("images/logo.png"));
    QCOMPARE(item->value.toString(), QStringLiteral("images/logo.png"));
    QCOMPARE(published.count(), 1);
}

void tst_filepicker::cancelled()
{
    Panel panel;
    AppSetupItem* item = panel.add(record("File", VX_SETUP_FILENAME, QString("nowhere")));
    auto* editor = qobject_cast<AppSetupFilename*>(panel.at(0, 3));
    AppFileDialog::Request seen{};
    AppFileDialog::setHandler([&](const AppFileDialog::Request& r) {
        seen = r;
        return QString();
    });
    QSignalSpy published(item, &AppSetupItem::publishing);
    editor->browseButton->click();
    // No folder "nowhere" exists below the layout's, so the dialog starts in the layout folder
    // itself.
    QCOMPARE(seen.dir, QDir(layoutDir).absolutePath());
    QCOMPARE(item->value.toString(), QStringLiteral("nowhere"));
    QCOMPARE(editor->lineEdit->text(), QStringLiteral("nowhere"));
    QCOMPARE(published.count(), 0);
}

void tst_filepicker::survivesPanelRebuild()
{
    std::unique_ptr<Panel> panel(new Panel);
    AppSetupItem* item = panel->add(record("File", VX_SETUP_FILENAME, QString("old")));
    QPointer<QWidget> editor(panel->at(0, 3));
    AppFileDialog::setHandler([&](const AppFileDialog::Request&) {
        // Destroys the editor while its own click is still being handled, as a panel rebuild
        // behind an open dialog would. The path returned afterwards has to be dropped: the item
        // keeps "old" and publishes nothing.
        panel->widget.reset();
        return layoutDir + QStringLiteral("/images/logo.png");
    });
    QSignalSpy published(item, &AppSetupItem::publishing);
    qobject_cast<AppSetupFilename*>(editor.data())->browseButton->click();
    QVERIFY(!editor);
    QCOMPARE(item->value.toString(), QStringLiteral("old"));
    QCOMPARE(published.count(), 0);
}

QTEST_MAIN(tst_filepicker)
#include "tst_filepicker.moc"
