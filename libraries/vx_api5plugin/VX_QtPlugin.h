#ifndef VX_QTPLUGIN_H
#define VX_QTPLUGIN_H

#include <QVector>

#include "VX_QtObject.h"

class VX_QtInstance;

// One node of a library's static chain of layout classes (VX_PLUGIN_CLASS).
struct vx_class_node {
    vx_class_node* next;
    const vx_class* (*classInfo)();
    VX_QtInstance* (*factory)();
};

// The library object of a plug-in (one per file, made by vx_create).
class VX_QtPlugin : public VX_QtObject
{
    Q_OBJECT

public:
    explicit VX_QtPlugin(QObject* parent = nullptr);
    ~VX_QtPlugin() override;

    // Set by the entry frame: the address of the library's chain head.
    void setClassListHead(vx_class_node** head);
    vx_class_node** classListHead() const { return classListHead_; }

    // The factory of a class record of this library's chain, or null.
    static VX_QtInstance* (*findFactory(const vx_class* cls))();

public slots:
    const vx_class* const* class_list() override;

private:
    vx_class_node** classListHead_ = nullptr;
    QVector<const vx_class*> classList_;
};

#endif // VX_QTPLUGIN_H
