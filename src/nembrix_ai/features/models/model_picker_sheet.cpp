/*
 * Puts an optional note and a ModelPickerList into one widget and runs it as a bottom sheet inside
 * a coroutine. A chosen row closes the modal overlay with its key, the awaited sheet yields that
 * key as a QVariant, and the caller gets it as an optional string. Without a context widget the
 * answer is none at once.
 */
#include "nembrix_ai/features/models/model_picker_sheet.h"

#include "nembrix_ai/features/models/model_picker_list.h"
#include "toolkit/modal.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr double kPickerSheetHeight = 0.75;
}

QCoro::Task<std::optional<QString>> showModelPicker(QWidget *context, ModelCatalog catalog, QString selected,
                                                    QString note) {
    if (!context) co_return std::nullopt;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("model-picker-sheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (!note.isEmpty()) {
        auto *label = new QLabel(note, content);
        label->setObjectName(QStringLiteral("model-picker-note"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        toolkit::keepAlignedToStart(label);
        toolkit::Theme::follow(label, [label] {
            const toolkit::ThemeData &theme = toolkit::Theme::of(label);
            label->setFont(theme.textTheme.bodyMedium.font());
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, theme.colorScheme.error);
            label->setPalette(palette);
        });
        column->addWidget(label);
    }
    // The overlay is looked up when a row is chosen, because `content` is not inside a sheet yet
    // while the list is built.
    auto *list = new ModelPickerList(catalog, selected, [content](const QString &key) {
        if (toolkit::ModalOverlay *overlay = toolkit::ModalOverlay::of(content)) overlay->close(key);
    }, content);
    column->addWidget(list, 1);

    toolkit::ModalOptions options;
    options.sheetHeight = kPickerSheetHeight;
    const QVariant chosen = co_await toolkit::showBottomSheet(context, content, options);
    // An invalid variant means the sheet closed without a key, which must stay distinct from a
    // chosen one.
    if (!chosen.isValid()) co_return std::nullopt;
    co_return chosen.toString();
}

// Not a coroutine itself: it moves its arguments into the one above and hands back that task.
QCoro::Task<std::optional<QString>> showModelPicker(QWidget *context, ModelCatalog catalog, QString selected) {
    return showModelPicker(context, std::move(catalog), std::move(selected), QString());
}
