/*
 * Keeps the GUI's copy of a plug-in parameter in step with its editors, its plug-in, its data
 * links and the settings store. An item starts from a plug-in record or from stored settings; in
 * the second case mergeDefinition adds the plug-in's definition to what was restored. Editor slots
 * store the new value and end in commitValue, which offers it to the links and then posts a record
 * to the twin. Changes from the plug-in come in through refreshFromLib and go on to editors and
 * links. While refreshUI drives the editors, refreshingUI makes the edit slots ignore their
 * echoes.
 */
#include "AppSetupItem.h"

#include "AppGlobals.h"
#include "AppObject.h"
#include "AppSetupLink.h"
#include "AppSetupValueCodec.h"
#include "ClassInstance.h"
#include "CoreHost.h"
#include "Events.h"
#include "LibSetupItem.h"

#include <QDebug>
#include <QImage>
#include <QMetaMethod>
#include <QSettings>
#include <QVector>

#include <cmath>
#include <cstring>

#include "vx_api5plugin.h"

namespace {

// Indexed by the setup type code, so the order of the entries matters and the size must agree with
// the bound of 20 tested in defaultMime and mimeTypeOf.
const char* const mimeTypes[20] = {
    "application/x-type-none",
    "text/x-number; ui=integer",
    "text/x-boolean",
    "application/x-color",
    "text/x-number; ui=slider",
    "text/x-number; ui=progress",
    "text/x-number; ui=list",
    "text/x-number; ui=fraction",
    "text/*",
    "text/plain; ui=script",
    "text/plain; ui=filename",
    "application/x-font",
    "application/x-inputstate",
    "application/x-inputvalue",
    "image/png",
    "image/x-argb32",
    "text/x-number; ui=listbox",
    "text/plain; ui=button",
    "text/html",
    "application/x-type-last",
};

// The same texts as strings, made once: every item restored takes one.
const QString& defaultMime(unsigned code)
{
    static const QVector<QString> texts = [] {
        QVector<QString> out;
        for (const char* m : mimeTypes)
            out.append(QString::fromLatin1(m));
        // Place 20, one past the table, answers for every code out of range.
        out.append(QString::fromLatin1("application/x-type-invalid"));
        return out;
    }();
    // A negative type arrives here as a huge unsigned number: -1 becomes 4294967295, fails the
    // test and takes place 20.
    return texts.at(code < 20 ? int(code) : 20);
}

// Whether QString::trimmed would leave text as it is, without making the copy.
bool isTrimmed(const QString& text)
{
    // The empty test comes first because at(0) needs at least one character.
    return text.isEmpty() || (!text.at(0).isSpace() && !text.at(text.size() - 1).isSpace());
}

} // namespace

AppSetupItem::AppSetupItem(QObject* parent)
    : QObject(parent)
{
}

// The waiting list holds plain pointers, so an unwired item has to leave it here; a link made
// later for the path would otherwise wire a destroyed object.
AppSetupItem::~AppSetupItem()
{
    // A wired item's connections go with it; a waiting one is struck off.
    if (!publishWired_ && !publishPath.isEmpty())
        AppSetupLink::detachPublisher(this, publishPath);
}

AppSetupItem* AppSetupItem::fromLib(QObject* parent, const LibSetupItem& record)
{
    AppSetupItem* item = new AppSetupItem(parent);
    if (!item->setObjectName(record.name)) {
        delete item;
        return nullptr;
    }
    // Set before the refresh, so that path() already answers while the refresh attaches links.
    item->enumerated = true;
    item->refreshFromLib(record);
    item->setDefaultPublishPath();
    return item;
}

bool AppSetupItem::setObjectName(const QString& name)
{
    // The name is stored before it is checked, so a refusal does not bring the old name back.
    // Callers that get false give up the item or stop.
    QObject::setObjectName(name);
    if (!name.isEmpty() && isTrimmed(name))
        return true;
    const QObject* p = parent();
    qCritical("AppSetupItem::setObjectName(\"%s\"): %s \"%s\": invalid object name", name.toLocal8Bit().constData(),
              p ? p->metaObject()->className() : "NULL", p ? p->objectName().toLocal8Bit().constData() : "");
    return false;
}

// Fills in a MIME type when there is none yet; a later change of type leaves the existing one
// alone.
void AppSetupItem::setType(int code)
{
    type = code;
    if (mimeType.isEmpty())
        setMimeType(QString());
}

// An empty text selects the default of the current type, so the type has to be set first.
void AppSetupItem::setMimeType(const QString& mime)
{
    // Links compare MIME types character by character, so stray blanks would break a match: "
    // text/plain" differs from "text/plain" at the first character.
    if (!mime.isEmpty())
        mimeType = mime.simplified();
    else
        mimeType = defaultMime(unsigned(type));
}

const char* AppSetupItem::mimeTypeOf(unsigned code)
{
    return code < 20 ? mimeTypes[code] : "application/x-type-invalid";
}

// Translates the general no-save flag into the two specific ones, which are what toSettings and
// the merge test. With HIDDEN both value and links go unsaved; without it only the value does, and
// the links are still stored.
void AppSetupItem::setFlags(int f)
{
    if (f & VX_FLAG_NOSAVE) {
        // Checked against the stored flags, so each note is logged once per item.
        if (!(flags & VX_FLAG_NOSAVE_DATA))
            fixme("VX_FLAG_NOSAVE: => VX_FLAG_NOSAVE_DATA");
        if (f & VX_FLAG_HIDDEN) {
            f |= VX_FLAG_NOSAVE_LINK | VX_FLAG_NOSAVE_DATA;
            if (!(flags & VX_FLAG_NOSAVE_LINK))
                fixme("VX_FLAG_NOSAVE|VX_FLAG_HIDDEN: => VX_FLAG_NOSAVE_LINK");
        } else {
            f |= VX_FLAG_NOSAVE_DATA;
        }
    }
    flags = f;
}

// Labels the note with the nearest ancestor that is a library object or a class instance, and with
// the item's own name when there is none, as for an item without a parent.
void AppSetupItem::fixme(const char* text) const
{
    QString label;
    CoreHost* host = coreHost();
    const QList<QObject*> libraries = host ? host->libraryObjects() : QList<QObject*>();
    for (const QObject* o = parent(); o; o = o->parent()) {
        if (libraries.contains(const_cast<QObject*>(o))) {
            label = o->objectName();
            break;
        }
        if (const ClassInstance* instance = qobject_cast<const ClassInstance*>(o)) {
            label = instance->classId;
            break;
        }
    }
    if (label.isEmpty())
        label = objectName();
    qWarning("<b>%s</b>: %s FIXME!", label.toLocal8Bit().constData(), text);
}

// The order matters: the flags decide about default path and link, the type decides the default
// MIME type, and the value must be in place before a publish path is set, since setting one
// publishes at once. A refused name leaves everything else untouched.
void AppSetupItem::refreshFromLib(const LibSetupItem& record)
{
    if (!setObjectName(record.name))
        return;
    takeLibDefinition(record);
    setType(record.type);
    value = record.value;
    setMimeType(record.mime);
    setDefaultPublishPath();
    takeLibLink(record);
    refreshUI();
    publish();
}

// Joins the plug-in's definition to a restored item. The stored value and links stay unless the
// flags say they are not saved, in which case the record supplies them. Until enumerated is set,
// path() is empty and the item counts as no publisher in isPublisherFor.
void AppSetupItem::mergeDefinition(const LibSetupItem& record)
{
    enumerated = true;
    // The MIME type stays the one set when the item was restored.
    setType(record.type);
    // Has to come before the tests below, which read the flags it sets.
    takeLibDefinition(record);
    if (flags & VX_FLAG_NOSAVE_DATA) {
        setObjectName(record.name);
        value = record.value;
    }
    // Runs before the record's link is taken: an empty publish path in the record then leaves the
    // default standing, and a non-empty one replaces it.
    setDefaultPublishPath();
    takeLibLink(record);
}

void AppSetupItem::takeLibDefinition(const LibSetupItem& record)
{
    help = record.help;
    list = record.list;
    limits = record.param;
    setFlags(record.flags);
}

// A link the layout does not store comes from the plug-in each time.
void AppSetupItem::takeLibLink(const LibSetupItem& record)
{
    // An old-style link settles the matter alone; the record's separate publish path is then not
    // looked at.
    if (!(flags & VX_FLAG_NOSAVE_LINK) || applyOldLink(record.link))
        return;
    // Subscribing first means that, unless publishing is suspended, a value arriving over the link
    // is already stored when a new publish path offers it.
    setSubscribePath(record.link);
    setPublishPath(record.publish);
}

void AppSetupItem::informLib()
{
    AppObject* owner = qobject_cast<AppObject*>(parent());
    if (owner) {
        owner->postToTwin(new EventSetupItemRefresh(LibSetupItem(this)), EventSetupItemRefresh::priority());
        return;
    }
    qCritical() << "Setup item" << metaObject()->className() << objectName() << "parent not AppObject:"
                << (parent() ? parent()->metaObject()->className() : "NULL");
}

// The common end of the edit slots: links first, then the plug-in. The layout is marked modified
// for a user's edit on a class instance's item unless both value and links are unsaved; with just
// one of the two flags set it is still marked.
void AppSetupItem::commitValue(bool byUser)
{
    const int noSave = VX_FLAG_NOSAVE_LINK | VX_FLAG_NOSAVE_DATA;
    if (byUser && (flags & noSave) != noSave && qobject_cast<const ClassInstance*>(parent()))
        markLayoutModified();
    publish();
    informLib();
}

bool AppSetupItem::requestFocus()
{
    if ((flags & VX_FLAG_TAKEFOCUS) && !(flags & (VX_FLAG_NOEDIT | VX_FLAG_HIDDEN))) {
        emit forwardFocus();
        return true;
    }
    return false;
}

// Asks the publishers on the subscribed path for their value. During a suspension the path is
// noted instead, and resumePublishing serves it once however often it was asked for.
void AppSetupItem::requestPublish()
{
    if (AppSetupLink::publishingSuspended())
        AppSetupLink::notePending(subscribePath);
    else
        emit requestPublishing();
}

QString AppSetupItem::path() const
{
    if (!enumerated || !parent() || objectName().isEmpty())
        return QString();
    const AppObject* owner = qobject_cast<const AppObject*>(parent());
    // An owner whose path is "/Bass" gives "/Bass/Gain" for an item "Gain"; a parent that is no
    // AppObject gives "/Gain".
    return (owner ? owner->path() : QString()) + QLatin1Char('/') + objectName();
}

// Gives an item without a publish path the form "Bass/Gain", from the parent's name and its own.
// It has no leading slash, unlike the result of path(). Both names must be set beforehand, or
// nothing happens.
void AppSetupItem::setDefaultPublishPath()
{
    if ((flags & VX_FLAG_NOPUBLISH) || !publishPath.isEmpty() || !parent())
        return;
    if (parent()->objectName().isEmpty() || objectName().isEmpty())
        return;
    setPublishPath(parent()->objectName() + QLatin1Char('/') + objectName());
    // Set after the call, because setPublishPath clears it for each new path.
    defaultPublish = true;
}

// Returns true when the text was an old-style link and has been used up. "=Bass/Gain" subscribes
// to "Bass/Gain"; a text without either prefix is left to the caller.
bool AppSetupItem::applyOldLink(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')) && !text.startsWith(QLatin1Char('=')))
        return false;
    const QByteArray note = "old link style: <tt>" + text.toUtf8() + "</tt>";
    fixme(note.constData());
    const QString rest = text.mid(1).trimmed();
    if (text.startsWith(QLatin1Char('@')))
        setPublishPath(rest);
    else
        setSubscribePath(rest);
    return true;
}

void AppSetupItem::refreshUI()
{
    // Editors may answer with their own value (a clamped range, a refilled
    // list): that is no edit.
    const bool outer = !refreshingUI;
    // Signals can lead back here through a link while editors are being set. Only the outermost
    // call clears the flag, so an inner one cannot let echoes through early.
    refreshingUI = true;
    emit setEnabled(!(flags & (VX_FLAG_NOEDIT | VX_FLAG_HIDDEN)));
    emit setVisible(!(flags & VX_FLAG_HIDDEN));
    // An unfit value is replaced by an invalid one for display alone: "abc" in an integer item
    // shows as 0, while the stored value stays as it is.
    const QVariant shown = fitsType(value, type) ? value : QVariant();
    switch (type) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
        emit setMinMaxVal(intMin(), intMax(), shown.toInt());
        break;
    case VX_SETUP_BOOLEAN:
        emit setChecked(shown.toBool());
        break;
    case VX_SETUP_COLOR:
        emit setValue(shown.toInt());
        break;
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        emit setItems(QVariant(list), shown.toInt());
        break;
    case VX_SETUP_FRACTION:
        emit setMinMaxVal(doubleMin(), doubleMax(), shown.toDouble());
        break;
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32: {
        // Without an image a null pixmap is still sent, so an earlier picture does not remain in
        // the editor.
        const QImage image = shown.canConvert<QImage>() ? shown.value<QImage>() : QImage();
        emit setPixmap(QPixmap::fromImage(image));
        break;
    }
    default:
        if (LibSetupItem::isTextType(type))
            emit setText(shown.toString());
        break;
    }
    if (outer)
        refreshingUI = false;
}

bool AppSetupItem::fitsType(const QVariant& v, int type)
{
    if (!v.isValid())
        return true; // the editor shows its default
    bool ok = false;
    switch (type) {
    case VX_SETUP_INTEGER:
    case VX_SETUP_COLOR:
    case VX_SETUP_SLIDER:
    case VX_SETUP_PROGRESS:
    case VX_SETUP_LIST:
    case VX_SETUP_LISTBOX:
        // The conversion is done for its success flag; a text such as "12" passes, "abc" does not.
        v.toLongLong(&ok);
        return ok;
    case VX_SETUP_BOOLEAN:
        return v.canConvert<bool>();
    case VX_SETUP_FRACTION: {
        const double d = v.toDouble(&ok);
        // Texts such as "inf" or "nan" convert successfully, hence the extra test for a finite
        // number.
        return ok && std::isfinite(d);
    }
    case VX_SETUP_PNG:
    case VX_SETUP_ARGB32:
        return v.userType() == QMetaType::QImage || v.userType() == QMetaType::QPixmap;
    default:
        if (LibSetupItem::isTextType(type))
            return v.userType() != QMetaType::QImage && v.userType() != QMetaType::QPixmap
                   && v.canConvert<QString>();
        return false;
    }
}

// Also called by the link when a subscriber asks for a value. During a suspension just the offer
// is noted, so what passes at the end is the value held then, not each one in between.
void AppSetupItem::publish()
{
    if (publishPath.isEmpty())
        return;
    if (AppSetupLink::publishingSuspended())
        AppSetupLink::notePublished(this);
    else
        emit publishing(this);
}

void AppSetupItem::textEdited(QString text)
{
    if (refreshingUI)
        return;
    if (value.isValid() && value.toString() == text)
        return;
    value = text;
    commitValue(true);
}

void AppSetupItem::valueChanged(int v)
{
    if (refreshingUI)
        return;
    // Validity is tested first because an unset value also reads as 0; without that, a first edit
    // to 0 would be dropped as no change.
    if (value.isValid() && value.toInt() == v)
        return;
    value = v;
    commitValue(true);
}

void AppSetupItem::valueChanged(double d)
{
    if (refreshingUI)
        return;
    if (value.isValid() && value.toDouble() == d)
        return;
    value = d;
    commitValue(true);
}

void AppSetupItem::stateChanged(int state)
{
    if (refreshingUI)
        return;
    // A partly checked box counts as not ticked.
    const bool ticked = state == Qt::Checked;
    if (value.isValid() && value.toBool() == ticked)
        return;
    value = ticked;
    commitValue(true);
}

void AppSetupItem::stateChosen(QString text, QString control, int inputFlags)
{
    if (refreshingUI)
        return;
    // Control text and flags decide whether anything changed; a different display text alone is
    // not stored.
    if (control == extraStr && inputFlags == extraInt)
        return;
    value = text;
    extraStr = control;
    extraInt = inputFlags;
    commitValue(true);
}

// Like stateChosen, but the input flags are ignored and stored as 0. After a state with flags 3,
// choosing the same control here still counts as a change.
void AppSetupItem::valueChosen(QString text, QString control, int)
{
    if (refreshingUI)
        return;
    if (control == extraStr && extraInt == 0)
        return;
    value = text;
    extraStr = control;
    extraInt = 0;
    commitValue(true);
}

// Keeps the button's state in extraInt and leaves the value alone. There is no test for a change,
// so each press is sent, and the layout is not marked modified.
void AppSetupItem::pressed()
{
    extraInt = 1;
    commitValue(false);
}

void AppSetupItem::released()
{
    extraInt = 0;
    commitValue(false);
}

void AppSetupItem::setPublishPath(QString path)
{
    if (!isTrimmed(path)) {
        qWarning() << "AppSetupItem::setPublishPath()" << this->path() << "whitespace in linkpath" << path;
        // Goes one level deep at most, since the trimmed path passes the test above.
        setPublishPath(path.trimmed());
        return;
    }
    if (path.isEmpty() && defaultPublish)
        return; // a default publish path stays
    // Comes before the default mark is cleared, so setting the default path again explicitly
    // leaves it a default.
    if (path == publishPath)
        return;
    defaultPublish = false;
    // Must run while publishPath still holds the old path: a waiting item is looked up under that
    // member, and would not be found under the new one.
    if (!publishPath.isEmpty())
        AppSetupLink::detachPublisher(this, publishPath);
    publishPath = path;
    if (!publishPath.isEmpty()) {
        AppSetupLink::attachPublisher(this, publishPath);
        publish();
    }
    emit publishPathChanged(publishPath);
}

void AppSetupItem::setSubscribePath(QString path)
{
    if (path == subscribePath)
        return;
    // Without this the item would go on receiving values from the old path as well.
    if (!subscribePath.isEmpty())
        AppSetupLink::detachSubscriber(this, subscribePath);
    subscribePath = path.trimmed();
    if (!subscribePath.isEmpty()) {
        AppSetupLink::attachSubscriber(this, subscribePath);
        // Follows the attaching, since the answer comes back over the connections just made.
        requestPublish();
    }
    // The icon search visits every item of every library: only for a row that shows it.
    if (isSignalConnected(QMetaMethod::fromSignal(&AppSetupItem::sourceIconResourceChange)))
        emit sourceIconResourceChange(sourceIconResource());
    emit subscribePathChanged(subscribePath);
}

// ---- the settings store ---------------------------------------------------

QString AppSetupItem::settingsGroup(const QString& itemName)
{
    QString out;
    out.reserve(itemName.size());
    // The percent sign is escaped too, which keeps decoding unambiguous: "a/b" becomes "a%2Fb",
    // while an item really named "a%2Fb" becomes "a%252Fb".
    for (const QChar c : itemName) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            out += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            out += QLatin1String("%5C");
        else
            out += c;
    }
    return out;
}

QString AppSetupItem::itemOfGroup(const QString& groupName)
{
    QString out;
    out.reserve(groupName.size());
    for (int i = 0; i < groupName.size(); ++i) {
        const QChar c = groupName.at(i);
        if (c == QLatin1Char('%') && i + 2 < groupName.size() + 1) {
            // Lower-case codes are accepted as well. Near the end this may be a single character,
            // which matches no code, so "50%2" stays unchanged.
            const QString code = groupName.mid(i + 1, 2).toUpper();
            QChar decoded;
            if (code == QLatin1String("25"))
                decoded = QLatin1Char('%');
            else if (code == QLatin1String("2F"))
                decoded = QLatin1Char('/');
            else if (code == QLatin1String("5C"))
                decoded = QLatin1Char('\\');
            if (!decoded.isNull()) {
                out += decoded;
                // With the loop's own step this passes the whole escape, so nothing is decoded
                // twice: "%252F" gives "%2F", not "/".
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Writes into a group of its own below the current one. An item without a type leaves no trace;
// the two extra fields are written whatever the flags say.
void AppSetupItem::toSettings(QSettings& settings) const
{
    if (type == VX_SETUP_NONE)
        return;
    settings.beginGroup(settingsGroup(objectName()));
    settings.setValue(QStringLiteral("type"), type);
    if (!(flags & VX_FLAG_NOSAVE_DATA))
        settings.setValue(QStringLiteral("value"), value);
    if (!(flags & VX_FLAG_NOSAVE_LINK)) {
        settings.setValue(QStringLiteral("subscribe"), subscribePath);
        settings.setValue(QStringLiteral("publish"), publishPath);
    }
    settings.setValue(QStringLiteral("extrastr"), extraStr);
    settings.setValue(QStringLiteral("extraint"), extraInt);
    settings.endGroup();
}

// Expects the settings to stand at the group that holds the items, and name to be a group name as
// settingsGroup writes it. Returns null for a refused name, with no item left behind.
AppSetupItem* AppSetupItem::fromSettings(QObject* parent, QSettings& settings, const QString& name)
{
    const QString itemName = itemOfGroup(name);
    if (itemName != itemName.trimmed()) {
        qWarning("AppSetupItem::fromSettings(): \"%s\": invalid key \"%s/%s\" in \"%s\"",
                 parent ? parent->objectName().toLocal8Bit().constData() : "",
                 settings.group().toLocal8Bit().constData(), itemName.toLocal8Bit().constData(),
                 settings.fileName().toLocal8Bit().constData());
        return nullptr;
    }
    AppSetupItem* item = new AppSetupItem(parent);
    if (!item->readSettings(settings, itemName)) {
        delete item;
        return nullptr;
    }
    item->setDefaultPublishPath();
    return item;
}

bool AppSetupItem::readSettings(QSettings& settings, const QString& name)
{
    // Refused before the group is entered, so the settings' position is unchanged on both ways
    // out.
    if (!setObjectName(name))
        return false;
    settings.beginGroup(settingsGroup(name));
    // Read before the value, whose check depends on it. A missing key gives type 0, and the MIME
    // type, which is not stored, gets the type's default here.
    setType(settings.value(QStringLiteral("type")).toInt());
    value = settings.value(QStringLiteral("value"));
    // The settings store decodes its own typed forms; what an item of this
    // type cannot hold is taken as invalid data.
    if (value.isValid() && !AppSetupValueCodec::accepts(type, value.userType())) {
        qDebug() << "AppSetupItem::readSettings(): invalid data for" << name << value.typeName() << "in"
                 << settings.group();
        value = QVariant();
    }
    extraStr = settings.value(QStringLiteral("extrastr")).toString();
    extraInt = settings.value(QStringLiteral("extraint")).toInt();
    // The older single key is read first, so that the separate keys below win where both exist.
    // Its text is a subscribe path unless it carries an old-style prefix.
    if (settings.contains(QStringLiteral("link"))) {
        const QString text = settings.value(QStringLiteral("link")).toString();
        if (!applyOldLink(text))
            setSubscribePath(text);
    }
    if (settings.contains(QStringLiteral("subscribe")))
        setSubscribePath(settings.value(QStringLiteral("subscribe")).toString());
    // Comes after the value has been read, because setting a publish path offers the value at
    // once.
    if (settings.contains(QStringLiteral("publish")))
        setPublishPath(settings.value(QStringLiteral("publish")).toString());
    settings.endGroup();
    return true;
}
