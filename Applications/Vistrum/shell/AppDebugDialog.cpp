/*
 * Shows a live tree of the program's objects and their setup items, with details of the current
 * row, and runs stress tests on libraries and layouts. The window's onceASecond() signal posts a
 * refresh event, whose handling merges the present objects into the rows already there, so
 * surviving rows keep their place and selection. The stress tests are loops through the window: a
 * library's state change or a layout loaded or saved posts an event, and its handler asks for the
 * next step while the matching box is checked.
 */
#include "AppDebugDialog.h"
#include "ui_AppDebugDialog.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QVector>

#include "AppGlobals.h"
#include "AppInstance.h"
#include "AppLibrary.h"
#include "AppObject.h"
#include "AppSetupItem.h"
#include "Events.h"
#include "MainWindow.h"

namespace {

// A row keeps its object's id number, not a pointer, so the object is looked up afresh at each
// use. Callers must expect null.
AppObject* objectOfRow(const QTreeWidgetItem* row)
{
    if (!row)
        return nullptr;
    return AppId(row->data(0, Qt::UserRole).toInt()).appObject();
}

AppSetupItem* setupItemNamed(const AppObject* object, const QString& name)
{
    if (!object)
        return nullptr;
    for (AppSetupItem* item : object->setupItems) {
        if (item && item->objectName() == name)
            return item;
    }
    return nullptr;
}

// Null also when the id belongs to an object that is not a library.
AppLibrary* libraryById(int id)
{
    return qobject_cast<AppLibrary*>(AppId(id).appObject());
}

// Takes the rows out from the last to the first, so that each removal moves
// only the rows behind it.
void removeRows(QTreeWidgetItem* row, const QVector<int>& indexes)
{
    // With indexes 1 and 3, row 3 goes first; were row 1 taken first, the old row 3 would have
    // moved to 2. takeChild() only detaches a row, and the delete frees it with its children.
    for (int i = indexes.size() - 1; i >= 0; --i)
        delete row->takeChild(indexes.at(i));
}

void addInfoRow(QFormLayout* form, const QString& label, const QString& value)
{
    form->addRow(label, new QLabel(value));
}

} // namespace

AppDebugDialog::AppDebugDialog(MainWindow* parent)
    : QDialog(parent)
    , window(parent)
    , ui(new Ui_AppDebugDialog())
{
    ui->setupUi(this);
    setModal(false);
    setWindowTitle(tr("Debug Vistrum"));
    // Closing destroys the dialog, and the destructor then stores its geometry.
    setAttribute(Qt::WA_DeleteOnClose);
    // Must come before the onceASecond() call below, which does nothing for a hidden dialog.
    show();

    ui->appStateTree->setUniformRowHeights(true);
    ui->appStateTree->header()->hide();
    ui->appStateTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    connect(ui->appStateTree, SIGNAL(currentItemChanged(QTreeWidgetItem*,QTreeWidgetItem*)), this,
            SLOT(currentItemChanged(QTreeWidgetItem*,QTreeWidgetItem*)));
    // A click applies the box at once to libraries already running or stopped, which might
    // otherwise report no change for a long time.
    connect(ui->stressLoadPlugins, SIGNAL(clicked()), this, SLOT(signalLibraryStates()));
    connect(ui->stressUnloadPlugins, SIGNAL(clicked()), this, SLOT(signalLibraryStates()));
    connect(ui->stressLoadDrivers, SIGNAL(clicked()), this, SLOT(signalLibraryStates()));
    connect(ui->stressUnloadDrivers, SIGNAL(clicked()), this, SLOT(signalLibraryStates()));
    connect(ui->stressConstantlyReloadLayout, SIGNAL(clicked()), this, SLOT(loadLayout()));
    connect(ui->stressConstantlySaveLayout, SIGNAL(clicked()), this, SLOT(saveLayout()));

    QSettings settings;
    settings.beginGroup(QStringLiteral("windows"));
    settings.beginGroup(QStringLiteral("debug"));
    // With nothing stored the byte array is empty, and the restore leaves the default geometry.
    restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    ui->splitter->restoreState(settings.value(QStringLiteral("splitter")).toByteArray());
    settings.endGroup();
    settings.endGroup();
    // setChecked() does not emit clicked(), so this does not run on_logLoad_clicked().
    ui->logLoad->setChecked(verboseLoadLogging);
    onceASecond();

    // Without a window the dialog still opens, but its tree stays empty and the stress tests do
    // nothing.
    if (window) {
        connect(window, SIGNAL(libraryStateChanged(AppId)), this, SLOT(libraryStateChanged(AppId)));
        connect(window, SIGNAL(layoutChanged(QString,QString)), this, SLOT(layoutChanged(QString,QString)));
        connect(window, SIGNAL(onceASecond()), this, SLOT(onceASecond()));
        connect(window, SIGNAL(layoutSaved(QString,QString)), this, SLOT(layoutSaved(QString,QString)));
    }
}

AppDebugDialog::~AppDebugDialog()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("windows"));
    settings.beginGroup(QStringLiteral("debug"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("splitter"), ui->splitter->saveState());
    settings.endGroup();
    settings.endGroup();
    // Frees only the structure of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void AppDebugDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void AppDebugDialog::currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    showObjectInfo(current);
}

void AppDebugDialog::onceASecond()
{
    // One refresh waits at most, however long the last one took; a closed
    // dialog (hidden until it is deleted) is refreshed no more.
    if (refreshPending || !isVisible())
        return;
    // Cleared in event(), when the refresh is handled or the dialog is hidden.
    refreshPending = true;
    QCoreApplication::postEvent(this, new EventDebugStateRefresh(), EventDebugStateRefresh::priority());
}

// One turn of the reload loop: the posted event starts a timer, the timer calls loadLayout(), and
// the window's next layoutChanged() leads back here. layoutSaved() does the same for saving.
void AppDebugDialog::layoutChanged(QString dir, QString name)
{
    if (ui->stressConstantlyReloadLayout->isChecked())
        QCoreApplication::postEvent(this, new EventLayoutChanged(dir, name), EventLayoutChanged::priority());
}

void AppDebugDialog::layoutSaved(QString dir, QString name)
{
    if (ui->stressConstantlySaveLayout->isChecked())
        QCoreApplication::postEvent(this, new EventLayoutSaved(dir, name), EventLayoutSaved::priority());
}

void AppDebugDialog::loadLayout()
{
    // The box is read again because it may have been unchecked while the timer ran. Unchecking it
    // also ends up here, through clicked(), and must not load.
    if (ui->stressConstantlyReloadLayout->isChecked() && window)
        window->loadLayout();
}

void AppDebugDialog::saveLayout()
{
    if (ui->stressConstantlySaveLayout->isChecked() && window)
        window->saveLayout();
}

void AppDebugDialog::signalLibraryStates()
{
    if (!window)
        return;
    for (AppLibrary* lib : window->libraries())
        libraryStateChanged(lib->id);
}

// Posts a stop for a running library or a start for a stopped one if a checked box covers its
// kind; other states wait for the next change. A library with both classes and devices answers to
// the plug-in and the driver boxes alike. With its load and unload boxes both checked, it is
// started and stopped in turn. The event carries the id, since the library may be gone when it
// arrives.
void AppDebugDialog::libraryStateChanged(AppId id)
{
    const AppLibrary* lib = qobject_cast<AppLibrary*>(id.appObject());
    if (!lib)
        return;
    const bool offersClasses = lib->hasClasses;
    // A library that has reported neither classes nor devices counts as a driver.
    const bool isDriver = lib->hasDevices || !lib->hasClasses;
    if (lib->state() == AppLibrary::Running) {
        if ((ui->stressUnloadPlugins->isChecked() && offersClasses) || (ui->stressUnloadDrivers->isChecked() && isDriver))
            QCoreApplication::postEvent(this, new EventLibraryStop(id.toInt()), EventLibraryStop::priority());
    } else if (lib->state() == AppLibrary::Stopped) {
        if ((ui->stressLoadPlugins->isChecked() && offersClasses) || (ui->stressLoadDrivers->isChecked() && isDriver))
            QCoreApplication::postEvent(this, new EventLibraryStart(id.toInt()), EventLibraryStart::priority());
    }
}

// Connected by its name through setupUi(), so renaming it or the check box breaks the link without
// a compile error.
void AppDebugDialog::on_logLoad_clicked(bool checked)
{
    verboseLoadLogging = checked;
}

bool AppDebugDialog::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (int(type) >= int(QEvent::User)) {
        if (type == EventLibraryStop::type()) {
            AppLibrary* lib = libraryById(static_cast<EventLibraryStop*>(event)->libraryId);
            // The state is tested again, as it may have changed between posting and delivery.
            if (lib && lib->state() == AppLibrary::Running)
                lib->request(AppLibrary::Unload);
            return true;
        }
        if (type == EventLibraryStart::type()) {
            const int id = static_cast<EventLibraryStart*>(event)->libraryId;
            AppLibrary* lib = libraryById(id);
            // The stress test starts only what the program's start test allows.
            // A thread still ending is waited for by the library itself.
            if (lib && lib->state() == AppLibrary::Stopped && lib->mayStart())
                lib->request(AppLibrary::Load);
            return true;
        }
        if (type == EventLayoutChanged::type()) {
            // The delay is read as the timer starts, so a new setting holds from the next round.
            // With this as the context, the timer does not fire into a deleted dialog.
            QTimer::singleShot(ui->stressConstantlyReloadLayoutDelay->value(), this, &AppDebugDialog::loadLayout);
            return true;
        }
        if (type == EventLayoutSaved::type()) {
            QTimer::singleShot(ui->stressConstantlySaveLayoutDelay->value(), this, &AppDebugDialog::saveLayout);
            return true;
        }
        if (type == EventDebugStateRefresh::type()) {
            refreshPending = false;
            if (isVisible())
                refreshState();
            return true;
        }
    } else if (type == QEvent::Hide) {
        // The flag and the waiting event must go together: with the event removed and the flag
        // still set, onceASecond() would never post again after the dialog is shown once more.
        refreshPending = false;
        QCoreApplication::removePostedEvents(this, EventDebugStateRefresh::type());
    }
    return QDialog::event(event);
}

void AppDebugDialog::refreshState()
{
    QTreeWidget* tree = ui->appStateTree;
    // Keeps the tree from repainting for each row changed.
    tree->setUpdatesEnabled(false);
    if (window && window->pluginRoot())
        refreshObjects(window->pluginRoot(), tree->invisibleRootItem());
    tree->setUpdatesEnabled(true);
    // The details are rebuilt as well, so the values shown there follow the objects.
    showObjectInfo(tree->currentItem());
}

// Brings the object rows under row in line with the direct children of parent: it adds rows for
// new ids, then goes through all rows, descending where the object still exists and noting the
// others for removal. Rows added in this call are visited too, so a whole new branch appears in
// one refresh.
void AppDebugDialog::refreshObjects(QObject* parent, QTreeWidgetItem* row)
{
    // Every look-up goes through a hash, so a refresh is linear in the rows:
    // ten thousand objects under one library are one row's children.
    QHash<int, AppObject*> objects;
    // A hash has no order of its own; this keeps new rows in the order of the children.
    QVector<AppObject*> order;
    for (QObject* child : parent->children()) {
        if (AppObject* object = qobject_cast<AppObject*>(child)) {
            objects.insert(object->id.toInt(), object);
            order.append(object);
        }
    }
    QSet<int> listed;
    const int count = row->childCount();
    listed.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = row->child(i);
        if (item->type() == ObjectRow)
            listed.insert(item->data(0, Qt::UserRole).toInt());
    }

    QList<QTreeWidgetItem*> added;
    for (const AppObject* object : qAsConst(order)) {
        const int id = object->id.toInt();
        if (listed.contains(id))
            continue;
        listed.insert(id);
        auto* item = new QTreeWidgetItem(ObjectRow);
        item->setText(0, object->id.toString());
        item->setToolTip(0, QString::fromLatin1(object->metaObject()->className()));
        item->setData(0, Qt::UserRole, id);
        added.append(item);
    }
    // One insertion for all new rows: the model announces them once.
    if (!added.isEmpty())
        row->addChildren(added);

    // Only noted here, because removing a row inside the loop would shift the indexes still to
    // come.
    QVector<int> gone;
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem* item = row->child(i);
        if (item->type() != ObjectRow)
            continue;
        if (AppObject* found = objects.value(item->data(0, Qt::UserRole).toInt())) {
            // Setup items go first, so in a new row they stand above the child objects.
            refreshSetupItems(found, item);
            refreshObjects(found, item);
        } else {
            gone.append(i);
        }
    }
    removeRows(row, gone);
}

// Matches rows to setup items by name and rewrites the value of each row kept. A renamed item
// loses its old row and gets a new one.
void AppDebugDialog::refreshSetupItems(AppObject* object, QTreeWidgetItem* row)
{
    QHash<QString, const AppSetupItem*> named;
    for (const AppSetupItem* setup : object->setupItems) {
        // The first of a name wins, as a search through the list would find it.
        if (setup && !named.contains(setup->objectName()))
            named.insert(setup->objectName(), setup);
    }
    QSet<QString> listed;
    for (int i = 0; i < row->childCount(); ++i) {
        if (row->child(i)->type() == SetupItemRow)
            listed.insert(row->child(i)->toolTip(0));
    }

    QList<QTreeWidgetItem*> added;
    for (const AppSetupItem* setup : object->setupItems) {
        if (!setup)
            continue;
        const QString name = setup->objectName();
        if (listed.contains(name))
            continue;
        listed.insert(name);
        auto* item = new QTreeWidgetItem(SetupItemRow);
        item->setText(0, name.left(32));
        // The full name serves as the row's key, here and in showObjectInfo(). The visible text
        // cannot: two names alike in their first 32 characters would look the same.
        item->setToolTip(0, name);
        QFont font = item->font(0);
        font.setFamily(QStringLiteral("Courier New"));
        item->setFont(0, font);
        item->setFont(1, font);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        added.append(item);
    }
    if (!added.isEmpty())
        row->addChildren(added);

    QVector<int> gone;
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem* item = row->child(i);
        if (item->type() != SetupItemRow)
            continue;
        if (const AppSetupItem* setup = named.value(item->toolTip(0))) {
            item->setText(1, setup->value.toString());
            item->setToolTip(1, QString::fromLatin1(AppSetupItem::mimeTypeOf(unsigned(setup->type))));
        } else {
            gone.append(i);
        }
    }
    removeRows(row, gone);
}

// Builds a new panel at each call and sets it even when it is empty, so that no row, or a row
// whose object is gone, clears the old details.
void AppDebugDialog::showObjectInfo(QTreeWidgetItem* row)
{
    auto* info = new QWidget;
    info->setObjectName(QStringLiteral("objectInfo"));
    AppObject* object = nullptr;
    const AppSetupItem* setup = nullptr;
    if (row && row->type() == SetupItemRow) {
        // A setup row holds no id of its own: the parent row gives the object, and the name then
        // finds the item in it.
        object = objectOfRow(row->parent());
        setup = setupItemNamed(object, row->toolTip(0));
    } else if (row && row->type() == ObjectRow) {
        object = objectOfRow(row);
    }

    if (object) {
        auto* form = new QFormLayout(info);
        // If the item of a setup row no longer exists, the branches below show its owner instead.
        if (setup) {
            addInfoRow(form, tr("Class"), QString::fromLatin1(setup->metaObject()->className()));
            addInfoRow(form, tr("Name"), setup->objectName());
            addInfoRow(form, tr("Owner"), object->id.toString());
            addInfoRow(form, tr("Data type"), QString::fromLatin1(AppSetupItem::mimeTypeOf(unsigned(setup->type))));
            addInfoRow(form, tr("Data value"), setup->value.toString());
            addInfoRow(form, tr("Publish path"), setup->publishPath);
            addInfoRow(form, tr("Subscribe path"), setup->subscribePath);
        } else if (const AppInstance* instance = qobject_cast<AppInstance*>(object)) {
            const AppInstance* parent = instance->parentInstance();
            addInfoRow(form, tr("Class"), QString::fromLatin1(instance->metaObject()->className()));
            addInfoRow(form, tr("Title"), instance->objectName());
            addInfoRow(form, tr("Parent"), parent ? parent->id.toString() : tr("none"));
        } else {
            addInfoRow(form, tr("Class"), QString::fromLatin1(object->metaObject()->className()));
            addInfoRow(form, tr("Identity"), object->id.toString());
        }
    }
    ui->objectInfoArea->setWidget(info);
}
