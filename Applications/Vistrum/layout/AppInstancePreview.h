#ifndef APPINSTANCEPREVIEW_H
#define APPINSTANCEPREVIEW_H

#include <QFrame>

class AppInstance;

// Shows one class or instance of the layout.
class AppInstancePreview : public QFrame
{
    Q_OBJECT

public:
    explicit AppInstancePreview(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void term();
    AppInstance* instance() const { return instance_; }

public slots:
    void previewClass(QString classId);
    void recalcPixmap();

private:
    AppInstance* instance_ = nullptr;
};

#endif // APPINSTANCEPREVIEW_H
