#include "MainWindow.h"

#include "EndCharge.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QGridLayout>
#include <QDebug>
#include <QDir>
#include <QImageReader>
#include <QLineEdit>
#include <QSlider>
#include <QLayout>
#include <QNetworkProxyFactory>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QSysInfo>
#include <QWidgetItem>

#include "AppClassTree.h"
#include "AppGlobals.h"
#include "AppGraphicsScene.h"
#include "AppInstance.h"
#include "AppInstancePreview.h"
#include "AppInstanceTree.h"
#include "AppLibrary.h"
#include "AppObject.h"
#include "AppRawInput.h"
#include "AppPluginItemDelegate.h"
#include "AppPageFlow.h"
#include "AppState.h"
#include "AppTextFit.h"
#include "BuildInfo.h"
#include "EventBase.h"
#include "Events.h"
#include "NoFollowSaveFile.h"
#include "UpdateVerdict.h"
#include "VX_LoggerEvent.h"

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , trayDisabled(false)
    , ui(new Ui_MainWindowClass())
    , systemTab_(ui)
    , classTree_(nullptr)
    , instanceTree_(nullptr)
    , scene_(nullptr)
    , dontShowWelcome(false)
    , sceneChangeCount(0)
    , networkManager_(nullptr)
    , versionCache_(nullptr)
    , updateInstaller_(*this, versionCache_, networkManager_)
    , renderMethod_(0)
    , webCheckInterval_(24)
    , webAutoUpdate_(true)
    , webAutoCheck_(true)
    , pluginRoot_(nullptr)
    , runState(RunInit)
    , trayIcon(nullptr)
    , trayMenu(nullptr)
    , systrayWarning(false)
    , appState_(nullptr)
    , zoomFactor_(1)
    , instanceRenderCount(0)
    , heldNetInterface(0)
{
    // The pictures and texts are part of the program's library, not of main.
    Q_INIT_RESOURCE(vistrum);
    ui->setupUi(this);
    // The log pane and the System tab's texts are written when they come into view.
    ui->logView->installEventFilter(this);
    ui->systemTab->installEventFilter(this);
    // A held Enter must not load and unload the current plug-in over and over.
    ui->pluginList->installEventFilter(this);

    instanceTree_ = new AppInstanceTree(this);
    classTree_ = new AppClassTree(this);
    scene_ = new AppGraphicsScene(this);

    connect(ui->layoutView, &AppGraphicsView::zoom, this, &MainWindow::zoom);
    layoutReadTimer_.setSingleShot(true);
    connect(&layoutReadTimer_, &QTimer::timeout, this, &MainWindow::readLayoutStep);

    instancePanel_.reset(new AppInstancePanel(ui, *this));
    wireTabKeys();
}

MainWindow::~MainWindow()
{
    cancelLayoutRead();
    delete ui;
}

bool MainWindow::openRequestedLayout(const QString& folder, const QString& fileName)
{
    setLayoutPath(folder);
    setLayoutName(fileName);
    return loadLayout();
}

void MainWindow::attachLibrary(AppLibrary* library)
{
    connect(library, &AppLibrary::stateChanged, this, &MainWindow::stateChanged);
    connect(library, &AppLibrary::started, this,
            [this, library](AppLibrary::StartOutcome outcome) { updateInstaller_.judgeStart(library, outcome); });
    connect(this, &MainWindow::layoutChanged, library, &AppLibrary::layoutChanged);
    if (AppClassTree* tree = classTree()) {
        connect(library, &AppLibrary::classAdded, tree, &AppClassTree::insertClass, Qt::UniqueConnection);
        connect(library, &AppLibrary::classRemoved, tree, &AppClassTree::removeClass, Qt::UniqueConnection);
    }
}

namespace {

void showLaidOut(QLayout* layout);

// Only widgets hidden because they were never shown; those hidden on
// purpose stay hidden.
void showLaidOut(QWidget* widget)
{
    if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->setVisible(true);
    if (auto* splitter = qobject_cast<QSplitter*>(widget)) {
        for (int i = 0; i < splitter->count(); ++i)
            showLaidOut(splitter->widget(i));
    } else if (widget->layout()) {
        showLaidOut(widget->layout());
    }
}

void showLaidOut(QLayout* layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget())
            showLaidOut(item->widget());
        else if (item->layout())
            showLaidOut(item->layout());
    }
}

} // namespace

void MainWindow::init()
{
    appState_ = new AppState(this);
    AppRawInput::createInstance();
    // What an update left unfinished when the last run ended; nothing
    // writes there before the first check, which comes much later.
    // The program folder holds more than plug-ins: only unpacked plug-in
    // files are ours there.
    NoFollowSaveFile::removeLeftovers(appState_->dirPlugins(), QStringLiteral(".so"));
    NoFollowSaveFile::removeLeftovers(appState_->dirData() + QStringLiteral("downloads/"));
    // An update whose start never finished, or whose new revision ended
    // the program, is rolled back before anything loads; another plug-in
    // charged with the last run's end is left out.
    EndCharge::settle(appState_->dirPlugins());

    if (layout_.folder().isEmpty())
        layout_.setFolder(defaultLayoutPath());
    if (layout_.name().isEmpty())
        layout_.setName(defaultLayoutName());

    pluginRoot_ = new AppObject(this);
    pluginRoot_->setObjectName(QStringLiteral("plugins"));
    libraryShutdown_.setRoot(pluginRoot_);
    registerOwnFeed();
    // Plug-in updates run in the installer; the window restarts and shows.
    connect(&updateInstaller_, &AppUpdateInstaller::restartRequested, this, [this](AppLibrary* lib) {
        QCoreApplication::postEvent(this, new EventLibraryStart(lib->id), EventLibraryStart::priority());
    });
    connect(&updateInstaller_, &AppUpdateInstaller::updatedStopped, this, [this] { refreshPluginList(); });
    // A refusal or a rollback changes the row's reason and the Update button.
    connect(&updateInstaller_, &AppUpdateInstaller::ended, this, [this] {
        refreshPluginList();
        refreshPluginDetails();
    });

    logVersions();

    QNetworkProxyFactory::setUseSystemConfiguration(true);

    instanceTree_->init();

    systemTab_.fill(appState_);

    scene_->setSceneRect(0, 0, 320, 240);
    connect(scene_, &QGraphicsScene::changed, this, &MainWindow::sceneChanged);

    // The settings have already restored the slider; the factor follows it.
    zoomFactor_ = ui->layoutZoomSlider->value();

    QDir().mkpath(layout_.folder());

    setWindowTitle(QStringLiteral("<new layout>[*] - Vistrum"));

    ui->pluginList->setItemDelegate(new AppPluginItemDelegate(ui->pluginList));
    connect(ui->pluginList, &QListWidget::itemSelectionChanged, this, &MainWindow::refreshPluginDetails);

    initInputPanel();

    initTreeViews();

    initLayoutView();

    initWholeControls();

    connect(scene_, &QGraphicsScene::selectionChanged, instancePanel_.get(), &AppInstancePanel::sceneSelectionChanged);

    ui->instancePositionBox->setEnabled(false);
    ui->instanceSizeBox->setEnabled(false);

    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::term);

    applyHeldSettings();

    // Layouts and splitters count only the widgets that were shown once, so
    // the controls of a page not yet shown would raise the window's minimum
    // at its first visit: marked shown now (they appear with their page),
    // the minimum is the same from the start.
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        showLaidOut(ui->tabWidget->widget(i));
}

// The version texts of the System tab, and where the program finds its parts.
void MainWindow::logVersions()
{
    ui->myVersion->setText(QStringLiteral("Vistrum version %1 (Qt %2, %3 bits)")
                               .arg(BuildInfo::appVersion(), BuildInfo::qtBuildVersion())
                               .arg(BuildInfo::pointerBits()));
    qDebug() << ui->myVersion->text() << "changeset" << BuildInfo::revision() << BuildInfo::changeset();

    qDebug() << "image formats" << QImageReader::supportedImageFormats();
    qDebug() << "executable" << QCoreApplication::applicationFilePath();
    qDebug() << "currentDir" << QDir::currentPath();
    qDebug() << "libraryPaths" << QCoreApplication::libraryPaths();
    qDebug() << "binaries" << appState_->dirBinaries();
    qDebug() << "plugins" << appState_->dirPlugins();
    qDebug() << "data" << appState_->dirData();

    ui->osVersion->setText(QStringLiteral("%1 (%2), Qt %3")
                               .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(),
                                    QString::fromLatin1(qVersion())));
    qDebug() << ui->osVersion->text();
}

void MainWindow::initTreeViews()
{
    ui->classTreeView->setDragEnabled(true);
    ui->classTreeView->setAcceptDrops(true);
    ui->classTreeView->setDropIndicatorShown(true);
    ui->classTreeView->setDragDropMode(QAbstractItemView::DragDrop);
    ui->classTreeView->setModel(classTree_);
    connect(ui->classTreeView, &AppTreeView::wantPreview, ui->instancePreview, &AppInstancePreview::previewClass);

    ui->instanceTreeView->setDragEnabled(true);
    ui->instanceTreeView->setAcceptDrops(true);
    ui->instanceTreeView->setDropIndicatorShown(true);
    ui->instanceTreeView->setDragDropMode(QAbstractItemView::DragDrop);
    ui->instanceTreeView->setModel(instanceTree_);
    connect(ui->instanceTreeView->model(), &QAbstractItemModel::modelReset, this,
            &MainWindow::refreshInstanceDetails);

    connect(ui->layoutZoomSlider, &QSlider::valueChanged, ui->instancePreview, &AppInstancePreview::recalcPixmap);
}

void MainWindow::initLayoutView()
{
    ui->layoutView->setAcceptDrops(true);
    ui->layoutView->setScene(scene_);
    ui->layoutView->setMinimumForArea(320, 240);
    ui->splitterVLeft->setStretchFactor(0, 1);
    // The fields keep their height; the Settings area below them takes
    // what is left.
    ui->splitterHRight->setSizes({ui->instanceGeometryArea->minimumSizeHint().height(),
                                  ui->instanceSettingsBox->sizeHint().height()});
    ui->splitterHRight->setStretchFactor(0, 0);
    ui->splitterHRight->setStretchFactor(1, 1);
    // Extra width goes to the canvas and the instance panel's fields alike;
    // the instance tree keeps its own.
    ui->splitterVLeft->setStretchFactor(1, 1);
    ui->splitterVRight->setStretchFactor(0, 0);
    ui->splitterVRight->setStretchFactor(1, 1);

    const QColor base = ui->tabWidget->palette().brush(QPalette::Base).color();
    for (QSplitter* splitter : {ui->splitterVLeft, ui->pluginsTabSplitter, ui->outputSplitter,
                                ui->pluginsSplitterDescSettings}) {
        QPalette palette = splitter->palette();
        palette.setBrush(QPalette::Window, QBrush(base, Qt::SolidPattern));
        splitter->setPalette(palette);
    }
}

namespace {

// The page's controls moved into a scroll area that fills the page.
QScrollArea* wrapPage(QWidget* page, const QString& name)
{
    QLayout* pageLayout = page->layout();
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    // In the window before its controls move in, so that they keep their
    // place in the focus chain.
    auto* content = new QWidget;
    content->setObjectName(name + QStringLiteral("Content"));
    scroll->setWidget(content);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(pageLayout->contentsMargins());
    contentLayout->setSpacing(pageLayout->spacing());
    auto* pageBox = qobject_cast<QBoxLayout*>(pageLayout);
    while (pageLayout->count() > 0) {
        const int stretch = pageBox ? pageBox->stretch(0) : 0;
        QLayoutItem* item = pageLayout->takeAt(0);
        if (QWidget* w = item->widget()) {
            contentLayout->addWidget(w, stretch);
            delete item;
        } else if (QLayout* inner = item->layout()) {
            inner->setParent(nullptr);
            contentLayout->addLayout(inner, stretch);
        } else {
            contentLayout->addItem(item);
        }
    }
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(scroll);
    showLaidOut(content);
    return scroll;
}

int leastWidth(QWidget* w)
{
    return QWidgetItem(w).minimumSize().width();
}

int sideMargins(QLayout* layout)
{
    const QMargins m = layout->contentsMargins();
    return m.left() + m.right();
}

} // namespace

void MainWindow::wrapSystemPage()
{
    // The groups of each row stand side by side where there is room; where
    // there is not, those of the first row stand one above the other and
    // the network's goes below the others. The page scrolls up and down
    // rather than squeezing its sliders and figures.
    QScrollArea* scroll = wrapPage(ui->systemTab, QStringLiteral("system"));
    QLayout* content = scroll->widget()->layout();
    QWidget* row = ui->widget1;
    QLayout* old = row->layout();
    const QMargins margins = old->contentsMargins();
    const int spacing = old->spacing();
    delete old;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(margins);
    grid->setSpacing(spacing);
    grid->addWidget(ui->groupBox_8, 0, 0);
    grid->addWidget(ui->groupBox_9, 0, 1);
    grid->addWidget(ui->groupBox_10, 0, 2);
    QWidget* cpu = ui->groupBox_8;
    QWidget* mem = ui->groupBox_9;
    QWidget* net = ui->groupBox_10;
    // The first row: the information and the render settings.
    auto* top = qobject_cast<QBoxLayout*>(content->itemAt(0)->layout());
    const auto topLeast = [top](bool wide) {
        if (!top)
            return 0;
        int sum = 0;
        int widest = 0;
        for (int i = 0; i < top->count(); ++i) {
            const int least = top->itemAt(i)->minimumSize().width();
            sum += least + (i > 0 ? top->spacing() : 0);
            widest = qMax(widest, least);
        }
        return (wide ? sum : widest) + sideMargins(top);
    };
    const auto groupsLeast = [=](bool wide) {
        const int pair = leastWidth(cpu) + leastWidth(mem) + spacing;
        return (wide ? pair + spacing + leastWidth(net) : qMax(pair, leastWidth(net))) + sideMargins(grid);
    };
    // Bit 0: the first row side by side; bit 1: the second.
    AppPageFlow::Arrangement flow;
    flow.choose = [=](int width) {
        const int room = width - sideMargins(content);
        return (room >= topLeast(true) ? 1 : 0) | (room >= groupsLeast(true) ? 2 : 0);
    };
    flow.narrowWidth = [=] { return qMax(topLeast(false), groupsLeast(false)) + sideMargins(content); };
    flow.arrange = [grid, net, top](int arrangement) {
        if (top)
            top->setDirection(arrangement & 1 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        grid->removeWidget(net);
        if (arrangement & 2)
            grid->addWidget(net, 0, 2);
        else
            grid->addWidget(net, 1, 0, 1, 2);
    };
    new AppPageFlow(scroll, std::move(flow));
}

void MainWindow::wrapLayoutPage()
{
    // The canvas and the instance panel stand side by side where there is
    // room for both whole, the panel below the canvas where there is not.
    QScrollArea* scroll = wrapPage(ui->layoutTab, QStringLiteral("layout"));
    QLayout* content = scroll->widget()->layout();
    QSplitter* page = ui->splitterVLeft;
    QWidget* canvas = ui->splitterHLeft;
    QWidget* panel = ui->splitterVRight;
    AppPageFlow::Arrangement flow;
    const auto wideWidth = [=] {
        return leastWidth(canvas) + page->handleWidth() + leastWidth(panel) + sideMargins(content);
    };
    flow.choose = [wideWidth](int width) { return width >= wideWidth() ? 1 : 0; };
    flow.narrowWidth = [=] { return qMax(leastWidth(canvas), leastWidth(panel)) + sideMargins(content); };
    flow.wideHeight = [=] {
        const QMargins m = content->contentsMargins();
        return qMax(QWidgetItem(canvas).minimumSize().height(), QWidgetItem(panel).minimumSize().height()) + m.top()
               + m.bottom();
    };
    flow.arrange = [=](int wide) {
        // The sizes a splitter keeps are lengths along its old direction:
        // both start again from their least, sharing what is left.
        page->setOrientation(wide ? Qt::Horizontal : Qt::Vertical);
        page->refresh();
        const QSize room = scroll->viewport()->size();
        const QSize canvasLeast = QWidgetItem(canvas).minimumSize();
        const QSize panelLeast = QWidgetItem(panel).minimumSize();
        if (wide) {
            const int spare = qMax(0, room.width() - wideWidth()) / 2;
            page->setSizes({canvasLeast.width() + spare, panelLeast.width() + spare});
        } else {
            page->setSizes({canvas->sizeHint().height(), panelLeast.height()});
        }
    };
    flow.arranged = [page] { return page->orientation() == Qt::Horizontal ? 1 : 0; };
    new AppPageFlow(scroll, std::move(flow));
}

void MainWindow::initWholeControls()
{
    wrapSystemPage();
    instancePanel_->keepLayerWidth();
    wrapLayoutPage();
    for (QLineEdit* field : ui->systemTab->findChildren<QLineEdit*>()) {
        // Those inside spin boxes are sized by their boxes.
        if (qobject_cast<QAbstractSpinBox*>(field->parentWidget()))
            continue;
        if (!field->isEnabled() || field->isReadOnly())
            AppTextFit::keepText(field);
    }
    for (QComboBox* box : {ui->renderMethod, ui->netMaxRateInComboBox, ui->netMaxRateOutComboBox})
        AppTextFit::keepItems(box);
    AppTextFit::keepCurrent(ui->netInterface);
    for (QSlider* slider : {ui->horizontalSlider, ui->horizontalSlider_2, ui->horizontalSlider_3, ui->layoutZoomSlider})
        AppTextFit::keepLength(slider);

    for (QTreeView* tree : {static_cast<QTreeView*>(ui->instanceTreeView), static_cast<QTreeView*>(ui->classTreeView)})
        AppTextFit::keepNames(tree);
    // A new layout's rows start from the header's default widths.
    connect(instanceTree_, &QAbstractItemModel::modelReset, this,
            [this] { AppTextFit::widenNameColumn(ui->instanceTreeView); });
}

void MainWindow::customEvent(QEvent* event)
{
    QMainWindow::customEvent(event);
    if (int(event->type()) < int(QEvent::User))
        return;

    const QEvent::Type type = event->type();
    // By far the most frequent: a line for the log pane, shown with the
    // others of this pass.
    if (type == VX_LoggerEvent::type()) {
        queueLogLines(static_cast<VX_LoggerEvent*>(event)->takeLines());
        return;
    }
    if (type == EventRawInput::type()) {
        if (AppRawInput* model = AppRawInput::instance()) {
            const auto* in = static_cast<EventRawInput*>(event);
            ui->inputDeviceTestResult->setText(model->describeInput(in->devid, in->control, in->item, in->val, in->flags));
        }
        return;
    }
    if (type == EventDeviceCreate::type() || type == EventDeviceDestroy::type()) {
        refreshDeviceList();
        return;
    }
    if (type == EventClearTimeout::type()) {
        const QString name = static_cast<EventClearTimeout*>(event)->name;
        if (AppLibrary* lib = AppLibrary::fromId(name))
            lib->missedSeconds = 0;
        else
            qDebug() << "MainWindow::event(): Unhandled EventClearTimeout for" << name;
        return;
    }
    if (type == EventDestroyInstance::type()) {
        const AppId instanceId(static_cast<EventDestroyInstance*>(event)->instanceId);
        AppInstance* instance = qobject_cast<AppInstance*>(instanceId.appObject());
        if (!instance)
            return;
        markLayoutModified();
        instanceTree_->remove(instance);
        instance->term();
        delete instance;
        return;
    }
    if (type == EventSetupComplete::type()) {
        const int id = static_cast<EventSetupComplete*>(event)->id;
        if (id != 0)
            instancePanel_->refreshSetupPanel(AppId(id));
        return;
    }
    if (type == EventRefreshPlugins::type()) {
        loadPlugin();
        return;
    }
    if (type == EventLibraryStart::type()) {
        // An id that names no library ends as unhandled below.
        const AppId libId(static_cast<EventLibraryStart*>(event)->libraryId);
        if (AppLibrary* lib = qobject_cast<AppLibrary*>(libId.appObject())) {
            lib->request(AppLibrary::Load);
            refreshPluginList();
            return;
        }
    }
    EventBase::warnUnhandled("MainWindow::event() unhandled user event", event);
}

bool MainWindow::trayActive() const
{
    return trayDisabled ? false : trayIconVisible();
}

AppInstance* MainWindow::previewInstance() const
{
    if (!ui || !ui->instancePreview)
        return nullptr;
    return ui->instancePreview->instance();
}

QString MainWindow::previewClassId() const
{
    const AppInstance* inst = previewInstance();
    return inst ? inst->classId : QString();
}
