// Data links between setup items: relays, wiring, chains, cycles, the
// conversions of the subscriber, compatibility and the link icon.
#include <QImage>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

#include "AppGlobals.h"
#include "AppLibrary.h"
#include "AppObject.h"
#include "AppSetupItem.h"
#include "AppSetupLink.h"
#include "AppState.h"
#include "MainWindow.h"

#include "vx_api5plugin.h"

namespace {

// Setup items are made under three owners, given publish and subscribe paths, and then changed
// through valueChanged, textEdited or a direct publish; the checks look at what reached the
// subscribers. Items never refer to each other: both ends name a path, and the AppSetupLink for
// that path relays between them. Delivery is synchronous, so results are compared without running
// the event loop. Owners are new for each test, but nothing here clears the links, so every test
// keeps to paths of its own. No application host is set until linkIcon, which sets one and takes
// it away again.
void setIntLimits(AppSetupItem* item, int lo, int hi)
{
    item->limits[0] = lo;
    item->limits[1] = hi;
}

// A double fills two of the 32-bit limit words, so the lower limit lies in words 0 and 1 and the
// upper in words 2 and 3. Integer limits use words 0 and 1 only. The bytes are copied because the
// words are not doubles to assign to.
void setDoubleLimits(AppSetupItem* item, double lo, double hi)
{
    std::memcpy(&item->limits[0], &lo, sizeof lo);
    std::memcpy(&item->limits[2], &hi, sizeof hi);
}

} // namespace

class tst_links : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void relayPerPath();
    void chain();
    void cycleOfTwo();
    void cycleWithConversion();
    void cycleOfThreeByRequest();
    void selfSubscriptionIgnored();
    void twoPublishers();
    void waitingPublishers();
    void waitingPublisherOfferDuringSuspension();
    void conversions_data();
    void conversions();
    void imageKeepsImage();
    void subscribePathRewire();
    void defaultPublishPath();
    void mimeCompatibility_data();
    void mimeCompatibility();
    void sourcesAndPublishers();
    void linkIcon();

private:
    AppSetupItem* item(AppObject* owner, const QString& name, int type, const QVariant& value = QVariant(),
                       bool enumerated = true);

    std::unique_ptr<AppObject> a, b, c;
};

// Runs before every test and before every data row. The owners' names matter: defaultPublishPath
// expects "A/Time" for an item "Time" of owner A.
void tst_links::init()
{
    a.reset(new AppObject);
    a->setObjectName(QStringLiteral("A"));
    b.reset(new AppObject);
    b->setObjectName(QStringLiteral("B"));
    c.reset(new AppObject);
    c->setObjectName(QStringLiteral("C"));
}

void tst_links::cleanup()
{
    a.reset();
    b.reset();
    c.reset();
}

// The value goes straight into the field, so making an item publishes nothing; traffic starts when
// a path is set or an edit is made. Pass enumerated as false for an item that is merely restored.
AppSetupItem* tst_links::item(AppObject* owner, const QString& name, int type, const QVariant& value,
                              bool enumerated)
{
    AppSetupItem* it = new AppSetupItem(owner);
    it->setObjectName(name);
    it->setType(type);
    it->value = value;
    it->enumerated = enumerated;
    owner->setupItems.append(it);
    return it;
}

void tst_links::relayPerPath()
{
    // An empty path has no link, so callers get null and not a shared nameless relay.
    QVERIFY(!AppSetupLink::link(QString()));
    AppSetupLink* l = AppSetupLink::link(QStringLiteral("Clock/Time"));
    QVERIFY(l);
    QCOMPARE(l->objectName(), QStringLiteral("Clock/Time"));
    QCOMPARE(AppSetupLink::link(QStringLiteral("Clock/Time")), l);
    // Paths are told apart by case.
    QVERIFY(AppSetupLink::link(QStringLiteral("clock/time")) != l);
    QVERIFY(l->parent());
    QVERIFY(!l->parent()->parent());
    QCOMPARE(AppSetupLink::link(QStringLiteral("other"))->parent(), l->parent());

    const QMetaObject* mo = l->metaObject();
    // methodOffset skips the inherited methods, so these four indexes are the class's own, with
    // signals before slots. Adding or reordering a signal or slot ahead of them breaks the
    // comparison.
    const int first = mo->methodOffset();
    QCOMPARE(mo->method(first).methodSignature(), QByteArray("requestPublishing()"));
    QCOMPARE(mo->method(first + 1).methodSignature(), QByteArray("publishing(const AppSetupItem*)"));
    QCOMPARE(mo->method(first + 2).methodSignature(), QByteArray("requestPublish()"));
    QCOMPARE(mo->method(first + 3).methodSignature(), QByteArray("publish(const AppSetupItem*)"));

    // The slots relay as well, though no wiring uses them.
    AppSetupItem* sub = item(b.get(), QStringLiteral("in"), VX_SETUP_TEXT);
    sub->setSubscribePath(QStringLiteral("relay/test"));
    AppSetupItem* pub = item(a.get(), QStringLiteral("out"), VX_SETUP_TEXT, QStringLiteral("v"));
    // pub has no publish path here: it is handed to the link directly, and the subscriber takes
    // the value from the item it is given.
    AppSetupLink::link(QStringLiteral("relay/test"))->publish(pub);
    QCOMPARE(sub->value.toString(), QStringLiteral("v"));
}

void tst_links::chain()
{
    AppSetupItem* count = item(a.get(), QStringLiteral("count"), VX_SETUP_INTEGER, 0);
    count->setPublishPath(QStringLiteral("chain/a"));
    AppSetupItem* text = item(b.get(), QStringLiteral("text"), VX_SETUP_TEXT);
    text->setSubscribePath(QStringLiteral("chain/a"));
    text->setPublishPath(QStringLiteral("chain/b"));
    AppSetupItem* frac = item(c.get(), QStringLiteral("frac"), VX_SETUP_FRACTION);
    frac->setSubscribePath(QStringLiteral("chain/b"));
    // Subscribing asked for a value: the publisher answered at once.
    QCOMPARE(text->value.toString(), QStringLiteral("0"));

    // 7 arrives at B as the text "7", B publishes it again on chain/b, and C turns it into 7.0.
    count->valueChanged(7);
    QCOMPARE(text->value, QVariant(QStringLiteral("7")));
    QCOMPARE(frac->value, QVariant(7.0));

    // A received value never marks the layout.
    QVERIFY(!appHost());
}

void tst_links::cycleOfTwo()
{
    AppSetupItem* x = item(a.get(), QStringLiteral("x"), VX_SETUP_INTEGER, 0);
    AppSetupItem* y = item(b.get(), QStringLiteral("y"), VX_SETUP_INTEGER, 0);
    x->setSubscribePath(QStringLiteral("cyc/y"));
    x->setPublishPath(QStringLiteral("cyc/x"));
    y->setSubscribePath(QStringLiteral("cyc/x"));
    y->setPublishPath(QStringLiteral("cyc/y"));
    // The spies are made after the wiring, so the values exchanged while the paths were set are
    // not counted.
    QSignalSpy xs(x, &AppSetupItem::publishing);
    QSignalSpy ys(y, &AppSetupItem::publishing);
    x->valueChanged(3);
    QCOMPARE(x->value.toInt(), 3);
    QCOMPARE(y->value.toInt(), 3);
    // x sends 3, y takes it and sends it on, and x gets back what it already holds. That must end
    // the round: a second publish by x would make this 2.
    QCOMPARE(xs.count(), 1);
    QCOMPARE(ys.count(), 1);
}

void tst_links::cycleWithConversion()
{
    AppSetupItem* f = item(a.get(), QStringLiteral("f"), VX_SETUP_FRACTION, 0.0);
    AppSetupItem* i = item(b.get(), QStringLiteral("i"), VX_SETUP_INTEGER, 0);
    f->setSubscribePath(QStringLiteral("conv/i"));
    f->setPublishPath(QStringLiteral("conv/f"));
    i->setSubscribePath(QStringLiteral("conv/f"));
    i->setPublishPath(QStringLiteral("conv/i"));
    QSignalSpy fs(f, &AppSetupItem::publishing);
    // f sends 2.5, i stores 3 and sends that back, and f now holds a different value, 3.0, which
    // it may send once more. i already has 3, so the round stops there. The bound of 3 leaves room
    // for this but not for a ring that keeps turning.
    f->valueChanged(2.5);
    // 2.5 became 3 on the way round and settled there.
    QCOMPARE(i->value, QVariant(3));
    QCOMPARE(f->value, QVariant(3.0));
    QVERIFY(fs.count() <= 3);
}

void tst_links::cycleOfThreeByRequest()
{
    AppSetupItem* p = item(a.get(), QStringLiteral("p"), VX_SETUP_TEXT, QStringLiteral("p"));
    AppSetupItem* q = item(b.get(), QStringLiteral("q"), VX_SETUP_TEXT, QStringLiteral("q"));
    AppSetupItem* r = item(c.get(), QStringLiteral("r"), VX_SETUP_TEXT, QStringLiteral("r"));
    // All three publish before any subscribes, so each subscription below finds a publisher to
    // ask.
    p->setPublishPath(QStringLiteral("tri/p"));
    q->setPublishPath(QStringLiteral("tri/q"));
    r->setPublishPath(QStringLiteral("tri/r"));
    q->setSubscribePath(QStringLiteral("tri/p"));
    r->setSubscribePath(QStringLiteral("tri/q"));
    // Closing the ring asks round it; it ends with one value everywhere.
    p->setSubscribePath(QStringLiteral("tri/r"));
    // Which of the three texts wins is left open; only agreement is required.
    QCOMPARE(q->value.toString(), p->value.toString());
    QCOMPARE(r->value.toString(), p->value.toString());
    p->textEdited(QStringLiteral("new"));
    QCOMPARE(q->value.toString(), QStringLiteral("new"));
    QCOMPARE(r->value.toString(), QStringLiteral("new"));
}

void tst_links::selfSubscriptionIgnored()
{
    AppSetupItem* s = item(a.get(), QStringLiteral("s"), VX_SETUP_INTEGER, 4);
    s->setPublishPath(QStringLiteral("self/s"));
    // The spy is in place before the subscription, so it would catch both an answer to the item's
    // own request and the later change coming back. The edit itself must still store 5.
    QSignalSpy refreshed(s, SIGNAL(setMinMaxVal(int,int,int)));
    s->setSubscribePath(QStringLiteral("self/s"));
    s->valueChanged(5);
    QCOMPARE(s->value.toInt(), 5);
    QCOMPARE(refreshed.count(), 0);
}

void tst_links::twoPublishers()
{
    AppSetupItem* one = item(a.get(), QStringLiteral("one"), VX_SETUP_TEXT, QStringLiteral("1"));
    AppSetupItem* two = item(b.get(), QStringLiteral("two"), VX_SETUP_TEXT, QStringLiteral("2"));
    one->setPublishPath(QStringLiteral("two/p"));
    two->setPublishPath(QStringLiteral("two/p"));
    AppSetupItem* sub = item(c.get(), QStringLiteral("sub"), VX_SETUP_TEXT);
    QSignalSpy got(sub, &AppSetupItem::setText);
    sub->setSubscribePath(QStringLiteral("two/p"));
    // The request made both publish, in the order they were connected.
    QCOMPARE(got.count(), 2);
    QCOMPARE(got.at(0).at(0).toString(), QStringLiteral("1"));
    QCOMPARE(sub->value.toString(), QStringLiteral("2"));
    // Neither publisher takes precedence: the value that arrives last stands, so the first one can
    // win the path back.
    one->textEdited(QStringLiteral("one again"));
    QCOMPARE(sub->value.toString(), QStringLiteral("one again"));
}

// Covers the publishers kept aside for a path without a link: deleted ones and one that changed
// its path must drop out, and the rest must keep their order.
void tst_links::waitingPublishers()
{
    // Publishers of a path nobody has asked for yet: they are wired when the
    // path's link is made, in the order they came, whatever went meanwhile.
    QList<AppSetupItem*> gone;
    for (int i = 0; i < 40; ++i) {
        AppSetupItem* g = item(a.get(), QStringLiteral("gone %1").arg(i), VX_SETUP_TEXT, QStringLiteral("gone"));
        g->setPublishPath(QStringLiteral("wait/p"));
        gone.append(g);
    }
    AppSetupItem* first = item(a.get(), QStringLiteral("first"), VX_SETUP_TEXT, QStringLiteral("1"));
    first->setPublishPath(QStringLiteral("wait/p"));
    AppSetupItem* moved = item(a.get(), QStringLiteral("moved"), VX_SETUP_TEXT, QStringLiteral("m"));
    moved->setPublishPath(QStringLiteral("wait/p"));
    moved->setPublishPath(QStringLiteral("wait/elsewhere"));
    for (AppSetupItem* g : qAsConst(gone)) {
        // Taken out of the owner's list before the delete, so that the list keeps no pointer to a
        // dead item.
        a->setupItems.removeAll(g);
        delete g;
    }

    // Making the link is what wires the waiting publishers; of all the items above only "first" is
    // still due on this path.
    AppSetupLink* l = AppSetupLink::link(QStringLiteral("wait/p"));
    QList<const AppSetupItem*> relayed;
    connect(l, &AppSetupLink::publishing, this, [&](const AppSetupItem* p) { relayed.append(p); });
    AppSetupItem* second = item(b.get(), QStringLiteral("second"), VX_SETUP_TEXT, QStringLiteral("2"));
    second->setPublishPath(QStringLiteral("wait/p"));
    // Setting a publish path offers the value at once when the link exists, so second is heard.
    // first was wired earlier, before the listener was connected, and has not spoken since.
    QCOMPARE(relayed, QList<const AppSetupItem*>({second}));

    relayed.clear();
    l->requestPublish();
    // A request reaches every wired publisher in the order they came. None of the 40 deleted items
    // may turn up, nor the one that moved away.
    QCOMPARE(relayed, QList<const AppSetupItem*>({first, second}));

    // The one that moved on publishes where it went, once that has a link.
    AppSetupItem* sub = item(c.get(), QStringLiteral("sub"), VX_SETUP_TEXT);
    sub->setSubscribePath(QStringLiteral("wait/elsewhere"));
    QCOMPARE(sub->value.toString(), QStringLiteral("m"));

    // Unwired again: a publisher leaving the path is heard there no more.
    second->setPublishPath(QStringLiteral("wait/other"));
    // Cleared after the path change, so that only the edit that follows is measured.
    relayed.clear();
    second->textEdited(QStringLiteral("after"));
    QCOMPARE(relayed.count(), 0);
}

void tst_links::waitingPublisherOfferDuringSuspension()
{
    AppSetupItem* pub = item(a.get(), QStringLiteral("pub"), VX_SETUP_TEXT, QStringLiteral("early"));
    AppSetupItem* quiet = item(a.get(), QStringLiteral("quiet"), VX_SETUP_TEXT, QStringLiteral("q"));
    // Set before the suspension, so whatever this item offered belongs to the time before it and
    // must not be replayed on resuming.
    quiet->setPublishPath(QStringLiteral("susp/quiet"));

    AppSetupLink::suspendPublishing();
    pub->setPublishPath(QStringLiteral("susp/p")); // offers its value: noted, not passed
    AppSetupLink* l = AppSetupLink::link(QStringLiteral("susp/p"));
    AppSetupLink* lq = AppSetupLink::link(QStringLiteral("susp/quiet"));
    QList<const AppSetupItem*> relayed;
    connect(l, &AppSetupLink::publishing, this, [&](const AppSetupItem* p) { relayed.append(p); });
    int relayedQuiet = 0;
    connect(lq, &AppSetupLink::publishing, this, [&] { ++relayedQuiet; });
    // Both listeners are connected by now, so anything passed on from here is seen.
    AppSetupLink::resumePublishing();

    // The offer made before the link existed passes once, at the end; the
    // item that offered nothing meanwhile stays quiet.
    QCOMPARE(relayed, QList<const AppSetupItem*>({pub}));
    QCOMPARE(relayedQuiet, 0);
}

// Each row pairs a subscriber type with a publisher type, and says what the subscriber holds
// afterwards and whether limits and list texts came along with the value.
void tst_links::conversions_data()
{
    QTest::addColumn<int>("subType");
    QTest::addColumn<int>("pubType");
    QTest::addColumn<QVariant>("pubValue");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("limitsCopied");
    QTest::addColumn<bool>("listCopied");

    QTest::newRow("int from slider: value and limits") << int(VX_SETUP_INTEGER) << int(VX_SETUP_SLIDER)
                                                       << QVariant(40) << QVariant(40) << true << false;
    // 2.25 becomes 2. The limits stay behind because a fraction keeps them as doubles, which would
    // be meaningless read as integers.
    QTest::newRow("int from fraction: value only") << int(VX_SETUP_INTEGER) << int(VX_SETUP_FRACTION)
                                                   << QVariant(2.25) << QVariant(2) << false << false;
    // The publisher's type is integer but its value is still text, so the subscriber has to
    // convert by what the value holds.
    QTest::newRow("int from text read from a file") << int(VX_SETUP_PROGRESS) << int(VX_SETUP_INTEGER)
                                                    << QVariant(QStringLiteral("5")) << QVariant(5) << true << false;
    QTest::newRow("bool from int") << int(VX_SETUP_BOOLEAN) << int(VX_SETUP_INTEGER) << QVariant(1)
                                   << QVariant(true) << false << false;
    QTest::newRow("colour from int") << int(VX_SETUP_COLOR) << int(VX_SETUP_INTEGER) << QVariant(-1) << QVariant(-1)
                                     << false << false;
    QTest::newRow("list from int: index only") << int(VX_SETUP_LIST) << int(VX_SETUP_INTEGER) << QVariant(1)
                                               << QVariant(1) << false << false;
    QTest::newRow("list from list box: index and texts") << int(VX_SETUP_LIST) << int(VX_SETUP_LISTBOX)
                                                         << QVariant(2) << QVariant(2) << false << true;
    QTest::newRow("fraction from fraction: limits") << int(VX_SETUP_FRACTION) << int(VX_SETUP_FRACTION)
                                                    << QVariant(0.5) << QVariant(0.5) << true << false;
    QTest::newRow("fraction from int") << int(VX_SETUP_FRACTION) << int(VX_SETUP_INTEGER) << QVariant(3)
                                       << QVariant(3.0) << false << false;
    QTest::newRow("text from int") << int(VX_SETUP_TEXT) << int(VX_SETUP_INTEGER) << QVariant(12)
                                   << QVariant(QStringLiteral("12")) << false << false;
    QTest::newRow("html from bool") << int(VX_SETUP_HTML) << int(VX_SETUP_BOOLEAN) << QVariant(true)
                                    << QVariant(QStringLiteral("true")) << false << false;
    // "own" is what conversions() puts into every subscriber beforehand, so finding it here means
    // nothing was taken.
    QTest::newRow("end marker takes nothing") << int(VX_SETUP_LAST) << int(VX_SETUP_TEXT)
                                              << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("own"))
                                              << false << false;
}

void tst_links::conversions()
{
    QFETCH(int, subType);
    QFETCH(int, pubType);
    QFETCH(QVariant, pubValue);
    QFETCH(QVariant, expected);
    QFETCH(bool, limitsCopied);
    QFETCH(bool, listCopied);

    AppSetupItem* pub = item(a.get(), QStringLiteral("pub"), pubType, pubValue);
    // Publisher and subscriber start with different limits, -10 to 90 against 0 to 1 or -1.5 to
    // 9.5 against 0 to 1, so that a copy cannot be mistaken for what was there before.
    if (pubType == VX_SETUP_FRACTION)
        setDoubleLimits(pub, -1.5, 9.5);
    else
        setIntLimits(pub, -10, 90);
    pub->list = QStringList{QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2")};

    AppSetupItem* sub = item(b.get(), QStringLiteral("sub"), subType, QStringLiteral("own"));
    if (subType == VX_SETUP_FRACTION)
        setDoubleLimits(sub, 0, 1);
    else
        setIntLimits(sub, 0, 1);
    sub->list = QStringList{QStringLiteral("s0")};
    qint32 ownLimits[4];
    std::memcpy(ownLimits, sub->limits.words, sizeof ownLimits);

    // The subscriber comes first and finds nobody to ask, so the value reaches it through the
    // publisher's own offer. The row's name in the path gives each row a separate link.
    sub->setSubscribePath(QStringLiteral("conv/%1").arg(QTest::currentDataTag()));
    pub->setPublishPath(QStringLiteral("conv/%1").arg(QTest::currentDataTag()));
    QCOMPARE(sub->value, expected);
    // Compares only the words in use: 16 bytes for two doubles, 8 for two integers.
    QCOMPARE(std::memcmp(sub->limits.words, pub->limits.words, subType == VX_SETUP_FRACTION ? 16 : 8) == 0, limitsCopied);
    // When no limits were due, all four words must be untouched, which also catches a partial
    // copy.
    if (!limitsCopied)
        QCOMPARE(std::memcmp(sub->limits.words, ownLimits, sizeof ownLimits), 0);
    QCOMPARE(sub->list == pub->list, listCopied);
}

void tst_links::imageKeepsImage()
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    AppSetupItem* pic = item(b.get(), QStringLiteral("pic"), VX_SETUP_PNG, image);
    AppSetupItem* text = item(a.get(), QStringLiteral("text"), VX_SETUP_TEXT, QStringLiteral("t"));
    QSignalSpy pixmap(pic, &AppSetupItem::setPixmap);
    pic->setSubscribePath(QStringLiteral("img/t"));
    text->setPublishPath(QStringLiteral("img/t"));
    // A text has no picture to give, so the subscriber keeps its own image, yet it still announces
    // a pixmap.
    QCOMPARE(pic->value.value<QImage>(), image);
    QVERIFY(pixmap.count() >= 1);

    AppSetupItem* other = item(c.get(), QStringLiteral("other"), VX_SETUP_ARGB32);
    other->setSubscribePath(QStringLiteral("img/p"));
    pic->setPublishPath(QStringLiteral("img/p"));
    // The two image types differ, but the image passes between them unchanged.
    QCOMPARE(other->value.value<QImage>(), image);
}

void tst_links::subscribePathRewire()
{
    AppSetupItem* pub = item(a.get(), QStringLiteral("pub"), VX_SETUP_TEXT, QStringLiteral("v"));
    pub->setPublishPath(QStringLiteral("re/p"));
    AppSetupItem* sub = item(b.get(), QStringLiteral("sub"), VX_SETUP_TEXT);
    QSignalSpy asked(sub, &AppSetupItem::requestPublishing);
    QSignalSpy changed(sub, &AppSetupItem::subscribePathChanged);
    QSignalSpy icon(sub, &AppSetupItem::sourceIconResourceChange);
    sub->setSubscribePath(QStringLiteral("re/p"));
    QCOMPARE(asked.count(), 1);
    // The same path again is no change: no new request and no signal.
    sub->setSubscribePath(QStringLiteral("re/p"));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(changed.count(), 1);
    // The comparison is made with the text as given, so the trailing blank counts as a change and
    // wires the item anew, although the path stored in the end is again "re/p".
    sub->setSubscribePath(QStringLiteral("re/p "));
    QCOMPARE(asked.count(), 2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(icon.count(), 2);
    QCOMPARE(sub->subscribePath, QStringLiteral("re/p"));
    // Re-wired, not wired twice: one publish, one arrival.
    QSignalSpy text(sub, &AppSetupItem::setText);
    pub->textEdited(QStringLiteral("w"));
    QCOMPARE(text.count(), 1);

    // An empty path ends the subscription. The last value received, "w", stays; it is not cleared.
    sub->setSubscribePath(QString());
    pub->textEdited(QStringLiteral("x"));
    QCOMPARE(sub->value.toString(), QStringLiteral("w"));
}

void tst_links::defaultPublishPath()
{
    AppSetupItem* it = item(a.get(), QStringLiteral("Time"), VX_SETUP_TEXT, QStringLiteral("12:00"));
    it->setDefaultPublishPath();
    QCOMPARE(it->publishPath, QStringLiteral("A/Time"));
    QVERIFY(it->defaultPublish);
    // While the default is in force, clearing the path brings the default back and does not switch
    // publishing off.
    it->setPublishPath(QString());
    QCOMPARE(it->publishPath, QStringLiteral("A/Time"));

    // Blanks are warned about and trimmed off.
    it->setPublishPath(QStringLiteral(" alias "));
    QCOMPARE(it->publishPath, QStringLiteral("alias"));
    QVERIFY(!it->defaultPublish);
    // The alias ended the default, so this time clearing really leaves the item without a path,
    // and publish() then emits nothing.
    it->setPublishPath(QString());
    QVERIFY(it->publishPath.isEmpty());
    QSignalSpy published(it, &AppSetupItem::publishing);
    it->publish();
    QCOMPARE(published.count(), 0);

    AppSetupItem* hidden = item(a.get(), QStringLiteral("NoPub"), VX_SETUP_TEXT);
    // The flag is set before the default is asked for, and keeps the item from getting one.
    hidden->flags = VX_FLAG_NOPUBLISH;
    hidden->setDefaultPublishPath();
    QVERIFY(hidden->publishPath.isEmpty());
}

// The rows show that what follows the semicolon does not keep two types apart, that a star stands
// for any subtype, and that an empty type goes with an image. Two different image types do not
// match.
void tst_links::mimeCompatibility_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("compatible");
    QTest::newRow("text star") << "text/*" << "text/html" << true;
    QTest::newRow("numbers") << "text/x-number; ui=integer" << "text/x-number; ui=slider" << true;
    QTest::newRow("plain kinds") << "text/plain; ui=script" << "text/plain; ui=button" << true;
    QTest::newRow("two images") << "image/png" << "image/x-argb32" << false;
    QTest::newRow("prefix") << "text/plain" << "text/plain; ui=filename" << true;
    QTest::newRow("empty") << "" << "image/png" << true;
    QTest::newRow("different") << "application/x-color" << "text/x-boolean" << false;
}

void tst_links::mimeCompatibility()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, compatible);
    QCOMPARE(AppSetupLink::mimeCompatible(a, b), compatible);
    // Asked both ways round, since the answer must not depend on which side publishes.
    QCOMPARE(AppSetupLink::mimeCompatible(b, a), compatible);
}

void tst_links::sourcesAndPublishers()
{
    AppSetupItem* pub = item(a.get(), QStringLiteral("pub"), VX_SETUP_INTEGER, 1);
    AppSetupItem* sub = item(b.get(), QStringLiteral("sub"), VX_SETUP_SLIDER);
    AppSetupItem* pic = item(b.get(), QStringLiteral("pic"), VX_SETUP_PNG);
    pub->setPublishPath(QStringLiteral("src/p"));
    // Compatible means the pair could be linked; being a publisher for it, checked below, needs
    // the subscriber to be on the same path. An item is not compatible with itself.
    QVERIFY(pub->isCompatibleWith(sub));
    QVERIFY(!pub->isCompatibleWith(pic));
    QVERIFY(!pub->isCompatibleWith(pub));
    QVERIFY(!pub->isPublisherFor(sub));
    sub->setSubscribePath(QStringLiteral("src/p"));
    QVERIFY(pub->isPublisherFor(sub));
    // An item that is not enumerated counts neither as a publisher nor as a candidate, and has no
    // source path, though its publish path is still set.
    pub->enumerated = false;
    QVERIFY(!pub->isPublisherFor(sub));
    QVERIFY(!pub->isCompatibleWith(sub));
    QVERIFY(pub->sourcePath().isEmpty());
    pub->enumerated = true;
    // The relative path "src/p" does not show up here: the result is made from the item's name.
    // The absolute path set next is returned as it stands.
    QCOMPARE(pub->sourcePath(), QStringLiteral("//pub"));
    pub->setPublishPath(QStringLiteral("/abs/p"));
    QCOMPARE(pub->sourcePath(), QStringLiteral("/abs/p"));
    // The flag wins over a publish path that is already set.
    pub->flags = VX_FLAG_NOPUBLISH;
    QVERIFY(pub->sourcePath().isEmpty());
}

void tst_links::linkIcon()
{
    QTemporaryDir data;
    // Has to come before the window is made, so that it works in the temporary folder.
    AppState::setFolderOverride(data.path(), data.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmark"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistrum"));
    MainWindow window;
    window.trayDisabled = true;
    // Before the window exists for the program the plain icon shows.
    AppSetupItem* early = item(a.get(), QStringLiteral("early"), VX_SETUP_TEXT);
    early->setSubscribePath(QStringLiteral("icon/p"));
    QCOMPARE(early->sourceIconResource(), QStringLiteral(":/vistrum/images/source.png"));

    setAppHost(&window);
    // An hour is far longer than the test, so the timer never fires by itself. It is started only
    // to have a valid id for the hand-made event, which drives exactly one step.
    window.runTimer.start(3600 * 1000, &window);
    QTimerEvent tick(window.runTimer.timerId());
    QCoreApplication::sendEvent(&window, &tick); // the first run state makes the plug-in root
    // pluginRoot() is there to be the parent only after the tick above.
    AppLibrary* lib = new AppLibrary(window.pluginRoot());
    lib->setObjectName(QStringLiteral("Lib"));

    AppObject* owner = new AppObject(lib);
    owner->setObjectName(QStringLiteral("Owner"));
    AppSetupItem* sub = item(b.get(), QStringLiteral("sub"), VX_SETUP_TEXT);
    QSignalSpy icon(sub, &AppSetupItem::sourceIconResourceChange);
    // Only a restored item publishes: red.
    AppSetupItem* restored = item(owner, QStringLiteral("restored"), VX_SETUP_TEXT, QVariant(), false);
    restored->setPublishPath(QStringLiteral("icon/p"));
    sub->setSubscribePath(QStringLiteral("icon/p"));
    QCOMPARE(icon.last().at(0).toString(), QStringLiteral(":/vistrum/images/sourcered.png"));
    // Writing the field sends no signal, so the next check asks for the icon directly and does not
    // read the spy.
    restored->enumerated = true;
    QCOMPARE(sub->sourceIconResource(), QStringLiteral(":/vistrum/images/sourcegreen.png"));
    // With this flag the plain icon returns, even though an enumerated item publishes on the path.
    sub->flags = VX_FLAG_NOSUBSCRIBE;
    QCOMPARE(sub->sourceIconResource(), QStringLiteral(":/vistrum/images/source.png"));

    // The host goes first, so that nothing looks up the window while the library is taken down.
    // The library is deleted while its parent still exists, which removes it from the parent's
    // children before the window itself goes.
    setAppHost(nullptr);
    delete lib;
}

QTEST_MAIN(tst_links)
#include "tst_links.moc"
