/*
 * Turns the agreement flags of an AppSelectionSummary into a list of field names and compares it
 * with the list a test expects. Qt Test calls the data function once to build the rows, then runs
 * the test body for each row with fresh instances, so one row's change can't leak into the next. A
 * further case summarises a lone instance. The reference instance must outlive the rows, whose
 * closures hold its address.
 */
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include "AppInstance.h"
#include "AppSelectionSummary.h"

// What a selection of instances agrees on: one field set apart on one of
// three otherwise alike instances leaves that field, and only that field,
// without a shared value.
class tst_SelectionSummary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneFieldApart_data();
    void oneFieldApart();
    void singleInstance();

private:
    // An instance outside the selection, for the references.
    AppInstance* reference = nullptr;
    static QStringList disagreeing(const AppSelectionSummary& s);
};

using Change = std::function<void(AppInstance*)>;
// Lets QTest::addColumn and QFETCH carry the closure as a test data column; it has to come before
// their first use with this type.
Q_DECLARE_METATYPE(Change)

void tst_SelectionSummary::initTestCase()
{
    reference = new AppInstance(QStringLiteral("Test/Box"));
}

void tst_SelectionSummary::cleanupTestCase()
{
    delete reference;
    reference = nullptr;
}

// Returns an empty list when everything agrees and the selection is editable. Axis fields get a
// prefix, so "x" and "offset" give "x.offset". QCOMPARE also compares order, so a row expecting
// several names must list them in the order used here.
QStringList tst_SelectionSummary::disagreeing(const AppSelectionSummary& s)
{
    QStringList out;
    const auto note = [&out](bool agreed, const char* field) {
        if (!agreed)
            out << QLatin1String(field);
    };
    note(s.name.agreed, "name");
    note(s.parent.agreed, "parent");
    note(s.classId.agreed, "class");
    note(s.alerts.agreed, "alerts");
    for (const auto& axis : {std::make_pair(&s.x, "x"), std::make_pair(&s.y, "y")}) {
        const AppSelectionSummary::Axis& a = *axis.first;
        const QString p = QLatin1String(axis.second);
        // make_pair decays the literals to const char*, so names of different lengths still share
        // one pair type, as the braced list requires.
        for (const auto& f : {std::make_pair(a.ref.agreed, "ref"), std::make_pair(a.offset.agreed, "offset"),
                              std::make_pair(a.align.agreed, "align"), std::make_pair(a.side.agreed, "side"),
                              std::make_pair(a.sizeRef.agreed, "sizeRef"), std::make_pair(a.mod.agreed, "mod"),
                              std::make_pair(a.units.agreed, "units")}) {
            if (!f.first)
                out << p + QLatin1Char('.') + QLatin1String(f.second);
        }
    }
    // Not an agreement flag, but listed like one so that a row can expect it.
    if (!s.editable)
        out << QStringLiteral("editable");
    return out;
}

void tst_SelectionSummary::oneFieldApart_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("expected");

    // Copied into the closures by value; initTestCase has already run, so the pointer is set.
    AppInstance* const ref = reference;
    QTest::newRow("alike") << Change([](AppInstance*) {}) << QStringList();
    QTest::newRow("name") << Change([](AppInstance* i) { i->setObjectName(QStringLiteral("other")); })
                          << QStringList{"name"};
    QTest::newRow("class") << Change([](AppInstance* i) { i->classId = QStringLiteral("Test/Other"); })
                           << QStringList{"class"};
    QTest::newRow("alerts") << Change([](AppInstance* i) { i->alerts = false; }) << QStringList{"alerts"};
    // setPos takes both coordinates, so y stays at the common 5 and only x differs.
    QTest::newRow("x offset") << Change([](AppInstance* i) { i->setPos(12, 5); }) << QStringList{"x.offset"};
    QTest::newRow("y offset") << Change([](AppInstance* i) { i->setPos(10.2, 7); }) << QStringList{"y.offset"};
    QTest::newRow("x align") << Change([](AppInstance* i) { i->xAlign = 2; }) << QStringList{"x.align"};
    QTest::newRow("y side") << Change([](AppInstance* i) { i->yRefAlign = 1; }) << QStringList{"y.side"};
    QTest::newRow("x ref") << Change([ref](AppInstance* i) { i->xRef = ref; }) << QStringList{"x.ref"};
    // Width and height settings are reported under the x and y axes, hence "y.sizeRef" for hRef.
    QTest::newRow("height ref") << Change([ref](AppInstance* i) { i->hRef = ref; }) << QStringList{"y.sizeRef"};
    QTest::newRow("width mod") << Change([](AppInstance* i) { i->wMod = 40; }) << QStringList{"x.mod"};
    // The panel shows whole numbers: a fraction apart is the same modifier.
    QTest::newRow("width mod within one") << Change([](AppInstance* i) { i->wMod = 100.7; }) << QStringList();
    QTest::newRow("height units") << Change([](AppInstance* i) { i->hUnits = 1; }) << QStringList{"y.units"};
    QTest::newRow("not modifiable") << Change([](AppInstance* i) { i->modifiable = false; })
                                    << QStringList{"editable"};
}

void tst_SelectionSummary::oneFieldApart()
{
    QFETCH(Change, change);
    QFETCH(QStringList, expected);

    // Owns the instances, while the selection holds plain pointers; they are freed even when a
    // failed QCOMPARE returns early.
    std::vector<std::unique_ptr<AppInstance>> owned;
    QList<AppInstance*> selection;
    for (int i = 0; i < 3; ++i) {
        owned.emplace_back(new AppInstance(QStringLiteral("Test/Box")));
        AppInstance* inst = owned.back().get();
        inst->setObjectName(QStringLiteral("box"));
        inst->setPos(10.2, 5);
        // The row with 100.7 must still match this 100; comparing values rounded to nearest would
        // see 101 and fail it.
        inst->wMod = 100;
        selection.append(inst);
    }
    // The last one is changed: the first one's values are the summary's.
    change(selection.last());

    const AppSelectionSummary summary(selection);
    QCOMPARE(disagreeing(summary), expected);
    QCOMPARE(summary.name.value, QStringLiteral("box"));
    // The whole-number form of 10.2, also expected in the "x offset" row, where the last instance
    // sits at 12.
    QCOMPARE(summary.x.offset.value, 10);
    QCOMPARE(summary.x.mod.value, 100);
    // orNone gives its argument when the field is not shared: -1 in the "x align" row (0, 0, 2),
    // otherwise the common 0.
    QCOMPARE(summary.x.align.orNone(-1), expected.contains(QStringLiteral("x.align")) ? -1 : 0);
}

void tst_SelectionSummary::singleInstance()
{
    AppInstance inst(QStringLiteral("Test/Box"));
    inst.yAlign = 3;
    inst.modifiable = false;
    const AppSelectionSummary summary({&inst});
    // Alone it agrees with itself on everything; not modifiable, it is not editable.
    QCOMPARE(disagreeing(summary), QStringList{"editable"});
    QCOMPARE(summary.y.align.orNone(-1), 3);
}

QTEST_MAIN(tst_SelectionSummary)
#include "tst_selectionsummary.moc"
