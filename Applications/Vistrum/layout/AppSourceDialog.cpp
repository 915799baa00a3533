/*
 * Lets the user choose which published item feeds a setup item, and edit the item's own publish
 * path. The constructor wires dialog and item both ways, lists the compatible items as a tree of
 * path parts and selects the current source. Nodes that stand for an item keep its publish path in
 * a hidden column and as their tool tip. evaluate sends that text to the item, or an empty one
 * when the box is unchecked, and the item's subscribePathChanged signal leads back to
 * setSubscribePath.
 */
#include "AppSourceDialog.h"
#include "ui_AppSourceDialog.h"

#include <QApplication>
#include <QPalette>

#include "LayoutHost.h"
#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppObject.h"
#include "AppSetupItem.h"

#include "vx_api5plugin.h"

namespace {

// The class preview's instance belongs to no layout: not a source.
bool isOutsideLayout(const AppSetupItem* candidate, const LayoutHost* host)
{
    const AppInstance* owner = qobject_cast<const AppInstance*>(candidate->parent());
    // Items owned by something other than an instance are kept as candidates.
    if (!owner)
        return false;
    const AppInstanceTree* tree = host->instanceTree();
    // An instance without a parent counts as outside unless it is the tree's root; with no tree,
    // every parentless one does.
    return !owner->parentInstance() && (!tree || owner != tree->root());
}

} // namespace

AppSourceDialog::AppSourceDialog(AppSetupItem* item, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_AppSourceDialog)
{
    ui->setupUi(this);
    // Closing deletes the dialog, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    ui->sourceTree->setColumnHidden(1, true);

    connect(item, &AppSetupItem::subscribePathChanged, this, &AppSourceDialog::setSubscribePath);
    connect(this, &AppSourceDialog::subscribePathChanged, item, &AppSetupItem::setSubscribePath);
    // clicked fires for the user only, so the setChecked calls in this class do not run evaluate.
    connect(ui->sourceEnabled, &QCheckBox::clicked, this, &AppSourceDialog::evaluate);
    // Unlike clicked, this also fires when code moves the current row, so selectPath can run
    // evaluate.
    connect(ui->sourceTree, &QTreeWidget::currentItemChanged, this, &AppSourceDialog::evaluate);
    connect(item, &AppSetupItem::publishPathChanged, ui->publishPath, &QLineEdit::setText);
    // textEdited reports typing but not setText, which keeps the item's own change signal from
    // echoing back to it.
    connect(ui->publishPath, &QLineEdit::textEdited, item, &AppSetupItem::setPublishPath);

    setWindowTitle(item->objectName());
    const bool canSubscribe = !(item->flags & VX_FLAG_NOSUBSCRIBE);
    ui->sourceEnabled->setChecked(canSubscribe && !item->subscribePath.isEmpty());
    ui->sourceEnabled->setEnabled(canSubscribe);
    ui->sourceTree->setEnabled(ui->sourceEnabled->isChecked());
    ui->sourceName->setText(item->subscribePath);

    LayoutHost* host = layoutHost();
    if (AppObject* root = host ? host->pluginRoot() : nullptr) {
        const QList<AppSetupItem*> candidates = root->findChildren<AppSetupItem*>();
        for (const AppSetupItem* candidate : candidates) {
            // The candidate is asked, not the item: it must be enumerated, of a matching type and
            // not the item itself.
            if (!candidate->isCompatibleWith(item) || isOutsideLayout(candidate, host))
                continue;
            const QString path = candidate->sourcePath();
            // Both are needed: the source path places the node, the publish path is what the item
            // will subscribe to.
            if (!path.isEmpty() && !candidate->publishPath.isEmpty())
                addPath(path, candidate->publishPath);
        }
    }

    // Item is read before selecting: the selection may re-apply its path.
    const QString subscribed = item->subscribePath;
    const QString publishing = item->publishPath;
    // Gray means no source, green a source found in the tree, red a path that no listed item
    // publishes.
    if (subscribed.isEmpty())
        ui->sourceName->setStyleSheet(QStringLiteral("color:gray"));
    else if (selectPath(subscribed))
        ui->sourceName->setStyleSheet(QStringLiteral("color:green"));
    else
        ui->sourceName->setStyleSheet(QStringLiteral("color:red"));
    ui->publishPath->setText(publishing);
}

AppSourceDialog::~AppSourceDialog()
{
    delete ui;
}

void AppSourceDialog::addPath(const QString& path, const QString& value)
{
    // "/Main/Dial/Value" makes three nested nodes, and "/Main/Dial/Size" then reuses the first two
    // and adds one. Empty parts are dropped, so leading or doubled slashes make no nodes.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QTreeWidgetItem* node = nullptr;
    for (const QString& part : parts) {
        QTreeWidgetItem* found = nullptr;
        const int n = node ? node->childCount() : ui->sourceTree->topLevelItemCount();
        for (int i = 0; i < n && !found; ++i) {
            QTreeWidgetItem* child = node ? node->child(i) : ui->sourceTree->topLevelItem(i);
            if (child->text(0) == part)
                found = child;
        }
        if (!found) {
            found = new QTreeWidgetItem(QStringList() << part);
            // A new node starts as a grayed folder that cannot be selected; only the end of a path
            // is upgraded below.
            found->setFlags(Qt::ItemIsEnabled);
            found->setForeground(0, QApplication::palette().brush(QPalette::Disabled, QPalette::WindowText));
            if (node)
                node->addChild(found);
            else
                ui->sourceTree->addTopLevelItem(found);
        }
        node = found;
    }
    if (!node)
        return;
    // evaluate reads the tool tip and takes an empty one for a folder. If two items share a path,
    // the later one's value replaces the earlier.
    node->setToolTip(0, value);
    node->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    node->setForeground(0, QApplication::palette().brush(QPalette::Current, QPalette::WindowText));
    node->setText(1, value);
}

bool AppSourceDialog::selectPath(const QString& path)
{
    QList<QTreeWidgetItem*> found =
        ui->sourceTree->findItems(path, Qt::MatchExactly | Qt::MatchCaseSensitive | Qt::MatchRecursive, 1);
    if (found.isEmpty())
        found = ui->sourceTree->findItems(path, Qt::MatchFixedString | Qt::MatchRecursive, 1);
    if (found.isEmpty())
        return false;
    ui->sourceTree->scrollToItem(found.first(), QAbstractItemView::EnsureVisible);
    // Fires evaluate if the row was not current yet, which sends the row's spelling of the path to
    // the item when the box is checked. A row that is already current fires nothing, so the
    // exchange with the item ends.
    ui->sourceTree->setCurrentItem(found.first());
    return true;
}

void AppSourceDialog::evaluate()
{
    if (ui->sourceEnabled->isChecked()) {
        ui->sourceTree->setEnabled(true);
        const QTreeWidgetItem* current = ui->sourceTree->currentItem();
        // With no row or only a folder current, the item keeps its present subscription.
        if (current && !current->toolTip(0).isEmpty())
            emit subscribePathChanged(current->toolTip(0));
    } else {
        ui->sourceTree->setEnabled(false);
        emit subscribePathChanged(QString());
    }
    emit publishPathChanged(ui->publishPath->text());
}

void AppSourceDialog::setSubscribePath(QString path)
{
    if (!path.isEmpty()) {
        ui->sourceEnabled->setChecked(true);
        ui->sourceTree->setEnabled(true);
        // A path without a node leaves the current row where it was.
        selectPath(path);
    } else {
        // The current row is kept, so checking the box again sends that row's path once more.
        ui->sourceEnabled->setChecked(false);
        ui->sourceTree->setEnabled(false);
    }
}

void AppSourceDialog::setPublishPath(QString path)
{
    ui->publishPath->setText(path);
}
