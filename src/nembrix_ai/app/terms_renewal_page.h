#pragma once
// The full-window page that asks for changed terms to be accepted. It reuses the
// accounts terms page on a throw-away controller over a session that nothing
// stores, so accepting never signs the application's own session in or out; the
// caller decides what to do with the signed outcome it closes with.

#include "nembrix_ai/api/assistant_terms_required.h"
#include "nembrix_auth/api/nembrix_auth_config.h"
#include "nembrix_auth/api/nembrix_auth_outcome.h"

#include <QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <memory>

class NembrixAuthController;
class NembrixAuthScope;
class NembrixSession;
class NembrixTermsScreen;

Q_DECLARE_METATYPE(NembrixAuthSigned)

class TermsRenewalPage : public QWidget {
    Q_OBJECT
public:
    // `parent` is the navigator the page is pushed on. It closes with a
    // NembrixAuthSigned as its result after an acceptance, with an empty one otherwise.
    TermsRenewalPage(NembrixAuthController &auth, NembrixAuthConfig authConfig, AssistantTermsRequired demand,
                     QWidget *parent);
    ~TermsRenewalPage() override;

    // The requirement the terms page shows.
    const NembrixAuthTermsRequired &terms() const { return terms_; }
    NembrixAuthController &controller() const { return *controller_; }
    NembrixSession &scratchSession() const { return *scratch_; }
    NembrixTermsScreen *screen() const { return screen_; }

    // The result the page was closed with, or none.
    static std::optional<NembrixAuthSigned> signedResult(const QVariant &result);

private:
    QCoro::Task<> onOutcome(QWidget *context, NembrixAuthOutcome outcome);
    void closeWith(const NembrixAuthSigned &outcome);

    NembrixAuthConfig authConfig_;
    AssistantTermsRequired demand_;
    NembrixAuthTermsRequired terms_;
    std::unique_ptr<NembrixSession> scratch_;
    std::unique_ptr<NembrixAuthController> controller_;
    std::unique_ptr<NembrixAuthScope> scope_;
    NembrixTermsScreen *screen_ = nullptr;
};
