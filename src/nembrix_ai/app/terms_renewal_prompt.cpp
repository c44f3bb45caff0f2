#include "nembrix_ai/app/terms_renewal_prompt.h"

#include "nembrix_ai/app/terms_renewal_page.h"
#include "nembrix_auth/state/nembrix_auth_controller.h"
#include "nembrix_kit/session/nembrix_session.h"
#include "toolkit/navigator.h"

#include <QCoroFuture>

QCoro::Task<bool> promptTermsRenewal(QPointer<NembrixAuthController> auth, NembrixAuthConfig authConfig,
                                     QPointer<toolkit::Navigator> rootNavigator, QPointer<NembrixSession> session,
                                     AssistantTermsRequired demand) {
    if (!session || !auth) co_return false;
    const NembrixCredentialPtr before = session->credential();
    if (!before) co_return false; // nobody to renew for
    if (!rootNavigator) {
        QFuture<void> signingOut = session->signOut();
        co_await signingOut;
        co_return false;
    }

    auto *page = new TermsRenewalPage(*auth, std::move(authConfig), std::move(demand), rootNavigator);
    const QVariant result = co_await rootNavigator->push(page);
    if (!session) co_return false;
    // Signed out, signed in again or renewed meanwhile: that change stands.
    if (session->credential() != before) co_return false;

    const std::optional<NembrixAuthSigned> accepted = TermsRenewalPage::signedResult(result);
    if (!accepted) {
        QFuture<void> signingOut = session->signOut();
        co_await signingOut;
        co_return false;
    }

    const std::optional<QString> accountId = accepted->userId();
    const NembrixCredentialPtr renewed = accepted->toCredential(accountId);
    if (NembrixCredential::sameAccount(*renewed, *before)) {
        // Same account: the stored credential is replaced and the signed-in views stay.
        co_await session->credentialRefreshed(before, renewed);
    } else {
        // The service answered for another account: the old one is signed out first.
        co_await session->signIn(renewed);
    }
    co_return session && session->credential() == renewed;
}
