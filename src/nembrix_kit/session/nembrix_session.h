#pragma once
// The signed-in state: the current credential, kept in a key-value store across runs.

#include "nembrix_kit/session/nembrix_credential.h"
#include "nembrix_kit/session/nembrix_key_value_store.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class NembrixSignOutReason { userRequested, accountSwitch, expired, accountDeleted };

// Cleaners of `remote` run before those of `local`.
enum class NembrixCleanupPhase { remote, local };

struct NembrixSignOutContext {
    NembrixCredentialPtr credential; // the credential that was signed out
    NembrixSignOutReason reason = NembrixSignOutReason::userRequested;
};

// Runs after a sign-out; may finish at once or later. Errors it throws are ignored.
using NembrixSignOutCleaner = std::function<QCoro::Task<>(NembrixSignOutContext)>;

// Sends what the signed-in account still owes the service (deletions the user was told about)
// while its credential is still the current one. Errors it throws are ignored.
using NembrixPendingWork = std::function<QCoro::Task<>()>;

class NembrixSession : public QObject, public NembrixCredentialSource {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultCleanerTimeout{8000};
    static QString storageKey() { return QStringLiteral("nembrix.session.credential"); }

    // Without a store nothing is persisted.
    explicit NembrixSession(std::shared_ptr<NembrixKeyValueStore> store = {}, QObject *parent = nullptr);
    ~NembrixSession() override;

    const std::shared_ptr<NembrixKeyValueStore> &store() const { return store_; }
    NembrixCredentialPtr credential() const override { return credential_; }
    // +1 on every sign-in, every sign-out that clears a credential and every restore that finds one.
    int generation() const { return generation_; }
    bool isSigningOut() const { return pendingSignOut_.has_value(); }

    std::chrono::milliseconds cleanerTimeout() const { return cleanerTimeout_; }
    void setCleanerTimeout(std::chrono::milliseconds limit) { cleanerTimeout_ = limit; } // tests shorten it

    // Stores and adopts `credential` (non-null). Another account's credential flushes the current
    // account's pending work (flushPendingWork) and then signs it out. A store failure propagates
    // and the credential is not adopted.
    QCoro::Task<> signIn(NembrixCredentialPtr credential);
    // The sign-out in progress, shared by every caller; finished at once when nobody is signed in.
    // The signed-out state is visible before this returns; deletion and cleaners follow. Never fails.
    QFuture<void> signOut(NembrixSignOutReason reason = NembrixSignOutReason::userRequested);
    // Reads the stored credential. A failed read propagates; an unreadable value is deleted.
    QCoro::Task<> restore();

    // Registers a cleaner; the returned callback removes exactly that one again.
    std::function<void()> addCleaner(NembrixSignOutCleaner callback,
                                     NembrixCleanupPhase phase = NembrixCleanupPhase::remote);

    // Pending work: owners of work that must reach the service under the account that made it
    // register here. flushPendingWork runs every registered callback, one after the other in the
    // order of registration, each within cleanerTimeout, while the current credential is still in
    // place; it does nothing when nobody is signed in and never fails. It runs before another
    // account's credential replaces the current one (signIn) and before a sign-out that the user
    // starts (NembrixAuthController::signOut); it does not run for an expired credential, a deleted
    // account or a plain signOut() call. The returned callback removes exactly that registration.
    std::function<void()> addPendingWork(NembrixPendingWork flush);
    QCoro::Task<> flushPendingWork();

    QCoro::Task<> credentialRefreshed(NembrixCredentialPtr oldCredential, NembrixCredentialPtr newCredential) override;
    QCoro::Task<> credentialRejected(NembrixCredentialPtr credential) override;

signals:
    void changed();

private:
    struct Cleaner {
        int id;
        NembrixCleanupPhase phase;
        NembrixSignOutCleaner callback;
    };

    struct PendingWork {
        int id;
        NembrixPendingWork flush;
    };

    QCoro::Task<> signOutBody(NembrixCredentialPtr signedOut, NembrixSignOutReason reason, quint64 id,
                              std::shared_ptr<QPromise<void>> promise);
    void removeCleaner(int id);

    std::shared_ptr<NembrixKeyValueStore> store_;
    std::chrono::milliseconds cleanerTimeout_ = defaultCleanerTimeout;
    std::vector<Cleaner> cleaners_;
    int nextCleanerId_ = 0;
    std::vector<PendingWork> pendingWork_;
    NembrixCredentialPtr credential_;
    int generation_ = 0;
    std::optional<QFuture<void>> pendingSignOut_;
    quint64 signOutId_ = 0;
};
