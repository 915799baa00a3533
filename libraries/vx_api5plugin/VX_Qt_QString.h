#ifndef VX_QT_QSTRING_H
#define VX_QT_QSTRING_H

#include "VX_QtSetupItem.h"

// Text setup item: keeps the text and its UTF-8 copy, which is the text
// buffer the host reads and writes. Also serves the other text types
// (script, file name, font, HTML...).
class VX_Qt_QString : public VX_QtSetupItem
{
    Q_OBJECT

public:
    VX_Qt_QString(VX_QtObject* parent, const QString& name, const QString& value = QString(), int flags = 0,
                  vx_setup_type_t type = VX_SETUP_TEXT);
    ~VX_Qt_QString() override;

    QString value() const { return text_; }
    unsigned bufferSize() const { return record_.param.size; }

    using VX_QtSetupItem::setValue;

public slots:
    void setup_resize(size_t size) override;
    void setup_change() override;
    void setValue(const QString& value) override;

private:
    void storeText(const QString& value);

    QString text_;
    QByteArray buffer_;
};

#endif // VX_QT_QSTRING_H
