#include "nembrix_ai/bridge/device_channel.h"

#include <QUrl>

namespace {

QString segment(const QString &name, const QString &id) {
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw NembrixArgumentError(name, QStringLiteral("not a usable identifier"), id);
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

std::optional<QString> trimmedText(const Json &map, std::string_view key) {
    const auto text = toolkit::json::stringMember(map, key);
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text->trimmed();
}

} // namespace

DeviceChannel::DeviceChannel() = default;

DeviceChannel::DeviceChannel(const QString &apiBase, DeviceCredentials &credentials, NembrixTransport transport,
                             NembrixApiClient::LanguageCallback language)
    : client_(std::make_unique<NembrixApiClient>(apiBase, credentials, std::move(transport), std::move(language))) {}

DeviceChannel::~DeviceChannel() = default;

NembrixApiException DeviceChannel::normalize(NembrixApiException error) {
    const Json *body = std::get_if<Json>(&error.body);
    const Json *nested = body ? toolkit::json::member(*body, "error") : nullptr;
    if (!nested || !nested->is_object()) return error;
    if (auto code = trimmedText(*nested, "code")) error.code = std::move(code);
    if (auto message = trimmedText(*nested, "message")) error.message = std::move(message);
    if (const Json *errors = toolkit::json::member(*nested, "errors"); errors && errors->is_object()) {
        for (const auto &item : errors->items()) {
            QStringList list;
            if (item.value().is_array()) {
                for (const Json &element : item.value()) list.append(toolkit::json::textOf(element));
            } else if (!item.value().is_null()) {
                list.append(toolkit::json::textOf(item.value()));
            }
            error.errors.insert(QString::fromStdString(item.key()), list);
        }
    }
    return error;
}

QCoro::Task<Json> DeviceChannel::send(QString method, QString path, NembrixBody body) {
    NembrixCallOptions options;
    options.body = std::move(body);
    NembrixDecoded answer;
    try {
        answer = co_await client_->json(method, path, std::move(options));
    } catch (const NembrixApiException &e) {
        throw normalize(e);
    }
    const NembrixDecoded value = NembrixApiClient::unwrap(answer);
    if (const Json *json = std::get_if<Json>(&value)) co_return *json;
    co_return Json();
}

QList<DeviceCall> DeviceChannel::readCalls(const Json &answer) {
    const Json *list = &answer;
    if (answer.is_object()) list = toolkit::json::member(answer, "calls");
    QList<DeviceCall> calls;
    if (!list || !list->is_array()) return calls;
    for (const Json &item : *list)
        if (item.is_object()) calls.append(DeviceCall::fromJson(item));
    return calls;
}

QCoro::Task<QList<DeviceCall>> DeviceChannel::calls(QString deviceId) {
    const QString path = QStringLiteral("/assistant/devices/") + segment(QStringLiteral("deviceId"), deviceId)
                         + QStringLiteral("/calls");
    const Json answer = co_await send(QStringLiteral("GET"), path);
    co_return readCalls(answer);
}

QCoro::Task<bool> DeviceChannel::claim(QString callId) {
    const QString path = QStringLiteral("/assistant/device-calls/") + segment(QStringLiteral("callId"), callId)
                         + QStringLiteral("/claim");
    try {
        co_await send(QStringLiteral("POST"), path);
    } catch (const NembrixApiException &e) {
        if (e.status == 409) co_return false;
        throw;
    }
    co_return true;
}

QCoro::Task<> DeviceChannel::postResult(QString callId, QString nonce, bool ok, QString content) {
    const QString path = QStringLiteral("/assistant/device-calls/") + segment(QStringLiteral("callId"), callId)
                         + QStringLiteral("/result");
    Json body = Json::object();
    body["nonce"] = nonce.toStdString();
    body["ok"] = ok;
    body["content"] = content.toStdString();
    co_await send(QStringLiteral("POST"), path, body);
}

QCoro::Task<> DeviceChannel::heartbeat(QString deviceId) {
    const QString path = QStringLiteral("/assistant/devices/") + segment(QStringLiteral("deviceId"), deviceId)
                         + QStringLiteral("/heartbeat");
    co_await send(QStringLiteral("POST"), path);
}

QCoro::Task<> DeviceChannel::putServers(QString deviceId, Json servers) {
    const QString path = QStringLiteral("/assistant/devices/") + segment(QStringLiteral("deviceId"), deviceId)
                         + QStringLiteral("/servers");
    Json body = Json::object();
    body["servers"] = std::move(servers);
    co_await send(QStringLiteral("PUT"), path, body);
}
