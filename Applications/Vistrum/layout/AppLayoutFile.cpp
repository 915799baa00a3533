#include "AppLayoutFile.h"

#include "AppClass.h"
#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppSetupItem.h"
#include "AppSetupItemStore.h"
#include "LogHtml.h"

#include <QDebug>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

const QString spanLoading = QStringLiteral("<span style=\"background-color: #f0f0f0;\">Loading</span> ");

// Attribute values are parsed where the reader holds them: a layout has
// some thirty per instance, and none needs a string of its own.
QStringRef attr(const QXmlStreamAttributes& attributes, const char* name)
{
    return AppLayoutFile::attribute(attributes, QLatin1String(name));
}

// The elements an instance holds, in the order tagOf names them.
enum class Tag { Other = -1, Identity, State, Origin, Size, PluginSize, Pos, XRef, YRef, WRef, HRef, SetupItem, Instance };

Tag tagOf(const QStringRef& name)
{
    return Tag(AppLayoutFile::nameIndex(
        name, {QLatin1String("identity"), QLatin1String("state"), QLatin1String("origin"), QLatin1String("size"),
               QLatin1String("plugin_size"), QLatin1String("pos"), QLatin1String("x_ref"), QLatin1String("y_ref"),
               QLatin1String("w_ref"), QLatin1String("h_ref"), QLatin1String("setupitem"), QLatin1String("instance")}));
}

// Most numbers a layout holds are short plain integers ("0", "-1", "250",
// "1a" in base 36): those are read here; anything else (signs, blanks,
// fractions, exponents, long digit runs) goes to Qt's parser, which reads
// these the same.
bool plainInteger(const QStringRef& text, int base, int maxDigits, qint64* out)
{
    const QChar* p = text.unicode();
    int n = text.size();
    const bool negative = n > 0 && p[0] == QLatin1Char('-');
    if (negative) {
        ++p;
        --n;
    }
    if (n < 1 || n > maxDigits)
        return false;
    qint64 v = 0;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return false;
        if (d >= base)
            return false;
        v = v * base + d;
    }
    *out = negative ? -v : v;
    return true;
}

double realAttr(const QXmlStreamAttributes& attributes, const char* name)
{
    const QStringRef text = attr(attributes, name);
    qint64 whole;
    if (plainInteger(text, 10, 15, &whole))
        return whole == 0 && text.startsWith(QLatin1Char('-')) ? -0.0 : double(whole);
    const double v = text.toDouble();
    // A file may hold anything; the layout works with finite numbers only.
    return std::isfinite(v) ? v : 0.0;
}

int intAttr(const QXmlStreamAttributes& attributes, const char* name)
{
    return AppLayoutFile::toInt(attr(attributes, name));
}

qint64 idAttr(const QXmlStreamAttributes& attributes, const char* name)
{
    const QStringRef text = attr(attributes, name);
    qint64 whole;
    if (plainInteger(text, 36, 12, &whole))
        return whole;
    return text.toLongLong(nullptr, 36);
}

// The class id of the instance element the reader stands on; the sibling
// read before, of the same class as a rule, shares its id's text.
QString classIdOf(const QXmlStreamReader& reader, const AppInstance* before)
{
    const QXmlStreamAttributes a = reader.attributes();
    return AppLayoutFile::unescapeName(AppLayoutFile::attribute(a, QLatin1String("class")),
                                       before ? before->classId : QString());
}

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString wholeNumber(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("0");
    return QString::number(qint64(std::trunc(qBound(-1e15, v, 1e15))));
}

QString idOf(const AppLayoutFile::FileIds& ids, const AppInstance* inst)
{
    return QString::number(inst ? ids.value(inst, 0) : 0, 36);
}

AppInstance* lookUp(const AppLayoutFile::IdMap& map, qint32 id)
{
    // 0 stands for no reference, whatever a file calls its instances.
    return id ? map.value(id) : nullptr;
}

// Whether XML carries the UTF-16 unit at i of s as it is.
bool carried(const QString& s, int i, bool text)
{
    const ushort c = s.at(i).unicode();
    if (c < 0x20)
        return c == 0x9 || c == 0xA || (c == 0xD && !text); // a reader turns CR in text into LF
    if (c == 0xFFFE || c == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(c))
        return i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode());
    if (QChar::isLowSurrogate(c))
        return i > 0 && QChar::isHighSurrogate(s.at(i - 1).unicode());
    return true;
}

int hexValue(const QString& s, int at, int digits)
{
    if (at + digits > s.size())
        return -1;
    int v = 0;
    for (int k = 0; k < digits; ++k) {
        const ushort c = s.at(at + k).unicode();
        int x = -1;
        if (c >= '0' && c <= '9')
            x = c - '0';
        else if (c >= 'a' && c <= 'f')
            x = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            x = c - 'A' + 10;
        if (x < 0)
            return -1;
        v = v * 16 + x;
    }
    return v;
}

// The code an escape's tail at s[at] stands for ("XX" or "uXXXX" after the
// "%"), with its length; -1 when there is no escape of a character XML
// cannot carry.
int escapeTail(const QString& s, int at, bool text, int* length)
{
    const int two = hexValue(s, at, 2);
    if (two >= 0 && two < 0x20 && two != 0x9 && two != 0xA && (two != 0xD || text)) {
        *length = 2;
        return two;
    }
    if (at < s.size() && s.at(at) == QLatin1Char('u')) {
        const int four = hexValue(s, at + 1, 4);
        if ((four >= 0xD800 && four <= 0xDFFF) || four == 0xFFFE || four == 0xFFFF) {
            *length = 5;
            return four;
        }
    }
    return -1;
}

// Whether s[at] starts "25"... followed by an escape's tail: a "%" before it
// would be read as the start of an escape.
bool escapeFollows(const QString& s, int at, bool text)
{
    while (s.midRef(at, 2) == QLatin1String("25"))
        at += 2;
    int length = 0;
    return escapeTail(s, at, text, &length) >= 0;
}

void numberBelow(const AppInstance* inst, AppLayoutFile::FileIds& ids)
{
    ids.insert(inst, qint32(ids.size() + 1));
    for (const AppInstance* child : inst->childInstances())
        numberBelow(child, ids);
}

} // namespace

QString AppLayoutFile::real(double v)
{
    return QString::number(v, 'g', 6);
}

QString AppLayoutFile::escapeName(const QString& name, bool text)
{
    // Nearly every name is written as it is: no copy for those.
    int first = 0;
    while (first < name.size()) {
        const ushort c = name.at(first).unicode();
        if ((c == '%' && escapeFollows(name, first + 1, text)) || !carried(name, first, text))
            break;
        ++first;
    }
    if (first == name.size())
        return name;
    QString out = name.left(first);
    for (int i = first; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        if (c == '%' && escapeFollows(name, i + 1, text))
            out += QLatin1String("%25");
        else if (!carried(name, i, text))
            out += c < 0x100 ? QLatin1Char('%') + QString::number(c, 16).rightJustified(2, QLatin1Char('0')).toUpper()
                             : QLatin1String("%u") + QString::number(c, 16).rightJustified(4, QLatin1Char('0')).toUpper();
        else
            out += name.at(i);
    }
    return out;
}

QString AppLayoutFile::unescapeName(const QString& written, bool text)
{
    if (!written.contains(QLatin1Char('%')))
        return written;
    QString out;
    for (int i = 0; i < written.size(); ++i) {
        if (written.at(i) != QLatin1Char('%')) {
            out += written.at(i);
            continue;
        }
        int length = 0;
        const int code = escapeTail(written, i + 1, text, &length);
        if (code >= 0) {
            out += QChar(ushort(code));
            i += length;
        } else if (written.midRef(i + 1, 2) == QLatin1String("25") && escapeFollows(written, i + 3, text)) {
            out += QLatin1Char('%');
            i += 2;
        } else {
            out += QLatin1Char('%');
        }
    }
    return out;
}

QString AppLayoutFile::unescapeName(const QStringRef& written, const QString& like)
{
    // A name without "%" is the text written.
    if (!like.isNull() && written == like && !written.contains(QLatin1Char('%')))
        return like;
    return unescapeName(written.toString());
}

void AppLayoutFile::IdMap::insert(qint32 id, AppInstance* inst)
{
    ++count_;
    // Bounded by the count, so that no file of a few instances with large
    // ids makes a large table.
    if (id > 0 && (id < table_.size() || id <= 2 * count_ + 64)) {
        if (id >= table_.size())
            table_.resize(id + 1);
        table_[id] = inst;
        return;
    }
    others_.insert(id, inst);
}

AppInstance* AppLayoutFile::IdMap::value(qint32 id) const
{
    // An id in the table may also be in the hash from before the table
    // reached it: the table's is the later one.
    if (id > 0 && id < table_.size() && table_.at(id))
        return table_.at(id);
    return others_.value(id, nullptr);
}

int AppLayoutFile::toInt(const QStringRef& text)
{
    qint64 whole;
    if (plainInteger(text, 10, 9, &whole))
        return int(whole);
    return text.toInt();
}

QStringRef AppLayoutFile::attribute(const QXmlStreamAttributes& attributes, QLatin1String name)
{
    for (const QXmlStreamAttribute& a : attributes) {
        if (isText(a.qualifiedName(), name))
            return a.value();
    }
    return QStringRef();
}

AppLayoutFile::FileIds AppLayoutFile::numberInstances(const AppInstance* top)
{
    FileIds ids;
    if (top)
        numberBelow(top, ids);
    return ids;
}

void AppLayoutFile::logStep(const char* step)
{
    if (verboseLoadLogging)
        LogHtml::debug(spanLoading + QLatin1String(step));
}

void AppLayoutFile::logLine(qint64 line, const QString& html)
{
    if (!verboseLoadLogging)
        return;
    // The line number at least five digits wide, zero-filled.
    const QString text = QLatin1String("\"<span style=\"background-color: #f0f0f0;\">")
                         + QString::number(line).rightJustified(5, QLatin1Char('0')) + QLatin1String("</span> ")
                         + html + QLatin1Char('"');
    LogHtml::debug(text);
}

// ---- writing -------------------------------------------------------------------

void AppLayoutFile::save(const AppInstance* inst, QXmlStreamWriter& w, const FileIds& ids)
{
    w.writeStartElement(QStringLiteral("instance"));
    if (!inst->classId.isEmpty())
        w.writeAttribute(QStringLiteral("class"), escapeName(inst->classId));

    w.writeEmptyElement(QStringLiteral("identity"));
    w.writeAttribute(QStringLiteral("name"), escapeName(inst->objectName()));
    w.writeAttribute(QStringLiteral("id"), idOf(ids, inst));

    w.writeEmptyElement(QStringLiteral("state"));
    w.writeAttribute(QStringLiteral("modifiable"), flag(inst->modifiable));
    w.writeAttribute(QStringLiteral("selectable"), flag(inst->selectable));
    w.writeAttribute(QStringLiteral("alerts"), flag(inst->alerts));

    w.writeEmptyElement(QStringLiteral("origin"));
    w.writeAttribute(QStringLiteral("x"), real(inst->origin.x()));
    w.writeAttribute(QStringLiteral("y"), real(inst->origin.y()));

    w.writeEmptyElement(QStringLiteral("size"));
    w.writeAttribute(QStringLiteral("w"), wholeNumber(inst->size.width()));
    w.writeAttribute(QStringLiteral("h"), wholeNumber(inst->size.height()));

    w.writeEmptyElement(QStringLiteral("plugin_size"));
    w.writeAttribute(QStringLiteral("w"), real(inst->pluginSize.width()));
    w.writeAttribute(QStringLiteral("h"), real(inst->pluginSize.height()));

    w.writeEmptyElement(QStringLiteral("pos"));
    w.writeAttribute(QStringLiteral("x"), real(inst->pos().x()));
    w.writeAttribute(QStringLiteral("y"), real(inst->pos().y()));
    w.writeAttribute(QStringLiteral("z"), real(inst->zValue()));

    w.writeEmptyElement(QStringLiteral("x_ref"));
    w.writeAttribute(QStringLiteral("id"), idOf(ids, inst->xRef));
    w.writeAttribute(QStringLiteral("align"), QString::number(inst->xAlign));
    w.writeAttribute(QStringLiteral("ref_align"), QString::number(inst->xRefAlign));

    w.writeEmptyElement(QStringLiteral("y_ref"));
    w.writeAttribute(QStringLiteral("id"), idOf(ids, inst->yRef));
    w.writeAttribute(QStringLiteral("align"), QString::number(inst->yAlign));
    w.writeAttribute(QStringLiteral("ref_align"), QString::number(inst->yRefAlign));

    w.writeEmptyElement(QStringLiteral("w_ref"));
    w.writeAttribute(QStringLiteral("id"), idOf(ids, inst->wRef));
    w.writeAttribute(QStringLiteral("mod"), real(inst->wMod));
    w.writeAttribute(QStringLiteral("units"), QString::number(inst->wUnits));

    w.writeEmptyElement(QStringLiteral("h_ref"));
    w.writeAttribute(QStringLiteral("id"), idOf(ids, inst->hRef));
    w.writeAttribute(QStringLiteral("mod"), real(inst->hMod));
    w.writeAttribute(QStringLiteral("units"), QString::number(inst->hUnits));

    for (const AppSetupItem* item : inst->setupItems)
        AppSetupItemStore::save(item, w);
    for (const AppInstance* child : inst->childInstances())
        save(child, w, ids);

    w.writeEndElement();
}

// ---- reading ---------------------------------------------------------------------

namespace {

void readSetupItem(AppInstance* inst, QXmlStreamReader& reader, const AppInstance* previous)
{
    // Siblings are mostly of one class, with the same items in the
    // same order: the one read before shares its names.
    const AppSetupItem* like = nullptr;
    if (previous && previous->setupItems.size() > inst->setupItems.size()) {
        like = previous->setupItems.at(inst->setupItems.size());
        // and likely as many of them
        if (inst->setupItems.isEmpty())
            inst->setupItems.reserve(previous->setupItems.size());
    }
    if (AppSetupItem* item = AppSetupItemStore::fromXml(inst, reader, like))
        inst->setupItems.append(item);
}

// The elements holding only attributes.
void readAttributes(AppInstance* inst, Tag tag, const QXmlStreamAttributes& a, qint64 startLine)
{
    AppInstance::LoadRecord* rec = inst->loadRecord;
    if (tag == Tag::Identity) {
        inst->setObjectName(AppLayoutFile::unescapeName(attr(a, "name").toString()));
        rec->fileId = idAttr(a, "id");
        if (verboseLoadLogging)
            AppLayoutFile::logLine(startLine,
                                   QStringLiteral("Loading <tt>%1</tt>").arg(LogHtml::escaped(inst->objectName())));
    } else if (tag == Tag::State) {
        inst->modifiable = intAttr(a, "modifiable") != 0;
        inst->selectable = intAttr(a, "selectable") != 0;
        inst->alerts = intAttr(a, "alerts") != 0;
    } else if (tag == Tag::Origin) {
        inst->origin = QPointF(realAttr(a, "x"), realAttr(a, "y"));
    } else if (tag == Tag::Size) {
        inst->setSize(realAttr(a, "w"), realAttr(a, "h"));
    } else if (tag == Tag::PluginSize) {
        inst->pluginSize = QSizeF(realAttr(a, "w"), realAttr(a, "h"));
    } else if (tag == Tag::Pos) {
        rec->pos = QPointF(realAttr(a, "x"), realAttr(a, "y"));
        rec->z = realAttr(a, "z");
    } else if (tag == Tag::XRef) {
        rec->xRefId = qint32(idAttr(a, "id"));
        rec->xAlign = intAttr(a, "align");
        rec->xRefAlign = intAttr(a, "ref_align");
    } else if (tag == Tag::YRef) {
        rec->yRefId = qint32(idAttr(a, "id"));
        rec->yAlign = intAttr(a, "align");
        rec->yRefAlign = intAttr(a, "ref_align");
    } else if (tag == Tag::WRef) {
        rec->wRefId = qint32(idAttr(a, "id"));
        rec->wMod = realAttr(a, "mod");
        rec->wUnits = intAttr(a, "units");
    } else if (tag == Tag::HRef) {
        rec->hRefId = qint32(idAttr(a, "id"));
        rec->hMod = realAttr(a, "mod");
        rec->hUnits = intAttr(a, "units");
    }
    // Other elements are passed over; what they hold is read on as if
    // it stood in the instance itself.
}

} // namespace


bool AppLayoutFile::beginInstance(AppInstance* inst, QXmlStreamReader& reader, AppInstance* parent)
{
    if (reader.name() != QLatin1String("instance")) {
        qDebug() << "expected an instance, got" << reader.name().toString() << "line" << reader.lineNumber();
        if (!reader.hasError())
            reader.raiseError(QStringLiteral("expected an instance, got \"%1\"").arg(reader.name().toString()));
        return false;
    }
    delete inst->loadRecord;
    inst->loadRecord = new AppInstance::LoadRecord;
    inst->loadRecord->parentInstance = parent;
    return true;
}

AppInstance* AppLayoutFile::beginChild(AppInstance* inst, QXmlStreamReader& reader, int depth)
{
    // Refused before anything of the deeper level is made.
    if (depth >= maxDepth) {
        qWarning() << "layout nested deeper than" << maxDepth << "levels at line" << reader.lineNumber();
        reader.raiseError(QStringLiteral("instances nested deeper than %1 levels").arg(maxDepth));
        return nullptr;
    }
    const AppInstance::LoadRecord* rec = inst->loadRecord;
    const QString classId = classIdOf(reader, rec->children.isEmpty() ? nullptr : rec->children.last());
    if (verboseLoadLogging)
        logLine(reader.lineNumber(), QStringLiteral("New instance of type <tt>%1</tt>").arg(LogHtml::escaped(classId)));
    AppClass* cls = AppLibrary::findClass(classId);
    AppInstance* child = cls ? new AppInstance(cls, QString()) : new AppInstance(classId);
    child->init();
    beginInstance(child, reader, inst);
    return child;
}

bool AppLayoutFile::readElement(AppInstance* inst, QXmlStreamReader& reader, const AppInstance* previous,
                                qint64 startLine)
{
    const Tag tag = tagOf(reader.name());
    // Setup items read on with the reader: no copy of this element's
    // attributes may live meanwhile, or the reader copies its own at every
    // tag that follows.
    if (tag == Tag::Instance)
        return true;
    if (tag == Tag::SetupItem)
        readSetupItem(inst, reader, previous);
    else
        readAttributes(inst, tag, reader.attributes(), startLine);
    return false;
}

void AppLayoutFile::endChild(AppInstance* parent, AppInstance* child, const QXmlStreamReader& reader)
{
    parent->loadRecord->children.append(child);
    if (verboseLoadLogging)
        logLine(reader.lineNumber(), QStringLiteral("Loaded <tt>%1</tt>").arg(LogHtml::escaped(child->objectName())));
}

void AppLayoutFile::buildIdMap(AppInstance* inst, IdMap& map, QVector<AppInstance*>* preOrder,
                               QVector<AppInstance*>* postOrder)
{
    if (!inst->loadRecord)
        return;
    map.insert(qint32(inst->loadRecord->fileId), inst);
    if (preOrder)
        preOrder->append(inst);
    for (AppInstance* child : qAsConst(inst->loadRecord->children))
        buildIdMap(child, map, preOrder, postOrder);
    if (postOrder)
        postOrder->append(inst);
}

void AppLayoutFile::place(AppInstance* inst, AppInstanceTree* tree)
{
    const AppInstance::LoadRecord* rec = inst->loadRecord;
    if (!rec)
        return;
    // The stored position holds for every instance but the root; the
    // modifiable flag only keeps the user from moving one. The root is the
    // canvas itself: a position read for it would shift every frame.
    if (!rec->parentInstance) {
        inst->setStoredPos(QPointF(0, 0));
    } else if (!tree || !tree->appendLoaded(inst, rec->parentInstance, rec->pos)) {
        if (tree)
            tree->insert(inst, tree->indexFromInstance(rec->parentInstance), QPointF(-999, -999));
        inst->setStoredPos(rec->pos);
    }
}

void AppLayoutFile::orderChildren(AppInstance* inst, AppInstanceTree* tree)
{
    const AppInstance::LoadRecord* rec = inst->loadRecord;
    if (!rec)
        return;
    if (!rec->parentInstance)
        inst->setZValue(0);
    // A leaf read into a leaf: nothing to number.
    if (rec->children.isEmpty() && inst->childItems().isEmpty())
        return;
    // Siblings are numbered 0..n-1 by the z values read (file order among
    // equal ones), whatever gaps or repeats the file has.
    QList<AppInstance*> kids = inst->childInstances();
    if (!tree && !rec->children.isEmpty()) {
        for (AppInstance* child : qAsConst(rec->children)) {
            if (!kids.contains(child))
                kids.append(child);
        }
    }
    // As a file is written, the children read are all there is and their z
    // values already count 0..n-1 in that order: nothing to sort.
    bool inOrder = kids.size() == rec->children.size();
    for (int k = 0; k < kids.size() && inOrder; ++k) {
        const AppInstance::LoadRecord* r = kids.at(k)->loadRecord;
        inOrder = r && r->parentInstance == inst && r->z == double(k);
    }
    if (!inOrder) {
        QHash<const AppInstance*, int> fileOrder;
        for (int i = 0; i < rec->children.size(); ++i)
            fileOrder.insert(rec->children.at(i), i);
        std::stable_sort(kids.begin(), kids.end(), [&](const AppInstance* a, const AppInstance* b) {
            const bool la = fileOrder.contains(a);
            const bool lb = fileOrder.contains(b);
            if (la != lb)
                return lb; // instances that were there before keep the lower places
            if (!la)
                return a->zValue() < b->zValue();
            if (a->loadRecord->z != b->loadRecord->z)
                return a->loadRecord->z < b->loadRecord->z;
            return fileOrder.value(a) < fileOrder.value(b);
        });
    }
    if (tree) {
        tree->setChildOrder(inst, kids);
    } else {
        for (int i = 0; i < kids.size(); ++i)
            kids.at(i)->setZValue(i);
    }
}

void AppLayoutFile::resolveReferences(AppInstance* inst, const IdMap& map)
{
    const AppInstance::LoadRecord* rec = inst->loadRecord;
    if (!rec)
        return;
    AppInstance* parent = rec->parentInstance;

    inst->xAlign = rec->xAlign;
    inst->xRefAlign = rec->xRefAlign;
    inst->setXRef(lookUp(map, rec->xRefId));
    if (!inst->xRef)
        inst->setXRef(parent);
    inst->yAlign = rec->yAlign;
    inst->yRefAlign = rec->yRefAlign;
    inst->setYRef(lookUp(map, rec->yRefId));
    if (!inst->yRef)
        inst->setYRef(parent);

    inst->wMod = rec->wMod;
    inst->wUnits = rec->wUnits;
    inst->setWRef(lookUp(map, rec->wRefId));
    inst->hMod = rec->hMod;
    inst->hUnits = rec->hUnits;
    inst->setHRef(lookUp(map, rec->hRefId));

    if (AppClass* cls = AppLibrary::findClass(inst->classId))
        inst->classSize = cls->size();
    inst->requestSetupItems();
    inst->update();
}

void AppLayoutFile::finishLoad(AppInstance* inst)
{
    if (!inst->loadRecord)
        return;
    delete inst->loadRecord;
    inst->loadRecord = nullptr;
    inst->requestRender();
}

void AppLayoutFile::discardLoaded(AppInstance* inst)
{
    if (!inst->loadRecord)
        return;
    const QList<AppInstance*> kids = inst->loadRecord->children;
    inst->loadRecord->children.clear();
    for (AppInstance* child : kids) {
        discardLoaded(child);
        child->term();
        delete child;
    }
    delete inst->loadRecord;
    inst->loadRecord = nullptr;
}
