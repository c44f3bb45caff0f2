#pragma once
// Which addresses in answers may be opened, and the callback that opens them.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

using LinkOpener = std::function<void(const QUrl &)>;

// The trimmed text as a URI when its scheme, in any case, is http, https or mailto;
// none otherwise (another scheme, a relative path, text that does not parse).
std::optional<QUrl> linkTarget(const QString &text);

// Opens an address outside the application through the service hub found above
// `widget` (which refuses anything but http, https and mailto); the result is not
// awaited. Without a hub above the widget the callback does nothing.
LinkOpener linkOpener(const QWidget *widget);
