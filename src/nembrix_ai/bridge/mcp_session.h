#pragma once
// A session with a local tool server speaking JSON-RPC 2.0 (Model Context Protocol).

#include "toolkit/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <string>

struct McpTool {
    QString name;
    QString description;
    Json inputSchema = Json::object();

    static McpTool fromJson(const Json &value);
};

struct McpCallResult {
    QString text;
    bool isError = false;

    static McpCallResult fromJson(const Json &value);
};

class McpException : public std::exception {
public:
    explicit McpException(QString message, std::optional<int> code = std::nullopt, bool timedOut = false);

    QString message;
    std::optional<int> code;
    bool timedOut = false;

    QString toString() const { return QStringLiteral("McpException(") + message + QStringLiteral(")"); }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

class McpSession {
public:
    virtual ~McpSession() = default;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<QList<McpTool>> listTools() = 0;
    virtual QCoro::Task<McpCallResult> callTool(QString name, Json arguments) = 0;
    virtual QCoro::Task<> stop() = 0;
};
