#pragma once

#include "nembrix_ai/features/settings/memory_controller.h"
#include "toolkit/controls.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class AssistantSettingsController;
class MemoryTextField;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingSwitchRow;
namespace toolkit {
class ListStateView;
}

// The memory card: the memory switch (once the settings are loaded), the list of
// memories with editing in place, the add field, and deletes that can be undone
// from the window's snack bar for a few seconds. A delete is sent when its snack
// bar closes any other way than by its undo action, also after this card is gone:
// the commit keeps the controller alive until then.
class MemorySection : public toolkit::Card {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultUndoDuration{5000};

    // `settings` may be null: the switch then stays hidden.
    MemorySection(std::shared_ptr<MemoryController> memories, AssistantSettingsController *settings,
                  QWidget *parent = nullptr);
    ~MemorySection() override;

    // How long a delete's snack bar offers its undo; tests shorten it.
    std::chrono::milliseconds undoDuration = defaultUndoDuration;

    const std::shared_ptr<MemoryController> &controller() const { return memories_; }
    const std::optional<QString> &editingId() const { return editingId_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    struct ShownRow {
        QString id;
        bool editing = false;
        QPointer<QWidget> widget;
    };

    void refresh();
    void retranslate();
    void restyle();
    void syncRows();
    QWidget *makeRow(const Memory &memory);
    QWidget *makeEditRow(const Memory &memory);
    void updateActions();

    void startEdit(const QString &id);
    void closeEditor();
    void submitAdd();
    void submitEdit(const QString &id);
    void deleteMemory(const QString &id);

    std::shared_ptr<MemoryController> memories_;
    QPointer<AssistantSettingsController> settings_;
    SettingSwitchRow *memorySwitch_;
    toolkit::ListStateView *states_;
    QWidget *rowsBox_;
    QVBoxLayout *rows_;
    std::vector<ShownRow> shown_;
    QWidget *addArea_;
    MemoryTextField *addField_;
    QLabel *full_;
    QPushButton *add_;
    std::optional<QString> editingId_;
    QString editSeed_; // the text an editor opens with
    QPointer<MemoryTextField> editField_;
    QPointer<QPushButton> saveButton_;
};
