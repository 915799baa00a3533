/*
 * Builds setup items from small records, lays their editors out in a grid panel and checks that
 * item and editor stay in step. Most item tests read the widget in column 3, act on it as a user
 * would, then compare the item's stored value and count its publishing signals; other tests drive
 * a single editor class on its own. The data functions supply the rows, and the colour, file and
 * raw input dialogs are replaced by handlers that answer at once. Those handlers are shared by the
 * whole process, so cleanup() takes them out after every test.
 */
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "AppColorDialog.h"
#include "AppFileDialog.h"
#include "AppRawInputDialog.h"
#include "AppScriptEditor.h"
#include "AppSetupButton.h"
#include "AppSetupColorInfo.h"
#include "AppSetupComboBox.h"
#include "AppSetupDoubleSpinBox.h"
#include "AppSetupFilename.h"
#include "AppSetupFontInfo.h"
#include "AppSetupInputState.h"
#include "AppSetupInputValue.h"
#include "AppSetupItemHelp.h"
#include "AppSetupListBox.h"
#include "AppSetupProgressBar.h"
#include "AppSetupSlider.h"
#include "AppSetupSpinBox.h"
#include "EditorKit.h"

using namespace editorkit;

// Lets a whole record travel inside a QVariant, which QTest::addColumn and QFETCH rely on. The
// macro has to stand at global scope and before the first use of the type as a column.
Q_DECLARE_METATYPE(LibSetupItem)

namespace {

// The sides differ, so the "5x3" expected by editorTable would also catch a swapped width and
// height.
QImage smallImage()
{
    QImage image(5, 3, QImage::Format_ARGB32);
    // QImage's size constructor leaves the pixels uninitialised; filling them gives every run the
    // same picture.
    image.fill(Qt::red);
    return image;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data runs first and supplies
// the rows for the slot of the same name without the suffix, so the two must be renamed together.
class tst_editors : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can only record arguments whose types the meta-type system knows. Registering
    // here, before the first test, covers every spy made later on a signal that passes this
    // pointer.
    void initTestCase() { qRegisterMetaType<const AppSetupItem*>("const AppSetupItem*"); }
    void cleanup();

    // Each type: what the editor shows, what an edit stores and emits, and
    // that the editor's echo of a shown value changes nothing.
    void editorTable_data();
    void editorTable();
    void showingNeverChangesAValue_data();
    void showingNeverChangesAValue();
    void undecodableValueReachesNoEditor_data();
    void undecodableValueReachesNoEditor();

    void rangeSlots();
    void listSlots_data();
    void listSlots();
    void doubleDecimals();
    void fontSizes();
    void fontEdits();
    void colourNames_data();
    void colourNames();
    void colourTyping();
    void cancelledPickers();
    void pickersChoose();
    void pickerSurvivesPanelRebuild_data();
    void pickerSurvivesPanelRebuild();
    void compositeEditorsStayEnabled();
    void scriptEditor();
    void doneEditingCommits();
    void helpIcon();
};

// Runs after each test and after each data row, also when a check failed. Several handlers capture
// locals of their test by reference, so one left installed would reach into a stack frame that is
// gone.
void tst_editors::cleanup()
{
    AppColorDialog::setHandler(nullptr);
    AppFileDialog::setHandler(nullptr);
    AppRawInputDialog::setChooser({});
}

// A row holds the record, the editor's state written as a string, and the value expected after the
// edit. An empty QVariant means either that the type has no value edit or, for the font, that
// editorTable works out the result itself.
void tst_editors::editorTable_data()
{
    QTest::addColumn<LibSetupItem>("rec");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QVariant>("edited");

    // r is reused for several rows, but each record() result replaces it as a whole, so limits or
    // lists set for one row do not carry over to the next.
    LibSetupItem r = record("Count", VX_SETUP_INTEGER, 4);
    setIntLimits(r, 0, 10);
    QTest::newRow("integer") << r << "4" << QVariant(7);
    QTest::newRow("boolean") << record("On", VX_SETUP_BOOLEAN, false) << "0" << QVariant(true);
    // The shown string joins the colour name and the alpha. The edit moves only the alpha, from
    // 128 to 64, so red must survive. The ARGB value does not fit a positive int, hence the casts,
    // which keep the 32 bits.
    QTest::newRow("color") << record("Ink", VX_SETUP_COLOR, int(qRgba(255, 0, 0, 128))) << "red 128"
                           << QVariant(int(qRgba(255, 0, 0, 64)));
    r = record("Level", VX_SETUP_SLIDER, 30);
    setIntLimits(r, 0, 100);
    QTest::newRow("slider") << r << "30" << QVariant(55);
    r = record("Load", VX_SETUP_PROGRESS, 30);
    setIntLimits(r, 0, 100);
    QTest::newRow("progress") << r << "30" << QVariant(80);
    r = record("Pick", VX_SETUP_LIST, 1);
    r.list = QStringList{"a", "b", "c"};
    QTest::newRow("list") << r << "1" << QVariant(2);
    r = record("Ratio", VX_SETUP_FRACTION, 0.25);
    setDoubleLimits(r, 0.0, 1.0);
    QTest::newRow("fraction") << r << "0.25" << QVariant(0.5);
    QTest::newRow("text") << record("Label", VX_SETUP_TEXT, QString("abc")) << "abc" << QVariant(QString("abcx"));
    QTest::newRow("script") << record("Code", VX_SETUP_SCRIPT, QString("x=1")) << "x=1"
                            << QVariant(QString("y=2"));
    QTest::newRow("filename") << record("File", VX_SETUP_FILENAME, QString("no/such.png")) << "no/such.png"
                              << QVariant(QString("no/such.pngq"));
    // The family comes from the running system, so the font combo box can find it on whichever
    // machine the test runs.
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), 12);
    QTest::newRow("font") << record("Face", VX_SETUP_FONT, font.toString()) << font.family() << QVariant();
    QTest::newRow("inputstate") << record("Key", VX_SETUP_INPUTSTATE, QString("G1 down @ board")) << "G1 down @ board"
                                << QVariant(QString("G2 down @ board"));
    QTest::newRow("inputvalue") << record("Axis", VX_SETUP_INPUTVALUE, QString("X @ mouse")) << "X @ mouse"
                                << QVariant(QString("Y @ mouse"));
    QTest::newRow("png") << record("Logo", VX_SETUP_PNG, smallImage()) << "5x3" << QVariant();
    QTest::newRow("argb32") << record("Art", VX_SETUP_ARGB32, smallImage()) << "5x3" << QVariant();
    r = record("Rows", VX_SETUP_LISTBOX, 0);
    r.list = QStringList{"one", "two"};
    QTest::newRow("listbox") << r << "0" << QVariant(1);
    QTest::newRow("button") << record("Go", VX_SETUP_BUTTON, QString("Press me")) << "Press me" << QVariant();
    QTest::newRow("html") << record("Note", VX_SETUP_HTML, QString("<b>hi</b>")) << "<b>hi</b>" << QVariant();
}

// The switch casts the editor to its expected class, writes what it shows into seen and stores the
// user's action in edit without running it. The shared tail then checks the display, runs the edit
// and checks the item, so a new type needs a case here and a row in the data function.
void tst_editors::editorTable()
{
    QFETCH(LibSetupItem, rec);
    QFETCH(QString, shown);
    QFETCH(QVariant, edited);

    Panel panel;
    AppSetupItem* item = panel.add(rec);
    QVERIFY(item);
    QWidget* editor = panel.at(0, 3);
    QVERIFY(editor);
    // This spy counts from after the row was built. Signals sent while a row is being built are
    // checked in showingNeverChangesAValue, which attaches its spy earlier.
    QSignalSpy published(item, &AppSetupItem::publishing);
    const QVariant before = item->value;

    QString seen;
    std::function<void()> edit;
    switch (rec.type) {
    case VX_SETUP_INTEGER: {
        auto* w = qobject_cast<AppSetupSpinBox*>(editor);
        QVERIFY(w);
        seen = QString::number(w->value());
        // Captured by value because w ends with this case block, while edit runs after the switch.
        edit = [w, edited] { w->setValue(edited.toInt()); };
        break;
    }
    case VX_SETUP_BOOLEAN: {
        auto* w = qobject_cast<QCheckBox*>(editor);
        QVERIFY(w);
        seen = QString::number(int(w->isChecked()));
        // A click toggles, so this reaches the expected true only because the row starts at false.
        edit = [w] { w->click(); };
        break;
    }
    case VX_SETUP_COLOR: {
        auto* w = qobject_cast<AppSetupColorInfo*>(editor);
        QVERIFY(w);
        seen = w->nameEdit->text() + QLatin1Char(' ') + QString::number(w->alphaSpin->value());
        // The 64 has to match the alpha in the colour row's edited value.
        edit = [w] { w->alphaSpin->setValue(64); };
        break;
    }
    case VX_SETUP_SLIDER: {
        auto* w = qobject_cast<AppSetupSlider*>(editor);
        QVERIFY(w);
        QCOMPARE(w->orientation(), Qt::Horizontal);
        seen = QString::number(w->value());
        edit = [w, edited] { w->setValue(edited.toInt()); };
        break;
    }
    case VX_SETUP_PROGRESS: {
        auto* w = qobject_cast<AppSetupProgressBar*>(editor);
        QVERIFY(w);
        seen = QString::number(w->value());
        edit = [w, edited] { w->setValue(edited.toInt()); };
        break;
    }
    case VX_SETUP_LIST: {
        auto* w = qobject_cast<AppSetupComboBox*>(editor);
        QVERIFY(w);
        QCOMPARE(w->count(), 3);
        seen = QString::number(w->currentIndex());
        edit = [w, edited] { w->setCurrentIndex(edited.toInt()); };
        break;
    }
    case VX_SETUP_FRACTION: {
        auto* w = qobject_cast<AppSetupDoubleSpinBox*>(editor);
        QVERIFY(w);
        seen = QString::number(w->value());
        edit = [w, edited] { w->setValue(edited.toDouble()); };
        break;
    }
    case VX_SETUP_TEXT: {
        auto* w = qobject_cast<QLineEdit*>(editor);
        QVERIFY(w);
        seen = w->text();
        // end(false) puts the cursor behind the text without selecting it, so the key appends:
        // "abc" becomes "abcx". A real key press is used because QLineEdit emits textEdited for
        // typing but not for setText().
        edit = [w] { w->end(false); QTest::keyClick(w, 'x'); };
        break;
    }
    case VX_SETUP_SCRIPT: {
        AppScriptEditor* w = editor->findChild<AppScriptEditor*>();
        QToolButton* done = editor->findChild<QToolButton*>();
        QVERIFY(w && done);
        QCOMPARE(done->text(), QStringLiteral("Done editing"));
        QVERIFY(!done->isEnabled());
        seen = w->toPlainText();
        // Changing the text enables the button, and clicking it commits the text and disables it
        // again. A failing QVERIFY in here leaves only the lambda, which is why the caller asks
        // currentTestFailed() afterwards.
        edit = [w, done, edited] {
            w->setPlainText(edited.toString());
            QVERIFY(done->isEnabled());
            done->click();
            QVERIFY(!done->isEnabled());
        };
        break;
    }
    case VX_SETUP_FILENAME: {
        auto* w = qobject_cast<AppSetupFilename*>(editor);
        QVERIFY(w);
        seen = w->lineEdit->text();
        edit = [w] { w->lineEdit->end(false); QTest::keyClicks(w->lineEdit, "q"); };
        break;
    }
    case VX_SETUP_FONT: {
        auto* w = qobject_cast<AppSetupFontInfo*>(editor);
        QVERIFY(w);
        seen = w->fontCombo->currentFont().family();
        QVERIFY(!w->boldButton->isChecked());
        edit = [w] { w->boldButton->click(); };
        // The expected string is derived from the record's own font with only the weight changed,
        // so a click on bold that lost the family or the size would fail the comparison.
        QFont bold;
        bold.fromString(rec.value.toString());
        bold.setWeight(75);
        edited = bold.toString();
        break;
    }
    case VX_SETUP_INPUTSTATE:
    case VX_SETUP_INPUTVALUE: {
        QLineEdit* line = editor->findChild<QLineEdit*>();
        QToolButton* pick = editor->findChild<QToolButton*>();
        QVERIFY(line && pick);
        QVERIFY(!line->isEnabled());
        seen = line->text();
        // Stands in for the raw input dialog and accepts at once. Both input types get the same
        // control and flags, so the checks further down can show which of them the item keeps.
        AppRawInputDialog::setChooser([edited] {
            AppRawInputDialog::Choice c;
            c.accepted = true;
            c.text = edited.toString();
            c.control = QStringLiteral("ctl-7");
            c.flags = 0x2006;
            return c;
        });
        edit = [pick] { pick->click(); };
        break;
    }
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32: {
        QLabel* label = editor->findChild<QGroupBox*>()->findChild<QLabel*>();
        QVERIFY(label);
        // This local hides the fetched string of the same name inside the case only; the
        // comparison after the switch uses the fetched one.
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
        QVERIFY(!shown.isNull());
        seen = QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height());
        break;
    }
    case VX_SETUP_LISTBOX: {
        auto* w = qobject_cast<AppSetupListBox*>(editor);
        QVERIFY(w);
        QCOMPARE(w->count(), 2);
        seen = QString::number(w->currentRow());
        edit = [w, edited] { w->setCurrentRow(edited.toInt()); };
        break;
    }
    case VX_SETUP_BUTTON: {
        auto* w = qobject_cast<AppSetupButton*>(editor);
        QVERIFY(w);
        seen = w->text();
        break;
    }
    case VX_SETUP_HTML: {
        auto* w = qobject_cast<QLabel*>(editor);
        QVERIFY(w);
        QCOMPARE(w->textFormat(), Qt::RichText);
        seen = w->text();
        break;
    }
    }
    QCOMPARE(seen, shown);
    // Building and showing the row changed nothing.
    QCOMPARE(item->value, before);
    QCOMPARE(published.count(), 0);

    // A button has no value to edit: pressing sets extraInt to 1, releasing sets it back to 0, and
    // the caption held in value stays. Press and release are sent separately so that the state in
    // between can be seen.
    if (rec.type == VX_SETUP_BUTTON) {
        auto* w = qobject_cast<AppSetupButton*>(editor);
        QTest::mousePress(w, Qt::LeftButton);
        QCOMPARE(item->extraInt, 1);
        QTest::mouseRelease(w, Qt::LeftButton);
        QCOMPARE(item->extraInt, 0);
        QCOMPARE(item->value, before);
        return;
    }
    // An empty std::function tests false. With the button already handled, this is the path of the
    // two image types and the HTML label.
    if (!edit) {
        // Display-only types: an editor echo could only repeat the value.
        item->refreshUI();
        QCOMPARE(published.count(), 0);
        return;
    }
    edit();
    // Stops here if a check inside the edit lambda failed, since that failure did not end this
    // function.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(item->value, edited);
    // One user action must publish exactly once, even where an editor has several parts that
    // change together.
    QCOMPARE(published.count(), 1);
    // The state type keeps both the control and the flags of the choice.
    if (rec.type == VX_SETUP_INPUTSTATE) {
        QCOMPARE(item->extraStr, QStringLiteral("ctl-7"));
        QCOMPARE(item->extraInt, 0x2006);
    }
    // The value type keeps the control but leaves extraInt at 0, although the chooser supplied
    // 0x2006.
    if (rec.type == VX_SETUP_INPUTVALUE) {
        QCOMPARE(item->extraStr, QStringLiteral("ctl-7"));
        QCOMPARE(item->extraInt, 0);
    }

    // The item drives the editor back to the same value: no second edit.
    item->refreshUI();
    QCOMPARE(item->value, edited);
    QCOMPARE(published.count(), 1);
}

// Most rows hold a value the widget cannot show as it is. A spin box limited to 0 to 10 turns 15
// into 10, and if that correction came back as an edit, merely opening the panel would overwrite
// the stored 15.
void tst_editors::showingNeverChangesAValue_data()
{
    QTest::addColumn<LibSetupItem>("rec");
    LibSetupItem r = record("Count", VX_SETUP_INTEGER, 15);
    setIntLimits(r, 0, 10);
    QTest::newRow("integer above range") << r;
    r = record("Level", VX_SETUP_SLIDER, -5);
    setIntLimits(r, 0, 10);
    QTest::newRow("slider below range") << r;
    r = record("Pick", VX_SETUP_LIST, 7);
    r.list = QStringList{"a", "b", "c"};
    QTest::newRow("list index past end") << r;
    r = record("Rows", VX_SETUP_LISTBOX, 9);
    r.list = QStringList{"a"};
    QTest::newRow("listbox index past end") << r;
    // QDoubleSpinBox starts with two decimals and would round this to 0.12, so the editor must
    // raise its precision before it takes the value.
    r = record("Fine", VX_SETUP_FRACTION, 0.123456);
    setDoubleLimits(r, 0.0, 1.0);
    QTest::newRow("fraction with six decimals") << r;
    r = record("Big", VX_SETUP_FRACTION, 2.5);
    setDoubleLimits(r, 0.0, 1.0);
    QTest::newRow("fraction above range") << r;
}

// Does by hand the steps of making an item and laying it out, so that the spy is in place before
// the widgets are created and first filled.
void tst_editors::showingNeverChangesAValue()
{
    QFETCH(LibSetupItem, rec);
    Panel panel;
    AppSetupItem* item = AppSetupItem::fromLib(&panel.owner, rec);
    QVERIFY(item);
    QSignalSpy published(item, &AppSetupItem::publishing);
    AppSetupItemWidgets::addToLayout(item, panel.grid, 0);
    item->refreshUI();
    QCOMPARE(item->value, rec.value);
    QCOMPARE(published.count(), 0);
    // Only the fraction inside its limits can be compared with the widget. The 2.5 row is left out
    // because the spin box holds it to the limit of 1.0.
    if (rec.type == VX_SETUP_FRACTION && rec.value.toDouble() < 1.0) {
        auto* w = qobject_cast<AppSetupDoubleSpinBox*>(panel.at(0, 3));
        QCOMPARE(w->value(), rec.value.toDouble());
    }
}

// Each row pairs a type with a value that cannot be read as that type. Some come close: "12abc"
// starts with digits, and the byte array starts like PNG data.
void tst_editors::undecodableValueReachesNoEditor_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("image into text") << int(VX_SETUP_TEXT) << QVariant(smallImage());
    QTest::newRow("text into image") << int(VX_SETUP_PNG) << QVariant(QString("not an image"));
    QTest::newRow("bytes into image") << int(VX_SETUP_ARGB32) << QVariant(QByteArray("\x89PNG garbage"));
    QTest::newRow("text into integer") << int(VX_SETUP_INTEGER) << QVariant(QString("12abc"));
    QTest::newRow("image into colour") << int(VX_SETUP_COLOR) << QVariant(smallImage());
    QTest::newRow("nan into fraction") << int(VX_SETUP_FRACTION) << QVariant(qQNaN());
    QTest::newRow("list into bool") << int(VX_SETUP_BOOLEAN) << QVariant(QVariantList{1, 2});
}

void tst_editors::undecodableValueReachesNoEditor()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QVERIFY(!AppSetupItem::fitsType(value, type));
    Panel panel;
    LibSetupItem r = record("Item", type, QVariant());
    setIntLimits(r, 0, 100);
    // The item is made with an empty value and gets the bad one by direct assignment afterwards,
    // so the value does not pass through fromLib().
    AppSetupItem* item = AppSetupItem::fromLib(&panel.owner, r);
    QVERIFY(item);
    // As a layout file's decoded value would arrive.
    item->value = value;
    // The spies must exist before addToLayout(), because the signals that first fill the editor
    // are sent during that call.
    QSignalSpy text(item, &AppSetupItem::setText);
    QSignalSpy pixmap(item, &AppSetupItem::setPixmap);
    // setMinMaxVal exists for int and for double, and QOverload picks the one meant. The value is
    // the third argument, after the two limits, so the checks below read at(2).
    QSignalSpy ints(item, QOverload<int, int, int>::of(&AppSetupItem::setMinMaxVal));
    QSignalSpy doubles(item, QOverload<double, double, double>::of(&AppSetupItem::setMinMaxVal));
    QSignalSpy colour(item, QOverload<int>::of(&AppSetupItem::setValue));
    QSignalSpy checked(item, &AppSetupItem::setChecked);
    AppSetupItemWidgets::addToLayout(item, panel.grid, 0);
    // The editor got the type's empty value; the stored value is kept.
    switch (type) {
    case VX_SETUP_TEXT:
        QCOMPARE(text.count(), 1);
        QCOMPARE(text.first().at(0).toString(), QString());
        break;
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32:
        QCOMPARE(pixmap.count(), 1);
        QVERIFY(pixmap.first().at(0).value<QPixmap>().isNull());
        break;
    case VX_SETUP_INTEGER:
        QCOMPARE(ints.count(), 1);
        QCOMPARE(ints.first().at(2).toInt(), 0);
        break;
    case VX_SETUP_COLOR:
        QCOMPARE(colour.count(), 1);
        QCOMPARE(colour.first().at(0).toInt(), 0);
        break;
    case VX_SETUP_FRACTION:
        QCOMPARE(doubles.count(), 1);
        QCOMPARE(doubles.first().at(2).toDouble(), 0.0);
        break;
    case VX_SETUP_BOOLEAN:
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.first().at(0).toBool(), false);
        break;
    }
    // Only the type is compared. The value would not do for every row, as NaN is not equal to
    // itself.
    QCOMPARE(item->value.userType(), value.userType());
}

// The setMinMaxVal slots take minimum, maximum and value, and hold the value to the new range: 15
// in 0 to 10 gives 10, and -5 gives 0.
void tst_editors::rangeSlots()
{
    AppSetupSpinBox spin;
    QSignalSpy spy(&spin, QOverload<int>::of(&QSpinBox::valueChanged));
    spin.setMinMaxVal(0, 10, 15);
    QCOMPARE(spin.value(), 10);
    QCOMPARE(spy.count(), 1); // the value change, not the range change
    spin.setMinMaxVal(0, 10, -5);
    QCOMPARE(spin.value(), 0);
    spy.clear();
    // The value is already 0 and stays inside the smaller range, so narrowing the range alone must
    // not signal.
    spin.setMinMaxVal(0, 3, 0);
    QCOMPARE(spy.count(), 0);

    AppSetupSlider slider;
    slider.setMinMaxVal(5, 9, 100);
    QCOMPARE(slider.value(), 9);
    AppSetupProgressBar bar;
    bar.setMinMaxVal(0, 50, 60);
    QCOMPARE(bar.value(), 50);
    AppSetupDoubleSpinBox dbl;
    dbl.setMinMaxVal(0.5, 1.5, 3.0);
    QCOMPARE(dbl.value(), 1.5);
}

// index goes in and current is the row expected afterwards. With three entries, 7 is held to the
// last row, 2, while -3 means no selection, -1. An empty list has no row to select, so even index
// 0 gives -1.
void tst_editors::listSlots_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("current");
    QTest::newRow("past the end") << QStringList{"a", "b", "c"} << 7 << 2;
    QTest::newRow("negative") << QStringList{"a", "b", "c"} << -3 << -1;
    QTest::newRow("empty") << QStringList() << 0 << -1;
    QTest::newRow("inside") << QStringList{"a", "b"} << 1 << 1;
}

// Runs the same input through the combo box and the list box, which must agree on count and
// current row.
void tst_editors::listSlots()
{
    QFETCH(QStringList, texts);
    QFETCH(int, index);
    QFETCH(int, current);
    AppSetupComboBox combo;
    combo.setItems(QVariant(texts), index);
    QCOMPARE(combo.count(), texts.size());
    QCOMPARE(combo.currentIndex(), current);
    AppSetupListBox list;
    list.setItems(QVariant(texts), index);
    QCOMPARE(list.count(), texts.size());
    QCOMPARE(list.currentRow(), current);
    // The refill itself is silent; only the final index may signal, once.
    QSignalSpy spy(&combo, QOverload<int>::of(&QComboBox::currentIndexChanged));
    combo.setItems(QVariant(texts), index);
    // No signal at all is also fine: with the empty list the index is -1 before and after, so
    // there is no change to report.
    QVERIFY(spy.count() <= 1);
    if (spy.count())
        QCOMPARE(spy.first().at(0).toInt(), current);
}

// The result follows the value that needs the most decimals. 0.5 needs one but gets 2, 0.125 gets
// 3, and 0.123456 decides for its whole list with 6. 1/3 has no finite decimal form and gets 10.
void tst_editors::doubleDecimals()
{
    QCOMPARE(AppSetupDoubleSpinBox::decimalsFor({0.5, 1.0}), 2);
    QCOMPARE(AppSetupDoubleSpinBox::decimalsFor({0.125}), 3);
    QCOMPARE(AppSetupDoubleSpinBox::decimalsFor({0.0, 100.0, 0.123456}), 6);
    QCOMPARE(AppSetupDoubleSpinBox::decimalsFor({1.0 / 3.0}), 10);
}

void tst_editors::fontSizes()
{
    AppSetupFontInfo editor;
    QSignalSpy edited(&editor, &AppSetupFontInfo::textEdited);
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), 12);
    editor.setText(font.toString());
    QCOMPARE(edited.count(), 0);
    QVERIFY(editor.sizeCombo->count() > 0);
    QFontDatabase db;
    // Builds the list the size combo box should hold: the sizes the database knows for this family
    // and style or, when it knows none, Qt's standard sizes.
    QList<int> sizes = db.pointSizes(editor.font.family(), db.styleString(editor.font));
    if (sizes.isEmpty())
        sizes = QFontDatabase::standardSizes();
    QCOMPARE(editor.sizeCombo->count(), sizes.size());
    // In an ascending list, the number of entries below 12 is the index of 12. With 8, 9, 10, 11,
    // 12 that is 4; with 10, 11, 14 it is 2, the next larger size.
    int smaller = 0;
    for (int s : sizes)
        smaller += s < 12 ? 1 : 0;
    QCOMPARE(editor.sizeCombo->currentIndex(), smaller);

    font.setPointSize(100);
    editor.setText(font.toString());
    // When even the largest entry is below 100, no row fits and the combo box must show no
    // selection. A font that does offer such sizes skips the check.
    if (sizes.last() < 100)
        QCOMPARE(editor.sizeCombo->currentIndex(), -1);
}

// The steps build on each other: the signal count runs on from 1 to 3, and each step starts from
// the button and combo box state that the one before left.
void tst_editors::fontEdits()
{
    AppSetupFontInfo editor;
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), 12);
    font.setItalic(true);
    editor.setText(font.toString());
    QVERIFY(editor.italicButton->isChecked());
    QSignalSpy edited(&editor, &AppSetupFontInfo::textEdited);
    editor.italicButton->click();
    QCOMPARE(edited.count(), 1);
    QFont got;
    got.fromString(edited.last().at(0).toString());
    QCOMPARE(got.style(), QFont::StyleNormal);

    // A chosen size is taken; a size entry of 0 or less is not.
    const int row = editor.sizeCombo->count() - 1;
    // Selecting the row and calling the slot must add one signal between them, not two.
    editor.sizeCombo->setCurrentIndex(row);
    editor.fontsizeChanged();
    QCOMPARE(edited.count(), 2);
    got.fromString(edited.last().at(0).toString());
    QCOMPARE(got.pointSize(), editor.sizeCombo->itemText(row).toInt());
    // With no row selected there is no positive size to take, so the slot must return without a
    // signal and the count stays at 2.
    editor.sizeCombo->setCurrentIndex(-1);
    editor.fontsizeChanged();
    QCOMPARE(edited.count(), 2);

    // A new family keeps bold and italic as the buttons show them, size 10 when none is chosen.
    editor.boldButton->setChecked(true);
    // The expected size of 10 depends on the step above having left the size combo box without a
    // selection. setChecked() does not emit clicked(), so the bold state is only picked up when
    // this slot reads the button.
    editor.fontnameChanged();
    QCOMPARE(edited.count(), 3);
    got.fromString(edited.last().at(0).toString());
    QCOMPARE(got.weight(), 75);
    QCOMPARE(got.pointSize(), 10);
}

// An alpha of 0 is named "transparent" whatever the other channels hold, and a colour without a
// name appears as lower-case hex, so 0x12, 0x34, 0x56 gives "#123456".
void tst_editors::colourNames_data()
{
    QTest::addColumn<uint>("argb");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("alpha");
    QTest::newRow("red half") << uint(qRgba(255, 0, 0, 128)) << "red" << 128;
    QTest::newRow("transparent") << uint(qRgba(12, 34, 56, 0)) << "transparent" << 0;
    QTest::newRow("unnamed") << uint(qRgba(0x12, 0x34, 0x56, 255)) << "#123456" << 255;
    // Several names share (0, 255, 255): the first in Qt's list is shown.
    QString first;
    for (const QString& n : QColor::colorNames()) {
        // rgb() reports alpha as 255 and qRgb() sets it to 255, so this compares only red, green
        // and blue.
        if (QColor(n).rgb() == qRgb(0, 255, 255)) {
            first = n;
            break;
        }
    }
    QTest::newRow("shared name") << uint(qRgba(0, 255, 255, 255)) << first << 255;
}

// Setting a value from outside must fill the name, alpha and swatch without emitting valueChanged,
// or showing a colour would count as an edit.
void tst_editors::colourNames()
{
    QFETCH(uint, argb);
    QFETCH(QString, name);
    QFETCH(int, alpha);
    AppSetupColorInfo editor;
    QSignalSpy spy(&editor, &AppSetupColorInfo::valueChanged);
    editor.setValue(int(argb));
    QCOMPARE(editor.nameEdit->text(), name);
    QCOMPARE(editor.alphaSpin->value(), alpha);
    // rgba() keeps the alpha. In the transparent row the swatch must therefore still carry 12, 34,
    // 56 with alpha 0, although the name no longer tells them.
    QCOMPARE(editor.swatch->palette().brush(QPalette::Inactive, QPalette::Window).color().rgba(), QRgb(argb));
    QCOMPARE(spy.count(), 0);
}

void tst_editors::colourTyping()
{
    AppSetupColorInfo editor;
    editor.setValue(int(qRgba(0, 0, 255, 200)));
    const QColor swatch = editor.swatch->palette().color(QPalette::Window);
    QSignalSpy spy(&editor, &AppSetupColorInfo::valueChanged);
    // The spy is already attached here, and the total of 3 below leaves room only for the three
    // keys, so clearing the field from code must not signal.
    editor.nameEdit->clear();
    QTest::keyClicks(editor.nameEdit, "red");
    QCOMPARE(spy.count(), 3);
    // "r" and "re" name no colour: 0 each, swatch and alpha untouched meanwhile.
    QCOMPARE(spy.at(0).at(0).toInt(), 0);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
    // A typed name brings full opacity: the alpha goes from 200 to 255. The alpha box follows
    // without adding a fourth signal.
    QCOMPARE(uint(spy.at(2).at(0).toInt()), uint(qRgba(255, 0, 0, 255)));
    QCOMPARE(editor.alphaSpin->value(), 255);
    QVERIFY(editor.swatch->palette().color(QPalette::Window) != swatch);
}

// Turning a picker down must leave the item as it was: no publishing, and the old value still
// stored. asked shows which pickers were really opened, so a button that did nothing cannot pass
// for a cancel.
void tst_editors::cancelledPickers()
{
    Panel panel;
    AppSetupItem* colour = panel.add(record("Ink", VX_SETUP_COLOR, int(qRgba(1, 2, 3, 255))), 0);
    AppSetupItem* file = panel.add(record("File", VX_SETUP_FILENAME, QString("a.png")), 1);
    AppSetupItem* input = panel.add(record("Key", VX_SETUP_INPUTSTATE, QString("G1")), 2);
    QSignalSpy c(colour, &AppSetupItem::publishing), f(file, &AppSetupItem::publishing),
        i(input, &AppSetupItem::publishing);
    int asked = 0;
    // The invalid QColor returned here is also what QColorDialog::getColor() gives on cancel.
    AppColorDialog::setHandler([&](const AppColorDialog::Request& r) {
        ++asked;
        Q_UNUSED(r)
        return QColor();
    });
    AppFileDialog::setHandler([&](const AppFileDialog::Request&) {
        ++asked;
        return QString();
    });
    AppRawInputDialog::setChooser([&] {
        ++asked;
        return AppRawInputDialog::Choice();
    });
    qobject_cast<AppSetupColorInfo*>(panel.at(0, 3))->pickButton->click();
    // The file picker opens only with a host window (none here).
    qobject_cast<AppSetupFilename*>(panel.at(1, 3))->browseButton->click();
    panel.at(2, 3)->findChild<QToolButton*>()->click();
    // One request for the colour and one for the raw input.
    QCOMPARE(asked, 2);
    QCOMPARE(c.count() + f.count() + i.count(), 0);
    QCOMPARE(colour->value.toInt(), int(qRgba(1, 2, 3, 255)));
    QCOMPARE(file->value.toString(), QStringLiteral("a.png"));
    QCOMPARE(input->value.toString(), QStringLiteral("G1"));
}

// The handler keeps a copy of the request, so the title, the starting colour and the alpha option
// can be checked after the click.
void tst_editors::pickersChoose()
{
    AppSetupColorInfo editor;
    editor.setValue(int(qRgba(1, 2, 3, 255)));
    AppColorDialog::Request seen{};
    AppColorDialog::setHandler([&](const AppColorDialog::Request& r) {
        seen = r;
        return QColor(0, 128, 0, 100);
    });
    QSignalSpy spy(&editor, &AppSetupColorInfo::valueChanged);
    editor.pickButton->click();
    QCOMPARE(seen.title, QStringLiteral("Select a color"));
    QCOMPARE(seen.initial.rgba(), qRgba(1, 2, 3, 255));
    QVERIFY(seen.options & QColorDialog::ShowAlphaChannel);
    // The choice changes both name and alpha, yet it must arrive as one signal with the final
    // colour, not as one for each part.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(uint(spy.first().at(0).toInt()), uint(qRgba(0, 128, 0, 100)));
    QCOMPARE(editor.nameEdit->text(), QStringLiteral("green"));
    QCOMPARE(editor.alphaSpin->value(), 100);
}

void tst_editors::pickerSurvivesPanelRebuild_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("colour") << int(VX_SETUP_COLOR);
    QTest::newRow("input state") << int(VX_SETUP_INPUTSTATE);
    QTest::newRow("input value") << int(VX_SETUP_INPUTVALUE);
}

// A picker runs its own event loop, during which the panel may be rebuilt. Both handlers delete
// the panel's widget and then return an accepted choice, so the expected count of 0 comes from the
// editor being gone and not from a cancel.
void tst_editors::pickerSurvivesPanelRebuild()
{
    QFETCH(int, type);
    std::unique_ptr<Panel> panel(new Panel);
    AppSetupItem* item = panel->add(record("Item", type, type == VX_SETUP_COLOR ? QVariant(int(0xff000000)) : QVariant(QString("old"))));
    QSignalSpy published(item, &AppSetupItem::publishing);
    QWidget* editor = panel->at(0, 3);
    // QPointer turns null when the widget is destroyed, which proves the deletion really happened
    // during the click.
    QPointer<QWidget> guard(editor);
    // The panel goes while the picker runs (as a rebuild deletes it).
    auto dropPanel = [&] { panel->widget.reset(); };
    AppColorDialog::setHandler([&](const AppColorDialog::Request&) {
        dropPanel();
        return QColor(Qt::blue);
    });
    AppRawInputDialog::setChooser([&] {
        dropPanel();
        AppRawInputDialog::Choice c;
        c.accepted = true;
        c.text = QStringLiteral("new");
        c.control = QStringLiteral("c");
        return c;
    });
    // After the click, both pick and editor point to deleted objects; only guard may be used from
    // there on.
    QToolButton* pick = editor->findChildren<QToolButton*>().last();
    // The click's own handling must not touch the deleted editor either.
    pick->click();
    QVERIFY(!guard);
    QCOMPARE(published.count(), 0);
}

// A read-only item must disable the parts inside a composite editor and leave the container itself
// enabled.
void tst_editors::compositeEditorsStayEnabled()
{
    Panel panel;
    int row = 0;
    for (int type : {VX_SETUP_FONT, VX_SETUP_COLOR, VX_SETUP_FILENAME, VX_SETUP_INPUTSTATE, VX_SETUP_INPUTVALUE})
        panel.add(record(QStringLiteral("T%1").arg(type), type, QVariant(), VX_FLAG_NOEDIT), row++);
    for (int r = 0; r < row; ++r) {
        QWidget* editor = panel.at(r, 3);
        QVERIFY(editor->isEnabled());
        // Only direct children are looked at, because combo boxes and spin boxes have inner
        // widgets of their own. There must be at least one, or the loop would check nothing.
        const QList<QWidget*> children = editor->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(!children.isEmpty());
        for (QWidget* child : children) {
            // Line edits are not part of this check. The class name is given as the message
            // because one failing line serves all editor types.
            if (qobject_cast<QToolButton*>(child) || qobject_cast<QComboBox*>(child) || qobject_cast<QSpinBox*>(child))
                QVERIFY2(!child->isEnabled(), child->metaObject()->className());
        }
    }
    // Input editors: the line stays disabled even when the item is editable.
    Panel open;
    open.add(record("Key", VX_SETUP_INPUTSTATE));
    QVERIFY(!open.at(0, 3)->findChild<QLineEdit*>()->isEnabled());
    QVERIFY(open.at(0, 3)->findChild<QToolButton*>()->isEnabled());
}

// Text set from code must not count as an edit, but it does pass through the unstable state:
// contentUnstable sends true and then false, and contentStable ends on true.
void tst_editors::scriptEditor()
{
    AppScriptEditor editor;
    QSignalSpy edited(&editor, &AppScriptEditor::textEdited);
    QSignalSpy stable(&editor, &AppScriptEditor::contentStable);
    QSignalSpy unstable(&editor, &AppScriptEditor::contentUnstable);
    // Calls setText by name through the meta-object, which works for a slot whatever its access
    // level.
    QMetaObject::invokeMethod(&editor, "setText", Q_ARG(QString, QStringLiteral("a = 1")));
    QCOMPARE(editor.toPlainText(), QStringLiteral("a = 1"));
    QCOMPARE(edited.count(), 0);
    // Once through the text change, then settled.
    QCOMPARE(unstable.count(), 2);
    QCOMPARE(unstable.at(0).at(0).toBool(), true);
    QCOMPARE(unstable.at(1).at(0).toBool(), false);
    QCOMPARE(stable.last().at(0).toBool(), true);

    // Losing the focus always reports the text, changed or not.
    QFocusEvent out(QEvent::FocusOut);
    // sendEvent() delivers at once, so the event can live on the stack and the signal can be
    // counted on the next line. No window has to be shown or hold the focus.
    QCoreApplication::sendEvent(&editor, &out);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited.last().at(0).toString(), QStringLiteral("a = 1"));
}

// Typing alone leaves the item at "old"; the click on the button is what stores "new".
void tst_editors::doneEditingCommits()
{
    Panel panel;
    AppSetupItem* item = panel.add(record("Code", VX_SETUP_SCRIPT, QString("old")));
    AppScriptEditor* editor = panel.at(0, 3)->findChild<AppScriptEditor*>();
    QToolButton* done = panel.at(0, 3)->findChild<QToolButton*>();
    // A button that took focus on a click would make the editor lose it, and losing focus reports
    // the text too. Without click focus, the commit has to come from the button itself.
    QCOMPARE(done->focusPolicy() & Qt::ClickFocus, 0);
    editor->setPlainText(QStringLiteral("new"));
    QCOMPARE(item->value.toString(), QStringLiteral("old"));
    QTest::mouseClick(done, Qt::LeftButton);
    QCOMPARE(item->value.toString(), QStringLiteral("new"));
    QVERIFY(!done->isEnabled());
}

// The label starts with the disabled look of its icon, changes on Enter and must return to exactly
// the same pixels on Leave. The pixmaps are turned into images because those can be compared pixel
// by pixel.
void tst_editors::helpIcon()
{
    AppSetupItemHelp help(QStringLiteral("<p>Some help</p>"));
    QCOMPARE(help.toolTip(), QStringLiteral("<p>Some help</p>"));
    QCOMPARE(help.maximumWidth(), 16);
    QVERIFY(!help.icon.isNull());
    QVERIFY(!help.pixmap(Qt::ReturnByValue).isNull());
    const QImage disabled = help.pixmap(Qt::ReturnByValue).toImage();
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&help, &enter);
    const QImage active = help.pixmap(Qt::ReturnByValue).toImage();
    QVERIFY(active != disabled);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&help, &leave);
    QCOMPARE(help.pixmap(Qt::ReturnByValue).toImage(), disabled);
}

// Supplies main() with an application object, which widgets need before they can be created. The
// moc output is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(tst_editors)
#include "tst_editors.moc"
