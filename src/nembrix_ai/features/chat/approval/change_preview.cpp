/*
 * Builds the diff that a file-changing tool call would produce, without writing anything. The
 * loading coroutine reads the target through the workspace guard, then compares the current text
 * with the text the call would leave behind. When that comparison is not possible, it falls back
 * to a diff of the request's own texts and adds a note with the reason. The caller therefore gets
 * a preview in those cases too, while unexpected exceptions pass through.
 */
#include "nembrix_ai/features/chat/approval/change_preview.h"

#include <QStringDecoder>

#include <utility>

namespace {

// Any other tool name is handled as an edit with old_text and new_text.
bool isWrite(const QString &tool) { return tool == QStringLiteral("write_file"); }

QList<DiffLine> requestedDiff(const QString &tool, const Json &arguments) {
    if (isWrite(tool)) return unifiedDiff(QString(), approvalArgument(arguments, "content"));
    return unifiedDiff(approvalArgument(arguments, "old_text"), approvalArgument(arguments, "new_text"));
}

// Strict UTF-8; a byte order mark stays a character, so that dropping it shows.
std::optional<QString> decodeUtf8(const QByteArray &bytes) {
    // Stateless makes a sequence cut off at the end of the bytes count as an error instead of
    // being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns a lazy object and the conversion to QString does the work, so hasError() is
    // only meaningful after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

QString approvalArgument(const Json &arguments, std::string_view key) {
    // A missing key and a value of another type both give the empty text, so callers cannot tell
    // them from a text that is really empty.
    const Json *value = toolkit::json::member(arguments, key);
    if (!value || !value->is_string()) return QString();
    return QString::fromStdString(value->get_ref<const std::string &>());
}

ChangePreview requestedChange(const QString &tool, const Json &arguments, std::optional<ChangeNote> note) {
    return ChangePreview{approvalArgument(arguments, "path"), requestedDiff(tool, arguments), false, note};
}

// The parameters are taken by value because the coroutine can be suspended in read(), and
// references to the caller's objects might not last that long.
QCoro::Task<ChangePreview> loadChangePreview(QString tool, Json arguments, WorkspaceGuard guard) {
    const QString path = approvalArgument(arguments, "path");
    if (guard.roots().isEmpty()) co_return requestedChange(tool, arguments, ChangeNote::otherDevice);

    GuardedFile file;
    try {
        // Only a refusal by the guard is turned into a note here. Other exceptions leave the
        // coroutine and are the caller's to handle.
        file = co_await guard.read(path, maxPreviewFileBytes);
    } catch (const PathRefused &) {
        co_return requestedChange(tool, arguments, ChangeNote::outside);
    }

    ChangePreview preview{file.path, {}, false, std::nullopt};
    const bool write = isWrite(tool);
    const QString content = approvalArgument(arguments, "content");
    const QString oldText = approvalArgument(arguments, "old_text");
    const QString newText = approvalArgument(arguments, "new_text");
    if (!file.exists) {
        if (write) {
            preview.diff = unifiedDiff(QString(), content);
            preview.newFile = true;
        } else {
            preview.diff = unifiedDiff(oldText, newText);
            preview.note = ChangeNote::missing;
        }
        co_return preview;
    }
    // Bytes that were not delivered and bytes that are not valid UTF-8 end the same way, as
    // unreadable.
    const std::optional<QString> current = file.bytes ? decodeUtf8(*file.bytes) : std::nullopt;
    if (!current) {
        preview.diff = requestedDiff(tool, arguments);
        preview.note = ChangeNote::unreadable;
        co_return preview;
    }
    if (write) {
        preview.diff = unifiedDiff(*current, content);
        co_return preview;
    }
    // The edit is tried on the text in memory, and a result without content means it does not
    // apply.
    const EditOutcome edit = applyExactEdit(*current, oldText, newText);
    if (!edit.content) {
        preview.diff = unifiedDiff(oldText, newText);
        preview.note = ChangeNote::editFails;
        co_return preview;
    }
    // Comparing the whole texts places the edit among the file's own lines, which a diff of
    // old_text and new_text alone could not do.
    preview.diff = unifiedDiff(*current, *edit.content);
    co_return preview;
}

QCoro::Task<ChangePreview> loadChangePreview(QString tool, Json arguments, QStringList workspaces) {
    WorkspaceGuard guard(std::move(workspaces));
    co_return co_await loadChangePreview(std::move(tool), std::move(arguments), std::move(guard));
}
