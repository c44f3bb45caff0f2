#pragma once
// A local stand-in for the Nembrix service on 127.0.0.1: the accounts interface under
// /api/nembrix/auth and the assistant interface under /api/assistant, with its state in memory
// (public, so tests can seed and inspect it) and failures scripted per path.
// It is test infrastructure: it checks what a client relies on, not everything a service would.

#include "support/test_http_server.h"
#include "toolkit/json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

struct MultipartFormPart;

// A scripted departure for requests whose method and path match.
struct FakeFailure {
    QByteArray method{};   // empty: any method
    QByteArray path{};     // raw path under /api ("/assistant/me"); a trailing "*" matches any rest
    int status = 0;      // 0: answer as usual (after `delay`, cut by `cutAfterEvents`)
    QByteArray body{};     // with a status: the reply body; empty gives {"error":{"code":"fake_failure",...}}
    TestHttpHeaders headers{};
    std::chrono::milliseconds delay{0}; // before the head
    int cutAfterEvents = -1;            // streamed turns: drop the connection after this many events
    bool dropConnection = false;        // close without any answer
    int times = 1;                      // requests it applies to; -1 for all
    bool hold = false;                  // the answer waits for releaseHeld() (then `delay`, if any)
    int skip = 0;                       // matching requests answered as usual before it applies
};

// How the next streamed turn answers.
struct FakeTurn {
    QStringList tokens{};                       // empty: the answer echoes the user's text word by word
    std::chrono::milliseconds tokenDelay{0};  // between events
    bool continueAsTask = false;              // ends with a pending event; the task stays running
    std::optional<QString> errorCode{};         // an error event ends the answer instead of a message
    // After this many events the answer waits for releaseHeld(), then sends bytes that are not
    // UTF-8, which fails the stream on the client right there (a cut connection may look like an end).
    int failAfterEvents = -1;
    // After this many events the answer waits for releaseHeld(), then goes on (nothing more is
    // written when the client has closed the stream meanwhile).
    int pauseAfterEvents = -1;
    // The id the task event and the final message give the answer; none: a new one.
    std::optional<qint64> messageId{};
    // Ends with a pending event and leaves the task waiting for the approval of this tool call
    // ("server/tool", arguments); approving it ends the task with the answer, rejecting cancels it.
    std::optional<QString> approvalOf{};
    Json approvalArguments = Json::object();
    QString approvedAnswer = QStringLiteral("Done.");
};

struct FakeUser {
    QString id;
    QString email;
    QString name;
    QString password;
    bool verified = true;     // false: login asks for the e-mail code first
    bool twoFactor = false;   // login asks for the code `FakeNembrixService::code`
    bool termsPending = false; // login asks for new terms
};

struct FakeDeviceCall {
    QString id;
    QString deviceId;
    Json record;                  // {id, server, tool, nonce, arguments, expires_at?}
    bool claimed = false;
    std::optional<Json> result;   // {nonce, ok, content} once posted
};

class FakeNembrixService : public QObject {
    Q_OBJECT
public:
    // Listens at once; port 0 lets the system choose.
    explicit FakeNembrixService(quint16 port = 0, QObject *parent = nullptr);

    QString origin() const { return http_.origin(); }
    QString apiBase() const { return origin() + QStringLiteral("/api"); }
    TestHttpServer &http() { return http_; }
    const QList<TestHttpRequest> &requests() const { return http_.requests(); }

    // --- accounts ---
    static constexpr const char *code = "123456"; // the right e-mail and two-factor code
    FakeUser &addUser(const QString &email, const QString &password, const QString &name = QString());
    struct Tokens {
        QString accessToken;
        QString refreshToken;
        QString userId;
    };
    // Issues a token pair for a known user, as a successful sign-in does.
    Tokens signIn(const QString &email);
    // Every access token issued so far is refused with 401 from now on (refresh tokens stay good).
    void expireAccessTokens();
    // Assistant calls are refused with 409 "terms_required" until accept-terms is called.
    bool termsRequired = false;

    // --- scripting ---
    void addFailure(FakeFailure failure) { failures_.append(std::move(failure)); }
    void clearFailures() { failures_.clear(); }
    void setNextTurn(FakeTurn turn) { nextTurn_ = std::move(turn); }
    // Turns without a scripted next turn answer with these in turn (a local try-out's answers).
    QList<FakeTurn> cycledTurns;
    // Before the cycled turns: a turn chosen by the user's text (a local try-out's keywords).
    std::function<std::optional<FakeTurn>(const QString &userText)> turnForText;
    // Attachments whose file name contains this text (any case) are refused with a 422 when not
    // empty: a local try-out's failing upload.
    QString failUploadsNamed;
    // How long an attachment's upload takes to answer (a local try-out's, to see it run).
    std::chrono::milliseconds uploadDelay{0};
    // Requests held by a failure with `hold`, oldest first; releasing one answers it now.
    int heldCount() const { return int(held_.size()); }
    void releaseHeld(int index = 0);

    // Queues a device call for a paired device; returns its id.
    QString queueDeviceCall(const QString &deviceId, const QString &server, const QString &tool,
                            const Json &arguments = Json::object(), std::optional<QString> expiresAt = {});
    // Finishes a task left running (by a turn continued as a task or a recipe run).
    void finishTask(const QString &taskId, const QString &status = QStringLiteral("succeeded"));
    // What a kept try-out carries from one run to the next: the users, the tokens issued to them
    // and the assistant's data (not uploaded bytes, nor scripted failures). `restoreState` takes
    // what `savedState` gave.
    Json savedState() const;
    void restoreState(const Json &state);

    // When set, a recipe run's task works for this long and then succeeds with an answer, as the
    // service's would (a local try-out's); unset, it stays running until `finishTask`.
    std::optional<std::chrono::milliseconds> recipeRunTime;

    // When set (a local try-out's), every user but the first has an account of their own: a
    // summary with their name and e-mail, settings, recipes, connections, projects, conversations
    // and memories, made as a new account's are the first time they are asked for. The records
    // below are then the first user's. Unset, every user is served the records below.
    bool accountsApart = false;

    // --- state, as served (records in the service's own JSON shapes); identifiers that the fake
    // hands out start at 1001, so tests may seed their own below that ---
    Json me;
    Json settings;
    Json models;
    Json modelsEuOnly;   // when set, served instead of `models` while settings["eu_only"] is true
    Json recipes;        // array
    Json connections;    // array
    Json projects;       // array; each holds "files"
    Json conversations;  // array; each holds "messages"
    Json memories;       // array
    QMap<QString, Json> tasks;
    QMap<QString, QByteArray> files;                  // generated files served by GET /assistant/files/{id}
    QMap<QString, QPair<QString, QByteArray>> uploads; // attachment or project file id -> (file name, bytes)
    Json devices;        // array of {id, name, platform}
    QMap<QString, QString> deviceTokens;   // device id -> token
    QMap<QString, Json> deviceServers;     // device id -> the last published server list
    QMap<QString, int> heartbeats;         // device id -> count
    QList<FakeDeviceCall> deviceCalls;
    QString transcript = QStringLiteral("transcribed speech");
    QList<FakeUser> users;
    QMap<QString, QString> resetTokens; // password-reset token -> e-mail, as if mailed

private:
    struct Call;
    // What one account is served; the members of the same names hold the first user's.
    struct AccountRecords {
        Json me, settings, recipes, connections, projects, conversations, memories;
    };
    class ServingAccount;
    AccountRecords &recordsOf(const FakeUser &user);
    void handle(const TestHttpRequest &request, TestHttpResponder &out);
    void route(Call &call);
    void accounts(Call &call, const QStringList &rest);
    void assistant(Call &call, const QStringList &rest);
    void devicesChannel(Call &call, const QStringList &rest);
    void streamTurn(Call &call, Json &conversation, const QString &userText);
    void uploadAttachment(Call &call, const MultipartFormPart &part);
    // The service's answer to a decision: an approved task runs on to its answer, a rejected one
    // ends cancelled, its waiting step failed, without an answer.
    void decideApproval(const QString &taskId, bool approve);
    void completeRecipeRunLater(const QString &taskId, const QString &recipeName);
    Json signedData(const FakeUser &user);
    FakeUser *userByEmail(const QString &email);
    FakeUser *userById(const QString &id);
    QString newId();

    TestHttpServer http_;
    QList<FakeFailure> failures_;
    QList<std::function<void()>> held_;
    std::optional<FakeTurn> nextTurn_;
    qsizetype cycledTurnIndex_ = 0;
    QMap<QString, QString> accessTokens_;  // token -> user id
    QMap<QString, QString> refreshTokens_; // token -> user id
    QMap<QString, QString> challenges_;    // two-factor, verify and continue tokens -> user id
    qint64 counter_ = 1000; // ids handed out start above those that tests seed
    QString firstUserId_;
    AccountRecords newAccount_;              // what an account of its own starts with
    QMap<QString, AccountRecords> accounts_; // the other users' records, by user id
};
