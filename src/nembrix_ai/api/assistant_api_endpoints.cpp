// One operation per endpoint of the assistant interface.
#include "nembrix_ai/api/assistant_api.h"

#include "nembrix_ai/api/tolerant_json.h"

#include <cstring>

namespace {

// Decoded reply as JSON: none reads as null, a text reply as a JSON string.
Json asJson(const NembrixDecoded &decoded) {
    // The decoded reply is only borrowed here, so the caller gets a copy that stays valid after
    // the response is gone.
    if (const Json *json = std::get_if<Json>(&decoded)) return *json;
    if (const QString *text = std::get_if<QString>(&decoded)) return Json(text->toStdString());
    return Json();
}

// List rule B: an object stands for its "items" member.
Json itemsOf(const Json &value) {
    if (value.is_object()) {
        // An object without "items" becomes null, which listOf then reads as an empty list instead
        // of failing.
        const Json *items = toolkit::json::member(value, "items");
        return items ? *items : Json();
    }
    // Arrays pass through untouched, so [a, b] and {"items": [a, b]} both end up as the same two
    // records in listOf.
    return value;
}

// List rule A: only an array gives records.
template <typename T>
QList<T> listOf(const Json &value) {
    QList<T> out;
    // Null, text and objects all give an empty list, so a caller cannot tell an unexpected reply
    // shape from a list with nothing in it. Elements of an array are converted without filtering,
    // so the result has as many records as the array has elements.
    if (!value.is_array()) return out;
    for (const Json &element : value) out.append(T::fromJson(element));
    return out;
}

// Builds the exception without throwing it, so that the throw stands at the place that found the
// fault. newId and withId pass no status, because by then they hold only the decoded JSON; that
// JSON goes along as the body.
NembrixApiException invalidResponse(const QString &method, const QUrl &uri, const NembrixDecoded &body,
                                    std::optional<int> status, const QString &why) {
    NembrixApiException error;
    error.failure = NembrixApiFailure::invalidResponse;
    error.status = status;
    error.method = method;
    error.uri = uri;
    error.body = body;
    error.causeText = why;
    return error;
}

// A stream that fails when first pulled, like every other failure of a stream.
QCoro::AsyncGenerator<ChatEvent> failedStream(std::exception_ptr error) {
    // Runs only when the generator is first pulled, since the body of a lazily started coroutine
    // does not execute at the call.
    std::rethrow_exception(error);
    // Never reached, but its presence makes this function a coroutine. Without it the rethrow
    // would happen inside the call itself, before the caller has a stream to read from.
    co_return;
}

} // namespace

// Percent-encodes one path segment, so an id cannot add path levels, a query or a fragment: "a/b
// é" becomes "a%2Fb%20%C3%A9". Pass raw ids only, because '%' is escaped too and "%2F" would turn
// into "%252F".
QString AssistantApi::seg(const QString &id) {
    // Encoding cannot help with these three. An empty id would leave the path of the whole
    // collection, and dots are plain characters, so "." and ".." would survive and be resolved as
    // steps in the path.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw NembrixArgumentError(QStringLiteral("id"), QStringLiteral("not a usable identifier"), id);
    static const char hex[] = "0123456789ABCDEF";
    // Escapes are per UTF-8 byte, so a character outside ASCII gives two to four of them.
    const QByteArray bytes = id.toUtf8();
    QByteArray out;
    // The worst case is three output characters for each byte, so the loop never has to grow the
    // buffer.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Where char is signed, bytes from 0x80 up are negative and would index outside the hex
        // table. As unsigned, 0xC3 splits into 12 and 3, which gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || std::strchr("-_.!~*'()", c) != nullptr;
        // strchr also matches the terminating zero of its string, so a zero byte counts as plain
        // above. The extra test sends it to the escape branch, where it becomes "%00".
        if (plain && c != 0) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

// Picks the JSON type of an id in a request body: "42" is sent as the number 42, while text that
// parseInt does not accept stays a string. The bodies that carry "project_id" use it; ids in paths
// go through seg instead.
Json AssistantApi::idValue(const QString &id) {
    if (const auto number = tolerant::parseInt(id)) return Json(*number);
    return Json(id.toStdString());
}

// Coroutines below are called only with arguments of their exact parameter types held in named
// locals: g++ 12 destroys a converted or defaulted by-value argument of a coroutine call twice.

QCoro::Task<Json> AssistantApi::getJson(QString path, Json query) {
    // Path and query are captured by value and passed on as copies, so the call can be started
    // more than once with the same arguments, and does not depend on this frame's parameters.
    std::function<QCoro::Task<NembrixDecoded>()> call = [this, path, query] { return client_->get(path, query); };
    const NembrixDecoded reply = co_await data(std::move(call));
    co_return asJson(reply);
}

QCoro::Task<Json> AssistantApi::sendJson(QString method, QString path, NembrixBody body) {
    // The options are built inside the lambda because they are moved into the call. The captured
    // body is copied into them each time, so another start of the same call still has its full
    // body.
    std::function<QCoro::Task<NembrixDecoded>()> call = [this, method, path, body] {
        NembrixCallOptions options;
        options.body = body;
        return client_->json(method, path, std::move(options));
    };
    const NembrixDecoded reply = co_await data(std::move(call));
    co_return asJson(reply);
}

QCoro::Task<Json> AssistantApi::upload(QString path, QString field, QByteArray bytes, QString fileName) {
    // The empty fourth member is the file path: here the content is already in memory.
    // uploadProjectFileFrom fills the path and leaves the bytes empty instead.
    NembrixUploadFile file{field, fileName, QStringLiteral("application/octet-stream"), {}, bytes};
    const Json reply = co_await upload(path, file);
    co_return reply;
}

QCoro::Task<Json> AssistantApi::upload(QString path, NembrixUploadFile file) {
    // Uses guard and the raw send, not data as getJson and sendJson do, because this method needs
    // the whole response in order to decode it itself below.
    std::function<QCoro::Task<NembrixResponse>()> call = [this, path, file] {
        // A fresh record for every attempt, so a resend carries the whole file again.
        auto form = std::make_shared<NembrixUpload>();
        form->files.append(file);
        NembrixCallOptions options;
        options.body = std::shared_ptr<const NembrixUpload>(std::move(form));
        return client_->send(QStringLiteral("POST"), path, std::move(options));
    };
    const NembrixResponse response = co_await guard<NembrixResponse>(std::move(call));
    // Read leniently: a reply that is not JSON gives defaults.
    co_return asJson(NembrixApiClient::unwrap(response.decoded()));
}

// Posts and returns just the "id" of what was created, for callers that have no use for the rest
// of the reply. A missing, null or blank id throws, so callers never receive an empty one.
QCoro::Task<QString> AssistantApi::newId(QString path, NembrixBody body) {
    QString method = QStringLiteral("POST");
    const Json reply = co_await sendJson(method, path, body);
    const Json *id = toolkit::json::member(reply, "id");
    // Null is sorted out before the conversion, so it counts as no identifier and cannot come back
    // as some text form of null.
    const QString text = id && !id->is_null() ? tolerant::str(*id) : QString();
    // Trimming serves this test alone; an accepted id is returned with its spaces, exactly as it
    // was received.
    if (text.trimmed().isEmpty())
        throw invalidResponse(method, client_->resolve(path), reply, std::nullopt,
                              QStringLiteral("no identifier in the reply"));
    co_return text;
}

// Passes a record through if its id is not blank and throws otherwise. It guards creates and
// uploads, where the reply is the only source of the new id; reads and updates skip it because
// their caller already supplied one. It is a plain function, so the rule about named locals does
// not apply to its arguments.
template <typename T>
T AssistantApi::withId(T record, const QString &method, const QString &path, const Json &reply) const {
    if (record.id.trimmed().isEmpty())
        throw invalidResponse(method, client_->resolve(path), reply, std::nullopt,
                              QStringLiteral("no identifier in the reply"));
    return record;
}

QCoro::Task<Json> AssistantApi::getAt(QString path) {
    Json query;
    const Json reply = co_await getJson(path, query);
    co_return reply;
}

QCoro::Task<Json> AssistantApi::sendAt(QString method, QString path, Json body) {
    // The conversion from Json to NembrixBody happens in a named local, as the rule for coroutine
    // arguments above demands. Passing body straight to sendJson would convert it inside the call.
    NembrixBody payload = std::move(body);
    const Json reply = co_await sendJson(method, path, payload);
    co_return reply;
}

QCoro::Task<Json> AssistantApi::postEmpty(QString path) {
    QString method = QStringLiteral("POST");
    // A default-constructed body is not the same as an empty JSON object, which is what sendAt
    // sends when no field was set.
    NembrixBody none;
    const Json reply = co_await sendJson(method, path, none);
    co_return reply;
}

// The reply is awaited and dropped. A failure still reaches the caller, as the exception leaves
// through the co_await.
QCoro::Task<> AssistantApi::deleteAt(QString path) {
    QString method = QStringLiteral("DELETE");
    NembrixBody none;
    co_await sendJson(method, path, none);
}

// ---- account and projects

QCoro::Task<Me> AssistantApi::me() {
    QString path = QStringLiteral("/assistant/me");
    const Json reply = co_await getAt(path);
    co_return Me::fromJson(reply);
}

QCoro::Task<QList<Project>> AssistantApi::projects() {
    QString path = QStringLiteral("/assistant/projects");
    const Json reply = co_await getAt(path);
    co_return listOf<Project>(itemsOf(reply));
}

QCoro::Task<Project> AssistantApi::project(QString id) {
    // seg runs inside the coroutine, so an unusable id surfaces when the task is awaited, like any
    // failed request, and nothing is sent. The same holds for the other methods that return a
    // task.
    QString path = QStringLiteral("/assistant/projects/") + seg(id);
    const Json reply = co_await getAt(path);
    co_return Project::fromJson(reply);
}

QCoro::Task<Project> AssistantApi::createProject(QString name) {
    QString method = QStringLiteral("POST");
    QString path = QStringLiteral("/assistant/projects");
    Json body = Json::object();
    body["name"] = name.toStdString();
    const Json reply = co_await sendAt(method, path, body);
    co_return withId(Project::fromJson(reply), method, path, reply);
}

QCoro::Task<Project> AssistantApi::updateProject(QString id, ProjectChanges changes) {
    QString method = QStringLiteral("PATCH");
    QString path = QStringLiteral("/assistant/projects/") + seg(id);
    // Fields that are not set stay out of the body, so the request names only what is to change.
    // With no changes at all, an empty object is still sent.
    Json body = Json::object();
    if (changes.name) body["name"] = changes.name->toStdString();
    if (changes.instructions) {
        // Blank instructions are sent as an explicit null, which differs from leaving the key out:
        // "  " gives {"instructions": null}, while unset instructions give no key. Other text is
        // sent untrimmed.
        if (changes.instructions->trimmed().isEmpty()) body["instructions"] = nullptr;
        else body["instructions"] = changes.instructions->toStdString();
    }
    const Json reply = co_await sendAt(method, path, body);
    co_return Project::fromJson(reply);
}

QCoro::Task<> AssistantApi::deleteProject(QString id) {
    QString path = QStringLiteral("/assistant/projects/") + seg(id);
    co_await deleteAt(path);
}

QCoro::Task<ProjectFile> AssistantApi::uploadProjectFile(QString projectId, QByteArray bytes, QString fileName) {
    QString path = QStringLiteral("/assistant/projects/") + seg(projectId) + QStringLiteral("/files");
    QString field = QStringLiteral("file");
    const Json reply = co_await upload(path, field, bytes, fileName);
    co_return withId(ProjectFile::fromJson(reply), QStringLiteral("POST"), path, reply);
}

QCoro::Task<ProjectFile> AssistantApi::uploadProjectFileFrom(QString projectId, QString filePath, QString fileName) {
    QString path = QStringLiteral("/assistant/projects/") + seg(projectId) + QStringLiteral("/files");
    // The transport opens the file when it sends the form, and again for a resend.
    NembrixUploadFile file{QStringLiteral("file"), fileName, QStringLiteral("application/octet-stream"), filePath, {}};
    const Json reply = co_await upload(path, file);
    co_return withId(ProjectFile::fromJson(reply), QStringLiteral("POST"), path, reply);
}

QCoro::Task<> AssistantApi::deleteProjectFile(QString projectId, QString fileId) {
    // Each id is encoded on its own, so the only slashes in the path are those written in the
    // literals.
    QString path = QStringLiteral("/assistant/projects/") + seg(projectId) + QStringLiteral("/files/") + seg(fileId);
    co_await deleteAt(path);
}

// ---- conversations

QCoro::Task<ConversationPage> AssistantApi::conversations() { return conversations(ConversationQuery()); }

QCoro::Task<ConversationPage> AssistantApi::conversations(ConversationQuery query) {
    QString path = QStringLiteral("/assistant/conversations");
    // Starts as an object, so a query with nothing set is an empty object, where getAt passes
    // null.
    Json params = Json::object();
    if (query.cursor) params["cursor"] = query.cursor->toStdString();
    // The parameter is present or absent; it is never sent as "0".
    if (query.archived) params["archived"] = "1";
    // Query values are sent as text, so the id does not go through idValue as it does in request
    // bodies.
    if (query.projectId) params["project_id"] = query.projectId->toStdString();
    const Json reply = co_await getJson(path, params);
    co_return ConversationPage::fromJson(reply);
}

QCoro::Task<Conversation> AssistantApi::conversation(QString id) {
    QString path = QStringLiteral("/assistant/conversations/") + seg(id);
    const Json reply = co_await getAt(path);
    co_return Conversation::fromJson(reply);
}

QCoro::Task<QString> AssistantApi::createConversation(std::optional<QString> projectId) {
    QString path = QStringLiteral("/assistant/conversations");
    // Without a project the body stays default-constructed and the key is absent. With project
    // "12" it becomes {"project_id": 12}.
    NembrixBody body;
    if (projectId) {
        Json map = Json::object();
        map["project_id"] = idValue(*projectId);
        body = std::move(map);
    }
    const QString id = co_await newId(path, body);
    co_return id;
}

QCoro::Task<ConversationSummary> AssistantApi::updateConversation(QString id, ConversationChanges changes) {
    QString method = QStringLiteral("PATCH");
    QString path = QStringLiteral("/assistant/conversations/") + seg(id);
    Json body = Json::object();
    if (changes.title) body["title"] = changes.title->toStdString();
    // The test asks whether a value was given, not whether it is true, so unpinning is sent as
    // false. The archived flag works the same way.
    if (changes.pinned) body["pinned"] = *changes.pinned;
    if (changes.archived) body["archived"] = *changes.archived;
    const Json reply = co_await sendAt(method, path, body);
    co_return ConversationSummary::fromJson(reply);
}

QCoro::Task<ConversationSummary> AssistantApi::moveConversation(QString id, std::optional<QString> projectId) {
    QString method = QStringLiteral("PATCH");
    QString path = QStringLiteral("/assistant/conversations/") + seg(id);
    Json body = Json::object();
    // The key is present in both cases, because null is what expresses "no project": "12" gives
    // {"project_id": 12} and no value gives {"project_id": null}. Leaving it out would make the
    // request say nothing about the project, which is why this is separate from
    // updateConversation.
    body["project_id"] = projectId ? idValue(*projectId) : Json();
    const Json reply = co_await sendAt(method, path, body);
    co_return ConversationSummary::fromJson(reply);
}

QCoro::Task<> AssistantApi::deleteConversation(QString id) {
    QString path = QStringLiteral("/assistant/conversations/") + seg(id);
    co_await deleteAt(path);
}

QCoro::Task<QString> AssistantApi::forkConversation(QString id, QString messageId) {
    QString path = QStringLiteral("/assistant/conversations/") + seg(id) + QStringLiteral("/fork");
    Json map = Json::object();
    // The message id stays a string even when it is all digits, unlike a project id in a body.
    map["message_id"] = messageId.toStdString();
    NembrixBody body = std::move(map);
    const QString forked = co_await newId(path, body);
    co_return forked;
}

QCoro::Task<UndoneTurn> AssistantApi::undoLastTurn(QString id) {
    QString path = QStringLiteral("/assistant/conversations/") + seg(id) + QStringLiteral("/undo");
    const Json reply = co_await postEmpty(path);
    co_return UndoneTurn::fromJson(reply);
}

QCoro::Task<Attachment> AssistantApi::uploadAttachment(QString conversationId, QByteArray bytes, QString fileName) {
    QString path = QStringLiteral("/assistant/conversations/") + seg(conversationId) + QStringLiteral("/attachments");
    QString field = QStringLiteral("file");
    const Json reply = co_await upload(path, field, bytes, fileName);
    co_return withId(Attachment::fromJson(reply), QStringLiteral("POST"), path, reply);
}

// ---- streamed turns

QCoro::AsyncGenerator<ChatEvent> AssistantApi::sendMessage(QString conversationId, QString content,
                                                           QStringList attachmentIds, std::optional<QString> model,
                                                           toolkit::CancelSignal cancel) {
    // This function is not a coroutine: it prepares path and body at once and returns the
    // generator made by stream. A bad id would therefore throw out of the call, so the exception
    // is caught and handed to failedStream, which raises it at the first pull.
    QString path;
    try {
        path = QStringLiteral("/assistant/conversations/") + seg(conversationId) + QStringLiteral("/messages");
    } catch (...) {
        return failedStream(std::current_exception());
    }
    Json body = {{"content", content.toStdString()}};
    // No attachments means no key, rather than an empty array.
    if (!attachmentIds.isEmpty()) {
        Json ids = Json::array();
        for (const QString &id : attachmentIds) ids.push_back(id.toStdString());
        body["attachment_ids"] = std::move(ids);
    }
    if (model) body["model"] = model->toStdString();
    std::optional<Json> payload = std::move(body);
    // Nothing is sent yet. The request starts when the generator is first pulled, and a signal
    // cancelled before that ends the stream without a request or an event.
    return stream(path, std::move(payload), std::move(cancel));
}

QCoro::AsyncGenerator<ChatEvent> AssistantApi::editMessage(QString conversationId, QString messageId,
                                                           QString content, toolkit::CancelSignal cancel) {
    QString path;
    // Both ids are encoded inside the try, so either one being unusable gives a failing stream.
    try {
        path = QStringLiteral("/assistant/conversations/") + seg(conversationId) + QStringLiteral("/messages/")
               + seg(messageId) + QStringLiteral("/edit");
    } catch (...) {
        return failedStream(std::current_exception());
    }
    std::optional<Json> payload = Json::object();
    (*payload)["content"] = content.toStdString();
    return stream(path, std::move(payload), std::move(cancel));
}

QCoro::AsyncGenerator<ChatEvent> AssistantApi::regenerate(QString messageId, toolkit::CancelSignal cancel) {
    QString path;
    try {
        path = QStringLiteral("/assistant/messages/") + seg(messageId) + QStringLiteral("/regenerate");
    } catch (...) {
        return failedStream(std::current_exception());
    }
    // The turn is named by the path alone. An empty object is also what stream would send for a
    // payload without a value.
    std::optional<Json> payload = Json::object();
    return stream(path, std::move(payload), std::move(cancel));
}

QCoro::AsyncGenerator<ChatEvent> AssistantApi::retryStronger(QString messageId, toolkit::CancelSignal cancel) {
    QString path;
    try {
        path = QStringLiteral("/assistant/messages/") + seg(messageId) + QStringLiteral("/stronger");
    } catch (...) {
        return failedStream(std::current_exception());
    }
    std::optional<Json> payload = Json::object();
    return stream(path, std::move(payload), std::move(cancel));
}

// ---- tasks, approvals, recipes

QCoro::Task<Task> AssistantApi::task(QString id) {
    QString path = QStringLiteral("/assistant/tasks/") + seg(id);
    const Json reply = co_await getAt(path);
    co_return Task::fromJson(reply);
}

QCoro::Task<Task> AssistantApi::approve(QString id) {
    QString path = QStringLiteral("/assistant/approvals/") + seg(id) + QStringLiteral("/approve");
    const Json reply = co_await postEmpty(path);
    co_return Task::fromJson(reply);
}

QCoro::Task<Task> AssistantApi::reject(QString id) {
    QString path = QStringLiteral("/assistant/approvals/") + seg(id) + QStringLiteral("/reject");
    const Json reply = co_await postEmpty(path);
    co_return Task::fromJson(reply);
}

QCoro::Task<QList<Recipe>> AssistantApi::recipes() {
    QString path = QStringLiteral("/assistant/recipes");
    const Json reply = co_await getAt(path);
    // List rule A alone: an object holding "items" reads as no recipes here, unlike in projects
    // and memories.
    co_return listOf<Recipe>(reply);
}

QCoro::Task<Task> AssistantApi::runRecipe(QString id, std::optional<Json> params, std::optional<QString> text) {
    QString method = QStringLiteral("POST");
    QString path = QStringLiteral("/assistant/recipes/") + seg(id) + QStringLiteral("/run");
    Json body = Json::object();
    // Anything but an object with at least one member is dropped silently, so null, an array or {}
    // all leave "params" out.
    if (params && params->is_object() && !params->empty()) body["params"] = *params;
    // Only empty text is left out; text made of spaces is sent as it is.
    if (text && !text->isEmpty()) body["text"] = text->toStdString();
    const Json reply = co_await sendAt(method, path, body);
    co_return Task::fromJson(reply);
}

// ---- models, connections, memories, settings

QCoro::Task<ModelCatalog> AssistantApi::models() {
    QString path = QStringLiteral("/assistant/models");
    const Json reply = co_await getAt(path);
    co_return ModelCatalog::fromJson(reply);
}

QCoro::Task<QList<Connection>> AssistantApi::connections() {
    QString path = QStringLiteral("/assistant/connections");
    const Json reply = co_await getAt(path);
    co_return listOf<Connection>(reply);
}

QCoro::Task<> AssistantApi::disconnect(QString server) {
    // A connection is addressed by its server name, which needs encoding as ids do: "a/b" stays
    // one segment as "a%2Fb".
    QString path = QStringLiteral("/assistant/connections/") + seg(server);
    co_await deleteAt(path);
}

QCoro::Task<QList<Memory>> AssistantApi::memories() {
    QString path = QStringLiteral("/assistant/memories");
    const Json reply = co_await getAt(path);
    co_return listOf<Memory>(itemsOf(reply));
}

QCoro::Task<Memory> AssistantApi::createMemory(QString text) {
    QString method = QStringLiteral("POST");
    QString path = QStringLiteral("/assistant/memories");
    Json body = Json::object();
    body["text"] = text.toStdString();
    const Json reply = co_await sendAt(method, path, body);
    co_return withId(Memory::fromJson(reply), method, path, reply);
}

QCoro::Task<Memory> AssistantApi::updateMemory(QString id, QString text) {
    QString method = QStringLiteral("PATCH");
    QString path = QStringLiteral("/assistant/memories/") + seg(id);
    Json body = Json::object();
    body["text"] = text.toStdString();
    const Json reply = co_await sendAt(method, path, body);
    co_return Memory::fromJson(reply);
}

QCoro::Task<> AssistantApi::deleteMemory(QString id) {
    QString path = QStringLiteral("/assistant/memories/") + seg(id);
    co_await deleteAt(path);
}

QCoro::Task<AssistantSettings> AssistantApi::settings() {
    QString path = QStringLiteral("/assistant/settings");
    const Json reply = co_await getAt(path);
    co_return AssistantSettings::fromJson(reply);
}

QCoro::Task<AssistantSettings> AssistantApi::updateSettings(SettingsChanges changes) {
    QString method = QStringLiteral("PATCH");
    QString path = QStringLiteral("/assistant/settings");
    Json body = Json::object();
    // As with conversation changes, a switch turned off is sent as false and an untouched one is
    // absent.
    if (changes.euOnly) body["eu_only"] = *changes.euOnly;
    if (changes.contentLearning) body["content_learning"] = *changes.contentLearning;
    if (changes.memory) body["memory"] = *changes.memory;
    const Json reply = co_await sendAt(method, path, body);
    // The result is read from the reply, not assembled from the requested changes.
    co_return AssistantSettings::fromJson(reply);
}

// ---- speech, files, devices

QCoro::Task<Transcription> AssistantApi::transcribe(QByteArray bytes, QString fileName) {
    QString path = QStringLiteral("/assistant/transcriptions");
    // The form field is "audio" here, while the project file and attachment uploads use "file".
    QString field = QStringLiteral("audio");
    const Json reply = co_await upload(path, field, bytes, fileName);
    co_return Transcription::fromJson(reply);
}

QCoro::Task<QByteArray> AssistantApi::fileBytes(QString id) {
    QString path = QStringLiteral("/assistant/files/") + seg(id);
    // The content is fetched as raw bytes through guard, bypassing the JSON decoding of getJson,
    // so a file that happens to contain JSON comes back byte for byte.
    std::function<QCoro::Task<QByteArray>()> call = [this, path] { return client_->getBytes(path); };
    const QByteArray bytes = co_await guard<QByteArray>(std::move(call));
    co_return bytes;
}

QCoro::Task<Json> AssistantApi::registerDevice(QString name) {
    QString method = QStringLiteral("POST");
    QString path = QStringLiteral("/assistant/devices");
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["platform"] = "windows";
    const Json reply = co_await sendAt(method, path, body);
    // The reply is handed over unparsed and without an identifier check, so the caller has to look
    // for the id that deleteDevice needs.
    co_return reply;
}

QCoro::Task<> AssistantApi::deleteDevice(QString id) {
    QString path = QStringLiteral("/assistant/devices/") + seg(id);
    co_await deleteAt(path);
}
