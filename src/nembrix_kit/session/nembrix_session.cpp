#include "nembrix_kit/session/nembrix_session.h"

#include "toolkit/async.h"
#include "toolkit/json.h"

#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace {

QString storedText(const NembrixCredential &credential) {
    return QString::fromUtf8(toolkit::json::dumpBytes(credential.toJson()));
}

// Holds its own copy of the callback, so a cleaner abandoned at its time limit keeps it alive.
QCoro::Task<> callCleaner(NembrixSignOutCleaner cleaner, NembrixSignOutContext context) {
    co_await cleaner(std::move(context));
}

QCoro::Task<> callPendingWork(NembrixPendingWork flush) { co_await flush(); }

} // namespace

NembrixSession::NembrixSession(std::shared_ptr<NembrixKeyValueStore> store, QObject *parent)
    : QObject(parent), store_(std::move(store)) {}

NembrixSession::~NembrixSession() = default;

QCoro::Task<> NembrixSession::signIn(NembrixCredentialPtr credential) {
    if (!credential) throw std::invalid_argument("signIn needs a credential");
    QPointer<NembrixSession> self(this);
    if (pendingSignOut_) {
        const QFuture<void> pending = *pendingSignOut_;
        co_await pending;
        if (!self) co_return;
    }
    const auto anotherAccount = [&] {
        return credential_ && !NembrixCredential::sameAccount(*credential_, *credential);
    };
    if (anotherAccount()) {
        // What the outgoing account still owes the service goes out under its own credential.
        co_await flushPendingWork();
        if (!self) co_return;
    }
    if (anotherAccount()) {
        co_await signOut(NembrixSignOutReason::accountSwitch);
        if (!self) co_return;
    }
    if (const auto store = store_) {
        co_await store->write(storageKey(), storedText(*credential));
        if (!self) co_return;
    }
    credential_ = std::move(credential);
    ++generation_;
    emit changed();
}

QFuture<void> NembrixSession::signOut(NembrixSignOutReason reason) {
    if (pendingSignOut_) return *pendingSignOut_;
    if (!credential_) return QtFuture::makeReadyFuture();

    NembrixCredentialPtr signedOut = std::move(credential_);
    credential_.reset();
    ++generation_;

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> future = promise->future();
    const quint64 id = ++signOutId_;
    // Recorded before the body starts: a body that ends at once clears it again.
    pendingSignOut_ = future;
    toolkit::fireAndForget(signOutBody(std::move(signedOut), reason, id, promise));
    emit changed();
    return future;
}

QCoro::Task<> NembrixSession::signOutBody(NembrixCredentialPtr signedOut, NembrixSignOutReason reason, quint64 id,
                                          std::shared_ptr<QPromise<void>> promise) {
    QPointer<NembrixSession> self(this);
    if (const auto store = store_) {
        try {
            co_await store->remove(storageKey());
        } catch (...) {
            // A failed deletion does not keep anybody signed in.
        }
    }
    const NembrixSignOutContext context{std::move(signedOut), reason};
    for (const NembrixCleanupPhase phase : {NembrixCleanupPhase::remote, NembrixCleanupPhase::local}) {
        if (!self) break;
        std::vector<NembrixSignOutCleaner> batch;
        for (const Cleaner &cleaner : cleaners_)
            if (cleaner.phase == phase) batch.push_back(cleaner.callback);
        const auto limit = cleanerTimeout_;
        for (const NembrixSignOutCleaner &cleaner : batch) {
            try {
                co_await toolkit::withDeadline(callCleaner(cleaner, context), limit);
            } catch (...) {
                // A failing or overdue cleaner does not stop the sign-out.
            }
        }
    }
    if (self && signOutId_ == id) pendingSignOut_.reset();
    promise->finish();
}

QCoro::Task<> NembrixSession::restore() {
    const auto store = store_;
    if (!store) co_return;
    QPointer<NembrixSession> self(this);
    const std::optional<QString> stored = co_await store->read(storageKey());
    if (!self || !stored) co_return;
    NembrixCredentialPtr restored;
    if (const auto parsed = toolkit::json::parse(stored->toUtf8()); parsed && parsed->is_object())
        restored = NembrixCredential::fromJson(*parsed);
    if (!restored) {
        co_await store->remove(storageKey());
        co_return;
    }
    credential_ = std::move(restored);
    ++generation_;
    emit changed();
}

std::function<void()> NembrixSession::addCleaner(NembrixSignOutCleaner callback, NembrixCleanupPhase phase) {
    const int id = ++nextCleanerId_;
    cleaners_.push_back(Cleaner{id, phase, std::move(callback)});
    QPointer<NembrixSession> self(this);
    return [self, id]() {
        if (self) self->removeCleaner(id);
    };
}

std::function<void()> NembrixSession::addPendingWork(NembrixPendingWork flush) {
    const int id = ++nextCleanerId_;
    pendingWork_.push_back(PendingWork{id, std::move(flush)});
    QPointer<NembrixSession> self(this);
    return [self, id]() {
        if (!self) return;
        auto &work = self->pendingWork_;
        work.erase(std::remove_if(work.begin(), work.end(), [id](const PendingWork &w) { return w.id == id; }),
                   work.end());
    };
}

QCoro::Task<> NembrixSession::flushPendingWork() {
    if (!credential_) co_return; // nothing can be sent without a credential
    QPointer<NembrixSession> self(this);
    // Copies: a registration removed meanwhile still finishes what it started.
    std::vector<NembrixPendingWork> batch;
    for (const PendingWork &work : pendingWork_) batch.push_back(work.flush);
    const auto limit = cleanerTimeout_;
    for (const NembrixPendingWork &flush : batch) {
        try {
            co_await toolkit::withDeadline(callPendingWork(flush), limit);
        } catch (...) {
            // A failing or overdue flush does not hold the account change up any longer.
        }
        if (!self) co_return;
    }
}

void NembrixSession::removeCleaner(int id) {
    for (auto it = cleaners_.begin(); it != cleaners_.end(); ++it) {
        if (it->id == id) {
            cleaners_.erase(it);
            return;
        }
    }
}

QCoro::Task<> NembrixSession::credentialRefreshed(NembrixCredentialPtr oldCredential,
                                                  NembrixCredentialPtr newCredential) {
    if (!oldCredential || !newCredential || oldCredential != credential_) co_return;
    QPointer<NembrixSession> self(this);
    if (const auto store = store_) {
        co_await store->write(storageKey(), storedText(*newCredential));
        if (!self) co_return;
        if (credential_ == oldCredential) {
            credential_ = std::move(newCredential);
            emit changed();
        } else if (!credential_) {
            // Signed out while the write ran: the renewed credential must not outlive it.
            co_await store->remove(storageKey());
        }
        co_return;
    }
    credential_ = std::move(newCredential);
    emit changed();
}

QCoro::Task<> NembrixSession::credentialRejected(NembrixCredentialPtr credential) {
    if (!credential || credential != credential_) co_return;
    co_await signOut(NembrixSignOutReason::expired);
}
