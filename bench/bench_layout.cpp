// Layout file: saving and reading a generated layout of 1000 nested
// instances (with references and setup items) against a bare
// QXmlStreamReader pass over the same file.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "AppInstance.h"
#include "AppInstanceTree.h"
#include "AppSetupItem.h"

#include "vx_api5plugin.h"

namespace {

int made = 0;

AppInstance* addInstance(AppInstanceTree& tree, AppInstance* parent, AppInstance* previous)
{
    AppInstance* inst = new AppInstance(QStringLiteral("Bench/Box"));
    inst->setObjectName(QStringLiteral("Box %1").arg(++made));
    inst->init();
    tree.insert(inst, tree.indexFromInstance(parent), QPointF(made % 300, made % 200));
    inst->setXRef(previous ? previous : parent);
    inst->setYRef(parent);
    inst->setWRef(parent);
    inst->setWUnits(1);
    inst->setWMod(250);
    const QList<QPair<int, QVariant>> items = {
        {VX_SETUP_INTEGER, made},
        {VX_SETUP_TEXT, QStringLiteral("text of box %1 <&>").arg(made)},
        {VX_SETUP_FRACTION, made / 7.0},
    };
    for (const auto& v : items) {
        AppSetupItem* item = new AppSetupItem(inst);
        item->setObjectName(QStringLiteral("item %1").arg(v.first));
        item->setType(v.first);
        item->value = v.second;
        item->setDefaultPublishPath();
        inst->setupItems.append(item);
    }
    if (made % 50 == 0) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(qRgba(made % 255, 10, 20, 200));
        AppSetupItem* item = new AppSetupItem(inst);
        item->setObjectName(QStringLiteral("picture"));
        item->setType(VX_SETUP_PNG);
        item->value = image;
        inst->setupItems.append(item);
    }
    return inst;
}

void clear(AppInstanceTree& tree)
{
    while (!tree.isEmpty()) {
        const QList<AppInstance*> all = tree.allInstances();
        if (all.isEmpty())
            break;
        tree.remove(all.first());
        all.first()->term();
        delete all.first();
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    AppInstanceTree tree;
    tree.init();
    AppInstance* root = tree.root();
    // 10 top-level boxes, 9 children each, 10 grandchildren each: 1000.
    for (int i = 0; i < 10; ++i) {
        AppInstance* top = addInstance(tree, root, nullptr);
        AppInstance* prevChild = nullptr;
        for (int j = 0; j < 9; ++j) {
            AppInstance* child = addInstance(tree, top, prevChild);
            prevChild = child;
            AppInstance* prevGrand = nullptr;
            for (int k = 0; k < 10; ++k)
                prevGrand = addInstance(tree, child, prevGrand);
        }
    }
    const int count = tree.allInstances().size();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.xml"));
    const int rounds = 7;
    std::vector<double> saveMs, loadMs, bareMs;
    qint64 bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            t.start();
            QXmlStreamWriter writer(&file);
            writer.setAutoFormatting(true);
            tree.save(writer);
            file.flush();
            saveMs.push_back(t.nsecsElapsed() / 1e6);
            bytes = file.size();
        }
        clear(tree);
        {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            t.start();
            QXmlStreamReader reader(&file);
            if (!tree.load(reader) || tree.allInstances().size() != count) {
                std::fprintf(stderr, "load failed\n");
                return 1;
            }
            loadMs.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            t.start();
            QXmlStreamReader reader(&file);
            int elements = 0;
            while (!reader.atEnd()) {
                if (reader.readNext() == QXmlStreamReader::StartElement)
                    ++elements;
            }
            bareMs.push_back(t.nsecsElapsed() / 1e6);
            if (elements == 0)
                return 1;
        }
    }
    const double save = median(saveMs);
    const double load = median(loadMs);
    const double bare = median(bareMs);
    std::printf("instances: %d, file: %lld bytes, median of %d rounds\n", count, static_cast<long long>(bytes), rounds);
    std::printf("save: %.2f ms\n", save);
    std::printf("load: %.2f ms\n", load);
    std::printf("save + load: %.2f ms\n", save + load);
    std::printf("bare QXmlStreamReader pass: %.2f ms\n", bare);
    std::printf("ratio: %.2f\n", (save + load) / bare);
    clear(tree);
    tree.term();
    return 0;
}
