#pragma once
// The handler of the terms gate: shows the terms-renewal page over the whole
// application and adopts the credential its acceptance yields.

#include "nembrix_ai/api/assistant_terms_required.h"
#include "nembrix_auth/api/nembrix_auth_config.h"

#include <QCoroTask>
#include <QPointer>

class NembrixAuthController;
class NembrixSession;
namespace toolkit {
class Navigator;
}

// Yes when a new credential for the signed-in user is now the session's current one.
// Closing the page without accepting signs the session out; nothing is shown when
// nobody is signed in. Storage failures while adopting the credential propagate.
QCoro::Task<bool> promptTermsRenewal(QPointer<NembrixAuthController> auth, NembrixAuthConfig authConfig,
                                     QPointer<toolkit::Navigator> rootNavigator, QPointer<NembrixSession> session,
                                     AssistantTermsRequired demand);
