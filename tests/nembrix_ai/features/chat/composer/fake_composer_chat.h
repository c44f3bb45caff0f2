/*
 * Stands in for the chat behind the composer without any network or controller. Tests set the
 * public fields and the composer reads them through the ComposerChat overrides, while its requests
 * end up in lists and counters. Attaching, rejecting, removing and choosing a model also update
 * the state and emit changed(). Fields written directly emit nothing, so a change the composer
 * should notice goes through set().
 */
#pragma once
// A chat the composer tests script: its flags are set directly, and what the
// composer asks of it is recorded.

#include "nembrix_ai/features/chat/composer/composer_chat.h"

#include <QStringList>

#include <exception>
#include <functional>

namespace composertest {

class FakeChat : public ComposerChat {
public:
    QList<std::shared_ptr<const PendingAttachment>> list;
    bool isBusy = false;
    bool isStreaming = false;
    bool sendable = true;
    QString modelKey = QStringLiteral("auto");
    bool billing = false; // showBillingRefusal takes every failure

    QList<std::pair<QString, QByteArray>> attached;
    QList<std::pair<QString, AttachmentProblem>> rejected;
    int stops = 0;
    QStringList selectedModels;
    QList<std::exception_ptr> billingAsked;
    std::function<QCoro::Task<Transcription>(QByteArray, QString)> onTranscribe;

    QList<std::shared_ptr<const PendingAttachment>> attachments() const override { return list; }
    // Streaming counts as busy, so canSend() is false during a reply even when sendable is true.
    bool busy() const override { return isBusy || isStreaming; }
    bool canSend() const override { return sendable && !busy(); }
    bool streaming() const override { return isStreaming; }
    QString model() const override { return modelKey; }

    QCoro::Task<> attach(QString name, QByteArray bytes) override {
        attached.append({name, bytes});
        auto entry = std::make_shared<PendingAttachment>();
        entry->name = name;
        entry->bytes = bytes;
        list.append(entry);
        emit changed();
        co_return;
    }
    void addRejectedAttachment(const QString &name, AttachmentProblem problem) override {
        rejected.append({name, problem});
        auto entry = std::make_shared<PendingAttachment>();
        entry->name = name;
        // The problem is wrapped in an exception because an attachment carries its failure as an
        // exception pointer.
        entry->error = std::make_exception_ptr(AttachmentRejected(problem));
        list.append(entry);
        emit changed();
    }
    void removeAttachment(const std::shared_ptr<const PendingAttachment> &attachment) override {
        // Shared pointers compare by address, so two attachments with the same name stay distinct
        // and just the given one goes.
        list.removeOne(attachment);
        emit changed();
    }
    // Only counts. isStreaming stays as it was until the test changes it.
    void stop() override { ++stops; }
    void selectModel(const QString &key) override {
        selectedModels << key;
        modelKey = key;
        emit changed();
    }
    bool showBillingRefusal(std::exception_ptr failure) override {
        billingAsked.append(failure);
        return billing;
    }
    QCoro::Task<Transcription> transcribe(QByteArray bytes, QString name) override {
        if (onTranscribe) co_return co_await onTranscribe(bytes, name);
        co_return Transcription{QStringLiteral("dictated")};
    }

    // Several fields can change inside one call and the composer still hears a single changed().
    void set(std::function<void(FakeChat &)> change) {
        change(*this);
        emit changed();
    }
};

} // namespace composertest
