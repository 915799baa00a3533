#include "KeptImages.h"

#include <QFileInfo>
#include <QHash>
#include <QList>

namespace {

// Kept reachable for the process's life: these are never freed on purpose.
QHash<QString, QList<KeptImages::Image>>* g_images = nullptr;

QHash<QString, QList<KeptImages::Image>>& images()
{
    if (!g_images)
        g_images = new QHash<QString, QList<KeptImages::Image>>;
    return *g_images;
}

QString key(const QString& file)
{
    return QFileInfo(file).absoluteFilePath();
}

} // namespace

QLibrary* KeptImages::reusable(const QString& file, const QByteArray& digest)
{
    const QList<Image> list = images().value(key(file));
    if (list.isEmpty() || digest.isEmpty())
        return nullptr;
    const Image& last = list.last();
    return !last.crashed && last.digest == digest ? last.library : nullptr;
}

bool KeptImages::any(const QString& file)
{
    return !images().value(key(file)).isEmpty();
}

bool KeptImages::wouldBind(const QString& file, const QSet<QByteArray>& unique)
{
    if (unique.isEmpty())
        return false;
    for (const Image& image : images().value(key(file))) {
        if (image.unique.intersects(unique))
            return true;
    }
    return false;
}

const KeptImages::Image* KeptImages::fallback(const QString& file, const QByteArray& digest)
{
    auto it = images().find(key(file));
    if (it == images().end())
        return nullptr;
    const Image* last = nullptr;
    for (const Image& image : qAsConst(*it)) {
        if (image.crashed)
            continue;
        if (!digest.isEmpty() && image.digest == digest)
            return &image;
        last = &image;
    }
    return last;
}

void KeptImages::add(const QString& file, const Image& image)
{
    QList<Image>& list = images()[key(file)];
    // A reused image moves to the end: it is the last one run.
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).library == image.library) {
            list.move(i, list.size() - 1);
            return;
        }
    }
    list.append(image);
}

void KeptImages::markCrashed(QLibrary* library)
{
    if (!library)
        return;
    for (QList<Image>& list : images()) {
        for (Image& image : list) {
            if (image.library == library)
                image.crashed = true;
        }
    }
}

bool KeptImages::isCrashed(QLibrary* library)
{
    for (const QList<Image>& list : images()) {
        for (const Image& image : list) {
            if (image.library == library)
                return image.crashed;
        }
    }
    return false;
}

int KeptImages::count(const QString& file)
{
    return images().value(key(file)).size();
}

bool KeptImages::isKept(QLibrary* library)
{
    for (const QList<Image>& list : images()) {
        for (const Image& image : list) {
            if (image.library == library)
                return true;
        }
    }
    return false;
}
