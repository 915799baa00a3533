#ifndef APPSETUPLISTBOX_H
#define APPSETUPLISTBOX_H

#include <QListWidget>
#include <QVariant>

// Editor of list-box setup items.
class AppSetupListBox : public QListWidget
{
    Q_OBJECT

public:
    explicit AppSetupListBox(QWidget* parent = nullptr);

public slots:
    // Refills silently; the clamped row then signals as usual.
    void setItems(QVariant texts, int index);
    void setCurrentRow(int n);
};

#endif // APPSETUPLISTBOX_H
