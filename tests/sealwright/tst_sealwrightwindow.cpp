// The signing tool's window, driven through its widgets offscreen; its
// message boxes and file dialogs answered through their seams.
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>

#include "AppFileDialog.h"
#include "AppMessageBox.h"
#include "PluginInfo.h"
#include "SealwrightWindow.h"

namespace {

// One message box as the window asked for it. The handler set in init() fills this by position, so
// the order of the fields must stay in step with the braces there.
struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

// Gives the same empty array for a file that can't be opened as for an empty one. The before and
// after comparisons rely on that when the path doesn't exist.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with ReadWrite doesn't truncate, so only the given bytes change and the length stays the
// same as long as they lie within the file. The data reaches the disk when f is closed on return.
bool overwrite(const QString& path, qint64 at, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(at) && f.write(bytes) == bytes.size();
}

} // namespace

// Drives one fresh window per test function or data row. init() redirects the dialogs, builds the
// window and then starts to listen to its status bar; a test prepares a plugin file, queues
// answers, clicks a button, and compares the recorded boxes, the status messages and the bytes on
// disk. The outcome on disk is judged by stateOf(), which shares nothing with the window.
class tst_sealwrightwindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void readFlow_data();
    void readFlow();
    void writeBlank();
    void writeSignedAsks_data();
    void writeSignedAsks();
    void writeWithoutArea();
    void writeUnreadable();
    void writeReadOnly();
    void writtenFileIsReadAgain_data();
    void writtenFileIsReadAgain();
    void generateKeysDoesNothing();
    void fileDialogs();
    void setDllFileName_data();
    void setDllFileName();
    void settingsSurviveRestart();

private:
    QString makeBlank(const QString& name);
    QString makeSigned(const QString& name);
    int stateOf(const QString& path);
    QAbstractButton* button(const QString& text);
    void click(QAbstractButton* b);
    QStringList statusTexts() const;

    // Replaced in init(), which also deletes the previous test's folder with the files in it.
    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<SealwrightWindow> window;
    // Records the status bar's messages from the end of init() on, so nothing shown while the
    // window is built is counted.
    QScopedPointer<QSignalSpy> status;
    // The message boxes asked for so far, oldest first. Tests that click twice clear it in between
    // to count from zero.
    QList<Box> boxes;
    // Replies for coming message boxes, used up from the front. With none left a box is answered
    // with Ok, which suits the plain notices.
    QList<QMessageBox::StandardButton> answers;
    QList<AppFileDialog::Request> dialogs;
    // Paths for coming file dialogs, used up from the front; an empty string stands for a
    // cancelled dialog.
    QStringList chosen;
    // Called inside the emission of a status message, so a test can act between two steps of a
    // running write.
    std::function<void(const QString&)> onStatus;
};

void tst_sealwrightwindow::initTestCase()
{
    // The macro is a string literal joined to the file name at compile time. A failure here stops
    // the whole run, as the other tests copy this plugin.
    QVERIFY(QFile::exists(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so")));
}

void tst_sealwrightwindow::init()
{
    // Has to come before the window is built, since a new window fills its fields from these
    // settings and would show what an earlier test stored.
    QSettings(QStringLiteral("Quellmark"), QStringLiteral("Sealwright")).clear();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    boxes.clear();
    answers.clear();
    dialogs.clear();
    chosen.clear();
    onStatus = nullptr;
    // From here on no real message box opens; one would block the run, as nobody is there to close
    // it.
    AppMessageBox::setHandler([this](const AppMessageBox::Request& r) {
        boxes.append({r.icon, r.title, r.text, r.buttons, r.defaultButton});
        return answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
    });
    AppFileDialog::setHandler([this](const AppFileDialog::Request& r) {
        dialogs.append(r);
        return chosen.isEmpty() ? QString() : chosen.takeFirst();
    });
    window.reset(new SealwrightWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    QStatusBar* bar = window->findChild<QStatusBar*>(QStringLiteral("statusBar"));
    QVERIFY(bar);
    // Connected before the lambda below, so a message is already recorded when onStatus reacts to
    // it.
    status.reset(new QSignalSpy(bar, &QStatusBar::messageChanged));
    // The connection ends with the status bar, so a new window per test doesn't pile up calls to
    // onStatus.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (onStatus)
            onStatus(text);
    });
}

void tst_sealwrightwindow::cleanup()
{
    // The handlers are taken away after the window is gone, so a dialog raised while it is being
    // destroyed would still be caught.
    status.reset();
    window.reset();
    AppMessageBox::setHandler(nullptr);
    AppFileDialog::setHandler(nullptr);
}

// Copies the built plugin into the test's folder and writes a blank signature into it, whatever
// its area held before. Returns the path, or an empty string if a step fails; PluginInfo reports
// success as an empty message.
QString tst_sealwrightwindow::makeBlank(const QString& name)
{
    const QString path = dir->filePath(name);
    // QFile::copy() refuses to replace an existing file.
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(VX_TEST_PLUGIN_DIR "/VX_TestPlugin.so"), path))
        return QString();
    // The copy takes over the source's permissions, which may lack the right to write.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    PluginInfo info;
    if (!info.read(QFileInfo(path)).isEmpty() || !info.writeBlankSignature().isEmpty())
        return QString();
    return path;
}

// Signs a blank copy with PluginInfo directly, not through the window, so a fault in the write
// button can't spoil the tests that need a signed file. The steps depend on each other: read,
// build, write; the first failure skips the rest and gives an empty path.
QString tst_sealwrightwindow::makeSigned(const QString& name)
{
    const QString path = makeBlank(name);
    PluginInfo info;
    if (path.isEmpty() || !info.read(QFileInfo(path)).isEmpty() || !info.buildSignature().isEmpty()
        || !info.writeSignature().isEmpty())
        return QString();
    return path;
}

// Reads the file anew into its own PluginInfo, so the answer describes what is on disk and not
// what the window holds in memory. verify() has to run before the state is asked for.
int tst_sealwrightwindow::stateOf(const QString& path)
{
    PluginInfo info;
    info.read(QFileInfo(path));
    info.verify();
    return info.signatureState();
}

// Looks a button up by its label with the ampersand of the shortcut included, so "Read sig" would
// find nothing. Returns null then, which click() turns into a failure.
QAbstractButton* tst_sealwrightwindow::button(const QString& text)
{
    const auto box = window->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void tst_sealwrightwindow::click(QAbstractButton* b)
{
    // A failed check leaves only this helper: the test is marked as failed but runs on after the
    // call.
    QVERIFY(b);
    // The mouse events are delivered before this returns, so the tests look at the results right
    // after the click without waiting.
    QTest::mouseClick(b, Qt::LeftButton);
}

// Clearing the bar also emits messageChanged, with an empty text. That is why the expected lists
// hold "" after each message.
QStringList tst_sealwrightwindow::statusTexts() const
{
    QStringList out;
    for (const QList<QVariant>& args : qAsConst(*status))
        out << args.first().toString();
    return out;
}

void tst_sealwrightwindow::form()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Sign Vistrum Plugin DLL"));
    QCOMPARE(window->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(window->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    for (const char* name : {"dllFileName", "privateKeyFileName", "publicKeyURL"})
        QVERIFY2(window->findChild<QLineEdit*>(QLatin1String(name)), name);
    for (const char* name : {"selectDLLButton", "selectPrivateKeyFileButton"})
        QCOMPARE(window->findChild<QToolButton*>(QLatin1String(name))->text(), QStringLiteral("..."));
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("generateKeysButton"))->text(),
             QStringLiteral("Generate keys"));

    const auto box = window->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    // The two signature buttons and Close. The size check keeps an extra button from slipping in
    // unnoticed.
    QCOMPARE(box->buttons().size(), 3);
    QCOMPARE(box->buttonRole(button("&Read sig")), QDialogButtonBox::ActionRole);
    // AcceptRole makes the button box emit accepted(), which dialogs often tie to closing;
    // writeBlank() checks that the window stays open.
    QCOMPARE(box->buttonRole(button("&Write sig")), QDialogButtonBox::AcceptRole);
    QVERIFY(box->button(QDialogButtonBox::Close));

    // Without stored settings every field is empty.
    SealwrightWindow fresh;
    // This window is not shown, so the size is the one it was built with, and nothing has been
    // stored yet that could change it.
    QCOMPARE(fresh.size(), QSize(745, 281));
    for (const char* name : {"dllFileName", "privateKeyFileName", "publicKeyURL"})
        QCOMPARE(fresh.findChild<QLineEdit*>(QLatin1String(name))->text(), QString());
}

// The first column picks how readFlow() prepares the file, the others give the one box expected.
// On failure the second line of the text is the reason, so each kind of broken file must be told
// apart from the rest.
void tst_sealwrightwindow::readFlow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("verified") << "signed" << int(QMessageBox::Information) << "Success"
                              << "The library verified successfully!";
    QTest::newRow("blank") << "blank" << int(QMessageBox::Critical) << "Failed"
                           << "The library could not be verified\nblank signature";
    QTest::newRow("changed after signing") << "changed" << int(QMessageBox::Critical) << "Failed"
                                           << "The library could not be verified\nincorrect signature";
    QTest::newRow("corrupted area") << "corrupted" << int(QMessageBox::Critical) << "Failed"
                                    << "The library could not be verified\ncorrupted signature";
    QTest::newRow("no area") << "noarea" << int(QMessageBox::Critical) << "Failed"
                             << "The library could not be verified\nno signature area";
    // Reading a signature names a file that doesn't exist this way; the write button reports it as
    // "file not found", see writeUnreadable().
    QTest::newRow("missing file") << "missing" << int(QMessageBox::Critical) << "Failed"
                                  << "The library could not be verified\nnot yet read into memory";
}

// Prepares a file of the given kind, types its path, clicks the read button, and checks the box,
// the status messages and that the file is unchanged.
void tst_sealwrightwindow::readFlow()
{
    QFETCH(QString, kind);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // Stays in place for the "missing" kind, which matches no branch below, so the file is never
    // created.
    QString path = dir->filePath(QStringLiteral("missing.so"));
    if (kind == QLatin1String("signed") || kind == QLatin1String("changed") || kind == QLatin1String("corrupted")) {
        path = makeSigned(QStringLiteral("plug.so"));
        QVERIFY(!path.isEmpty());
        PluginInfo info;
        // The offset of the area is known only after a read, and it has to be taken while the area
        // is still intact.
        QCOMPARE(info.read(QFileInfo(path)), QString());
        // The byte is flipped with 0x55 and not set to a fixed value, which might be what it holds
        // already: 0x00 becomes 0x55, 0x55 becomes 0x00.
        if (kind == QLatin1String("changed")) // a byte well before the area
            QVERIFY(overwrite(path, 64, QByteArray(1, char(contents(path).at(64) ^ 0x55))));
        // Overwrites the last four bytes of the area, so the write ends exactly at its end and the
        // file doesn't grow.
        if (kind == QLatin1String("corrupted")) // the area's size word
            QVERIFY(overwrite(path, info.signatureOffset() + VX_SIGNATURE_AREA_SIZE - 4, QByteArray(4, '\x7f')));
    } else if (kind == QLatin1String("blank")) {
        path = makeBlank(QStringLiteral("plug.so"));
    } else if (kind == QLatin1String("noarea")) {
        // Plain plugin XML with no area behind it. The file is closed at the end of this branch,
        // before its contents are read below.
        path = dir->filePath(QStringLiteral("noarea.so"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?><vistrumplugin><id>NoArea</id><rev>3</rev></vistrumplugin>");
    }
    const QByteArray before = contents(path);

    // Typed key by key as a user would, into a field that is empty because init() cleared the
    // settings.
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("dllFileName")), path);
    click(button(QStringLiteral("&Read sig")));

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes[0].icon), icon);
    QCOMPARE(boxes[0].title, title);
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The message is taken down again whether or not the library verified.
    QCOMPARE(statusTexts(), QStringList({"Verifying library", ""}));
    QCOMPARE(contents(path), before);  // reading changes nothing
}

// The straight path of the write button: read, build, write, verify, then one box that reports
// success.
void tst_sealwrightwindow::writeBlank()
{
    const QString path = makeBlank(QStringLiteral("plug.so"));
    QVERIFY(!path.isEmpty());
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(path);
    click(button(QStringLiteral("&Write sig")));

    QCOMPARE(boxes.size(), 1);  // no question for a blank area
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Information));
    QCOMPARE(boxes[0].title, QStringLiteral("Success"));
    QCOMPARE(boxes[0].text, QStringLiteral("The plugin has been signed."));
    // Four steps, each announced and then cleared, so eight entries in this order.
    // writtenFileIsReadAgain() hooks into the last announcement.
    QCOMPARE(statusTexts(), QStringList({"Reading shared library", "", "Creating signature", "", "Writing signature",
                                         "", "Verifying signature", ""}));
    QCOMPARE(stateOf(path), int(PluginInfo::Verified));
    QVERIFY(window->isVisible());  // the write sig button does not close the window

    // A following read reports success.
    boxes.clear();
    click(button(QStringLiteral("&Read sig")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("The library verified successfully!"));
}

// The reply to the question, held as a plain int and turned back into a button when it is queued.
void tst_sealwrightwindow::writeSignedAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("No keeps the file") << int(QMessageBox::No);
    QTest::newRow("Yes rewrites the area") << int(QMessageBox::Yes);
}

// A file that already carries a signature is rewritten only after the user agrees.
void tst_sealwrightwindow::writeSignedAsks()
{
    QFETCH(int, answer);
    // Signed, but with a digest that no longer fits the file.
    const QString path = makeSigned(QStringLiteral("plug.so"));
    QVERIFY(!path.isEmpty());
    // The flipped byte gives the Yes row its meaning: an intact signed file would verify even if
    // nothing were written, while this one can end up Verified only with a new signature.
    QVERIFY(overwrite(path, 64, QByteArray(1, char(contents(path).at(64) ^ 0x55))));
    // Makes sure the preparation worked before the window is involved.
    QCOMPARE(stateOf(path), int(PluginInfo::BadSignature));
    const QByteArray before = contents(path);

    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(path);
    answers << QMessageBox::StandardButton(answer);
    click(button(QStringLiteral("&Write sig")));

    // Keeps the lines below from indexing an empty list.
    QVERIFY(!boxes.isEmpty());
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Question));
    QCOMPARE(boxes[0].title, QStringLiteral("Proceed?"));
    QCOMPARE(boxes[0].text, QStringLiteral("The signature isn't blank. Continue anyway?"));
    QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // Pressing Enter without reading must leave the file alone.
    QCOMPARE(boxes[0].defaultButton, QMessageBox::No);
    // After No the write ends right behind the reading step: no second box, no further status
    // messages, and the same bytes on disk.
    if (answer == QMessageBox::No) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(contents(path), before);
        QCOMPARE(statusTexts(), QStringList({"Reading shared library", ""}));
        return;
    }
    // After Yes the question is followed by the success notice.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].text, QStringLiteral("The plugin has been signed."));
    QCOMPARE(stateOf(path), int(PluginInfo::Verified));
}

// Without an area there is nowhere to put a signature, so the write stops with an error and leaves
// the file as it was.
void tst_sealwrightwindow::writeWithoutArea()
{
    const QString path = dir->filePath(QStringLiteral("noarea.so"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><vistrumplugin><id>NoArea</id><rev>3</rev></vistrumplugin>");
    // The data is buffered until the file is closed; contents() opens the file separately and
    // could miss it otherwise.
    f.close();
    const QByteArray before = contents(path);
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(path);
    click(button(QStringLiteral("&Write sig")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Critical));
    // For this error the sentence stands in the title and the text is empty, unlike the other
    // boxes.
    QCOMPARE(boxes[0].title, QStringLiteral("The library doesn't have a signature area."));
    QCOMPARE(boxes[0].text, QString());
    QCOMPARE(contents(path), before);
}

void tst_sealwrightwindow::writeUnreadable()
{
    // A file that is not there, and one with two areas: the read's own message.
    const QString missing = dir->filePath(QStringLiteral("missing.so"));
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(missing);
    click(button(QStringLiteral("&Write sig")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Critical));
    QCOMPARE(boxes[0].title, QStringLiteral("Error reading library"));
    // The message gives the bare file name, not the path.
    QCOMPARE(boxes[0].text, QStringLiteral("file not found: missing.so"));
    // Opening a file for reading and writing creates it if it isn't there, so this shows that the
    // write didn't get that far.
    QVERIFY(!QFile::exists(missing));

    const QString twice = makeBlank(QStringLiteral("twice.so"));
    PluginInfo info;
    // Needed for signatureOffset(), which tells where the area to be duplicated starts.
    QCOMPARE(info.read(QFileInfo(twice)), QString());
    QFile f(twice);
    QVERIFY(f.open(QIODevice::Append));
    // Appends an exact copy of the area to the end of the file. contents() runs before the write,
    // so it sees the file with a single area.
    f.write(contents(twice).mid(info.signatureOffset(), VX_SIGNATURE_AREA_SIZE));
    f.close();
    const QByteArray before = contents(twice);
    // The box of the first attempt would otherwise be counted again.
    boxes.clear();
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(twice);
    click(button(QStringLiteral("&Write sig")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Error reading library"));
    QCOMPARE(boxes[0].text, QStringLiteral("multiple signature areas found"));
    QCOMPARE(contents(twice), before);
}

// The library can be read but not opened for writing, so the error comes from the writing step and
// the area must still be blank afterwards.
void tst_sealwrightwindow::writeReadOnly()
{
    const QString path = makeBlank(QStringLiteral("ro.so"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // For root, mode bits do not stop a write; the immutable flag does.
    bool immutable = false;
    // Finds out whether the mode bits are enough. If the file still opens for writing, the
    // immutable flag is tried; if that can't be set or has no effect, the test is skipped, since
    // the window's write would succeed.
    QFile probe(path);
    if (probe.open(QIODevice::ReadWrite)) {
        probe.close();
        // execute() returns the exit code, or a negative value if chattr can't be started, so a
        // system without it ends in the skip too.
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        if (!immutable || probe.open(QIODevice::ReadWrite)) {
            // QSKIP leaves the function, so the flag has to be taken off first; the temporary
            // folder couldn't be deleted with an immutable file in it.
            if (immutable)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
            QSKIP("cannot make a file unwritable for this user");
        }
    }
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(path);
    click(button(QStringLiteral("&Write sig")));
    // Done before the first QCOMPARE, because a failing one returns at once and would leave the
    // flag set.
    if (immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Critical));
    QCOMPARE(boxes[0].title, QStringLiteral("Error"));
    // The expected path is the canonical one, which differs from the path entered if the temporary
    // folder lies behind a symbolic link.
    QCOMPARE(boxes[0].text, QStringLiteral("Can't write signature to library\nfailed to open %1 for read/write")
                                .arg(QFileInfo(path).canonicalFilePath()));
    QCOMPARE(stateOf(path), int(PluginInfo::BlankSignature));
}

// The two replies to the offer to clear a signature that didn't verify.
void tst_sealwrightwindow::writtenFileIsReadAgain_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes clears the area") << int(QMessageBox::Yes);
    QTest::newRow("No leaves it") << int(QMessageBox::No);
}

void tst_sealwrightwindow::writtenFileIsReadAgain()
{
    // The file changes between writing and verifying: the digest just built
    // still matches itself in memory, but not the file; no success.
    QFETCH(int, answer);
    const QString path = makeBlank(QStringLiteral("plug.so"));
    QVERIFY(!path.isEmpty());
    // Runs when the last step is announced: the signature is already on disk, and the check of it
    // has not begun.
    onStatus = [&](const QString& text) {
        if (text == QLatin1String("Verifying signature"))
            overwrite(path, 64, QByteArray(1, char(contents(path).at(64) ^ 0x55)));
    };
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(path);
    answers << QMessageBox::StandardButton(answer);
    click(button(QStringLiteral("&Write sig")));
    // The lambda refers to the local path, so it must not be called once this function has
    // returned.
    onStatus = nullptr;

    // One box in all: a blank area raises no question before writing, and no success notice may
    // appear beside the warning.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(int(boxes[0].icon), int(QMessageBox::Question));
    QCOMPARE(boxes[0].title, QStringLiteral("Warning!"));
    QCOMPARE(boxes[0].text, QStringLiteral("That combination didn't verify successfully.\nincorrect signature\n"
                                           "Do you want to clear the signature?"));
    QCOMPARE(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxes[0].defaultButton, QMessageBox::No);
    // The flipped byte stays in the file either way. Yes puts the blank signature back, No leaves
    // the one that doesn't fit.
    QCOMPARE(stateOf(path), int(answer == QMessageBox::Yes ? PluginInfo::BlankSignature : PluginInfo::BadSignature));
}

// Looks for a trace of the click in each place it could leave one. The fields are filled
// beforehand so that emptying or replacing them would be noticed.
void tst_sealwrightwindow::generateKeysDoesNothing()
{
    const QString path = makeBlank(QStringLiteral("plug.so"));
    window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->setText(path);
    window->setPrivateKeyFileName(QStringLiteral("key.pem"));
    window->setPublicKeyURL(QStringLiteral("https://keys.example/k.pem"));
    const QByteArray before = contents(path);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("generateKeysButton")), Qt::LeftButton);
    QVERIFY(boxes.isEmpty());
    QVERIFY(dialogs.isEmpty());
    QVERIFY(status->isEmpty());
    QCOMPARE(contents(path), before);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("privateKeyFileName"))->text(), QStringLiteral("key.pem"));
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("publicKeyURL"))->text(),
             QStringLiteral("https://keys.example/k.pem"));
    // No key file has been written next to the plugin.
    QVERIFY(QDir(dir->path()).entryList(QDir::Files) == QStringList({"plug.so"}));
}

// Clicks each selection button twice, once with a path chosen and once cancelled, then checks what
// the four dialogs were asked to show. None of the paths needs to exist, as the handler answers in
// place of a real dialog.
void tst_sealwrightwindow::fileDialogs()
{
    auto dll = window->findChild<QLineEdit*>(QStringLiteral("dllFileName"));
    auto key = window->findChild<QLineEdit*>(QStringLiteral("privateKeyFileName"));
    dll->setText(QStringLiteral("/opt/plugins/old.so"));
    key->setText(QStringLiteral("/etc/keys/old.pem"));

    // Used in the order of the clicks below: library, cancel, key, cancel.
    chosen << QStringLiteral("/srv/new.so") << QString() << QStringLiteral("/home/k/new.der") << QString();
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("selectDLLButton")), Qt::LeftButton);
    QCOMPARE(dll->text(), QStringLiteral("/srv/new.so"));
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("selectDLLButton")), Qt::LeftButton);
    QCOMPARE(dll->text(), QString());  // cancelled: the field is emptied
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("selectPrivateKeyFileButton")), Qt::LeftButton);
    QCOMPARE(key->text(), QStringLiteral("/home/k/new.der"));
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("selectPrivateKeyFileButton")), Qt::LeftButton);
    QCOMPARE(key->text(), QString());

    QCOMPARE(dialogs.size(), 4);
    QCOMPARE(dialogs[0].mode, AppFileDialog::Open);
    QCOMPARE(dialogs[0].parent, static_cast<QWidget*>(window.data()));
    QCOMPARE(dialogs[0].caption, QStringLiteral("Select DLL to sign"));
    QCOMPARE(dialogs[0].dir, QStringLiteral("/opt/plugins"));
    QCOMPARE(dialogs[0].filter, QStringLiteral("Dynamic libraries (*.so)"));
    // The second dialog starts in the folder of the path chosen by the first one, not in
    // /opt/plugins, so the start folder follows the field.
    QCOMPARE(dialogs[1].dir, QStringLiteral("/srv"));
    QCOMPARE(dialogs[2].caption, QStringLiteral("Select private keyfile"));
    // The key dialog goes by its own field and is not affected by the library choices before it.
    QCOMPARE(dialogs[2].dir, QStringLiteral("/etc/keys"));
    QCOMPARE(dialogs[2].filter, QStringLiteral("Keyfiles (*.pem *.der)"));
    QCOMPARE(dialogs[3].dir, QStringLiteral("/home/k"));
    QVERIFY(boxes.isEmpty());
}

// A name is kept as it is only if it ends in .so and a regular file of that name exists; otherwise
// .so is appended. That gives "gone.so.so" for a file that isn't there, and the same for a folder,
// even though both names have the suffix.
void tst_sealwrightwindow::setDllFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("existing library") << "plug.so" << "plug.so";
    QTest::newRow("existing file without suffix") << "plug" << "plug.so";
    QTest::newRow("not there") << "gone.so" << "gone.so.so";
    QTest::newRow("name only") << "gone" << "gone.so";
    QTest::newRow("folder with the suffix") << "folder.so" << "folder.so.so";
}

void tst_sealwrightwindow::setDllFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    // All three entries are made for each row, so "plug" exists both with and without the suffix,
    // and the name given decides the result.
    QVERIFY(!makeBlank(QStringLiteral("plug.so")).isEmpty());
    QVERIFY(!makeBlank(QStringLiteral("plug")).isEmpty());
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder.so")));
    const QString given = dir->filePath(name);
    // The call returns the completed path and also shows it in the field; both are compared.
    QCOMPARE(window->setDllFileName(given), dir->filePath(shown));
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("dllFileName"))->text(), dir->filePath(shown));
}

// Closing the window stores the three fields, and a window built afterwards shows them again.
void tst_sealwrightwindow::settingsSurviveRestart()
{
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("dllFileName")), QStringLiteral("/p/VX_A.so"));
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("privateKeyFileName")), QStringLiteral("/k/a.pem"));
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("publicKeyURL")), QStringLiteral("https://k.example/a"));
    const auto box = window->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    click(box->button(QDialogButtonBox::Close));
    QVERIFY(!window->isVisible());
    QVERIFY(boxes.isEmpty());

    QSettings settings(QStringLiteral("Quellmark"), QStringLiteral("Sealwright"));
    // QSettings objects of one process share their values in memory, so these checks alone don't
    // prove that anything reached the disk; the raw file is searched for that below.
    QCOMPARE(settings.value("sharedlib").toString(), QStringLiteral("/p/VX_A.so"));
    QCOMPARE(settings.value("privatekey").toString(), QStringLiteral("/k/a.pem"));
    QCOMPARE(settings.value("publicurl").toString(), QStringLiteral("https://k.example/a"));
    QCOMPARE(QFileInfo(settings.fileName()).fileName(), QStringLiteral("Sealwright.conf"));
    // On disk, for the next process.
    const QByteArray stored = contents(settings.fileName());
    QVERIFY(stored.contains("sharedlib=/p/VX_A.so"));
    QVERIFY(stored.contains("privatekey=/k/a.pem"));
    QVERIFY(stored.contains("publicurl=https://k.example/a"));

    // The next run shows them again; the command line then sets key and URL.
    SealwrightWindow next;
    QCOMPARE(next.findChild<QLineEdit*>(QStringLiteral("dllFileName"))->text(), QStringLiteral("/p/VX_A.so"));
    QCOMPARE(next.findChild<QLineEdit*>(QStringLiteral("privateKeyFileName"))->text(), QStringLiteral("/k/a.pem"));
    QCOMPARE(next.findChild<QLineEdit*>(QStringLiteral("publicKeyURL"))->text(), QStringLiteral("https://k.example/a"));
    // An empty value has to replace the stored one, not be taken as "nothing given"; closing then
    // saves the emptied field over /k/a.pem.
    next.setPrivateKeyFileName(QString());
    next.setPublicKeyURL(QString());
    QCOMPARE(next.findChild<QLineEdit*>(QStringLiteral("privateKeyFileName"))->text(), QString());
    QVERIFY(next.close());
    QCOMPARE(QSettings(QStringLiteral("Quellmark"), QStringLiteral("Sealwright")).value("privatekey").toString(),
             QString());
}

// Creates the QApplication that the widgets need. The include below it is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_sealwrightwindow)
#include "tst_sealwrightwindow.moc"
