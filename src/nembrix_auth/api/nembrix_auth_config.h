#pragma once
// The application's settings for the accounts package.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

struct NembrixAuthConfig {
    QString siteUrl;                      // the service site's absolute address
    QString productName;                  // unless the server configuration names one
    std::function<QWidget *(QWidget *parent)> appMark; // the product mark on the account pages
    std::optional<QString> googleIosClientId;
    QString authPath = QStringLiteral("api/nembrix/auth");
    QString deviceName = QStringLiteral("mobile"); // sent as device_name
    std::function<void(const QUrl &)> openExternal; // the legal links of the account pages
};
