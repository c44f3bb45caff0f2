#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>

class ModelsController;

// "Model: <name>" with a tuning icon; a press opens the picker and hands a
// chosen key to `onSelect`. Reads the catalog from `models` (an empty one
// when there is none) and follows it.
class ModelPickerButton : public QPushButton {
    Q_OBJECT
public:
    ModelPickerButton(ModelsController *models, const QString &selected, std::function<void(QString)> onSelect,
                      QWidget *parent = nullptr);

    const QString &selected() const { return selected_; }
    void setSelected(const QString &key);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void open();

    QPointer<ModelsController> models_;
    QString selected_;
    std::function<void(QString)> onSelect_;
};
