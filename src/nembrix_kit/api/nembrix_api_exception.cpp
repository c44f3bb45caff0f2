#include "nembrix_kit/api/nembrix_api_exception.h"

QString toString(NembrixApiFailure failure) {
    switch (failure) {
    case NembrixApiFailure::offline: return QStringLiteral("offline");
    case NembrixApiFailure::timeout: return QStringLiteral("timeout");
    case NembrixApiFailure::http: return QStringLiteral("http");
    case NembrixApiFailure::invalidResponse: return QStringLiteral("invalidResponse");
    }
    return QStringLiteral("offline");
}

QString NembrixApiException::toString() const {
    QString text = QStringLiteral("NembrixApiException(")
                   + (status ? QString::number(*status) : ::toString(failure)) + QLatin1Char(' ') + method
                   + QLatin1Char(' ') + uri.path() + QLatin1Char(')');
    QString detail;
    if (message) detail = *message;
    else if (code) detail = *code;
    else detail = causeText;
    if (!detail.isEmpty()) text += QStringLiteral(": ") + detail;
    return text;
}

const char *NembrixApiException::what() const noexcept {
    try {
        what_ = toString().toStdString();
    } catch (...) {
        return "NembrixApiException";
    }
    return what_.c_str();
}

QString NembrixTransportException::toString() const {
    return QStringLiteral("NembrixTransportException(offline: ") + cause + QLatin1Char(')');
}

const char *NembrixTransportException::what() const noexcept {
    try {
        what_ = toString().toStdString();
    } catch (...) {
        return "NembrixTransportException";
    }
    return what_.c_str();
}
