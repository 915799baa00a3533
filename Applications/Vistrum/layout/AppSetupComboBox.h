#ifndef APPSETUPCOMBOBOX_H
#define APPSETUPCOMBOBOX_H

#include <QComboBox>
#include <QVariant>

// Editor of list setup items.
class AppSetupComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit AppSetupComboBox(QWidget* parent = nullptr);

public slots:
    // Refills silently; the clamped index then signals as usual.
    void setItems(QVariant texts, int index);
};

#endif // APPSETUPCOMBOBOX_H
