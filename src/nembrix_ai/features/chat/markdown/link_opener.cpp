/*
 * Lets an address through by its scheme alone and hands it to the application's services, which
 * are held weakly so that a callback may outlive them.
 */
#include "nembrix_ai/features/chat/markdown/link_opener.h"

#include "nembrix_ai/app/app_services.h"
#include "toolkit/async.h"
#include "toolkit/scope.h"

#include <QPointer>

std::optional<QUrl> linkTarget(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return url;
    return std::nullopt;
}

LinkOpener linkOpener(const QWidget *widget) {
    QPointer<AppServices> hub = toolkit::Scope<AppServices>::of(widget);
    return [hub](const QUrl &url) {
        if (!hub) return;
        // Hub and link are parameters, not captures: the coroutine's frame keeps copies of them,
        // while captures would go with the temporary lambda at the first suspension.
        toolkit::fireAndForget([](QPointer<AppServices> services, QUrl link) -> QCoro::Task<> {
            if (services) co_await services->openExternal(link);
        }(hub, url));
    };
}
