// A tool server for tests: speaks JSON-RPC lines on stdin/stdout.
// Usage: fake_mcp_server [init-error] [ignore-eof] [silent] [noisy] [repeat-cursor] [endless-cursor]
//                        [session-child]
//   silent         never answers anything, initialize included
//   repeat-cursor  every tools/list page points to the same next page
//   endless-cursor every tools/list page points to a new next page
//   session-child  starts a child in its own session and one in its own group
//                  (reported as "session-child <pid>" and "group-child <pid>" on stderr)
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

using nlohmann::json;

namespace {

void emit(const json &message) {
    std::cout << message.dump() << "\n" << std::flush;
}

json textContent(const std::string &text) {
    return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}};
}

#ifndef _WIN32
// A child that outlives a kill of our process group unless its tree is tracked.
void spawnSleeper(bool ownSession, const char *label) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ownSession) setsid();
        else setpgid(0, 0);
        for (int fd = 0; fd < 3; ++fd) close(fd);
        execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid > 0) std::cerr << label << " " << pid << std::endl;
}
#endif

} // namespace

int main(int argc, char **argv) {
    std::set<std::string> modes;
    for (int i = 1; i < argc; ++i) modes.insert(argv[i]);
    if (modes.count("noisy"))
        for (int i = 0; i < 50; ++i) std::cerr << "log line " << i << "\n" << std::flush;
#ifndef _WIN32
    if (modes.count("session-child")) {
        spawnSleeper(true, "session-child");
        spawnSleeper(false, "group-child");
    }
#endif

    std::string line;
    while (std::getline(std::cin, line)) {
        json message = json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) continue;
        if (modes.count("silent")) continue;
        const std::string method = message.value("method", "");
        if (!message.contains("id")) {
            if (method == "notifications/cancelled") std::cerr << "cancelled " << message["params"].dump() << "\n";
            continue;
        }
        const json id = message["id"];
        if (method.empty()) { // the client's answer to one of our requests
            std::cerr << "reply " << message.dump() << std::endl;
            continue;
        }
        if (method == "initialize") {
            std::cerr << "initialize" << std::endl;
            if (modes.count("init-error")) {
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", "boom"}}}});
            } else {
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"protocolVersion", "2025-06-18"}}}});
            }
        } else if (method == "tools/list") {
            const json params = message.value("params", json::object());
            if (modes.count("repeat-cursor") || modes.count("endless-cursor")) {
                static int page = 0;
                const std::string next = modes.count("repeat-cursor") ? "again" : "page-" + std::to_string(++page);
                emit({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result", {{"tools", json::array({json{{"name", "echo"}}})}, {"nextCursor", next}}}});
            } else if (!params.contains("cursor")) {
                emit({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result",
                       {{"tools", json::array({json{{"name", "echo"}, {"description", "Echoes"}},
                                                json{{"description", "nameless"}}, json{{"name", 7}},
                                                json{{"name", "mixed"}, {"inputSchema", "bad"}}})},
                        {"nextCursor", "page-2"}}}});
            } else {
                emit({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result", {{"tools", json::array({json{{"name", "last"}}})}, {"nextCursor", ""}}}});
            }
        } else if (method == "tools/call") {
            const json params = message.value("params", json::object());
            const std::string name = params.value("name", "");
            const json args = params.value("arguments", json::object());
            if (name == "echo") {
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", textContent(args.value("text", ""))}});
            } else if (name == "mixed") {
                emit({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result",
                       {{"content", json::array({json{{"type", "text"}, {"text", "hi"}},
                                                 json{{"type", "image"}, {"data", "AAAA"}}})},
                        {"isError", true}}}});
            } else if (name == "slow") {
                std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 1000)));
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", textContent("late")}});
            } else if (name == "exit") {
                std::exit(3);
            } else if (name == "garbage") {
                std::cout << "not json\r\n{\"jsonrpc\":\"2.0\",\"id\":99999,\"result\":{}}\r[1,2]\n\n" << std::flush;
                emit({{"jsonrpc", "2.0"}, {"id", std::to_string(id.get<long long>())}, {"result", textContent("ok")}});
            } else if (name == "huge") {
                std::cout << std::string(static_cast<size_t>(args.value("bytes", 1000)), 'x') << "\n";
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", textContent("after huge")}});
            } else if (name == "hostile") {
                // An answer nested 100,000 levels, then one with a lone surrogate and a huge number.
                const std::string idText = id.dump();
                std::cout << R"({"jsonrpc":"2.0","id":)" << idText << R"(,"result":{"content":)"
                          << std::string(100000, '[') << std::string(100000, ']') << "}}\n";
                std::cout << R"({"jsonrpc":"2.0","id":)" << idText
                          << R"(,"result":{"content":[{"type":"text","text":"a\ud83db"}],"cost":1e400}})" << "\n"
                          << std::flush;
            } else if (name == "huge-answer") {
                // A well-formed answer too long to be taken, then the real one.
                const std::string text(static_cast<size_t>(args.value("bytes", 1000)), 'x');
                std::cout << R"({"jsonrpc":"2.0","id":)" << id.dump() << R"(,"result":{"content":[{"type":"text","text":")"
                          << text << "\"}]}}\n";
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", textContent("after huge")}});
            } else if (name == "error-as") {
                // Answers with whatever "error" value it was given, next to a result.
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"error", args.value("error", json())},
                      {"result", textContent("not an error")}});
            } else if (name == "env") {
                const char *value = std::getenv(args.value("name", "").c_str());
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", textContent(value ? value : "<unset>")}});
            } else if (name == "ping") {
                emit({{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "ping"}});
                emit({{"jsonrpc", "2.0"}, {"id", "srv-2"}, {"method", "sampling/createMessage"}});
                emit({{"jsonrpc", "2.0"}, {"method", "notifications/message"}});
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"result", textContent("pinged")}});
            } else {
                emit({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", "Unknown tool"}}}});
            }
        }
    }
    if (modes.count("ignore-eof")) std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}
