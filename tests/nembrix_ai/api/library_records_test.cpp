#include "nembrix_ai/api/approval.h"
#include "nembrix_ai/api/assistant_settings.h"
#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/connection.h"
#include "nembrix_ai/api/conversation.h"
#include "nembrix_ai/api/conversation_page.h"
#include "nembrix_ai/api/generated_file.h"
#include "nembrix_ai/api/me.h"
#include "nembrix_ai/api/memory.h"
#include "nembrix_ai/api/model_catalog.h"
#include "nembrix_ai/api/project.h"
#include "nembrix_ai/api/project_file.h"
#include "nembrix_ai/api/recipe.h"
#include "nembrix_ai/api/source.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/tolerant_json.h"

#include "json_fixture.h"

#include <functional>

namespace {

QStringList keysOf(const QList<AiModel> &models) {
    QStringList keys;
    for (const AiModel &m : models) keys.append(m.key);
    return keys;
}

} // namespace

TEST(ConversationRecords, SummaryReadsIdsFlagsAndDates) {
    const ConversationSummary s = ConversationSummary::fromJson(json(R"({"project_id": 12, "id": 9007199254740993,
        "title": "Plans", "last_message_at": "2024-03-05T14:30:00Z", "pinned": "1", "archived": "yes"})"));
    EXPECT_EQ(s.projectId, "12");
    EXPECT_EQ(s.id, "9007199254740993");
    EXPECT_EQ(s.title, "Plans");
    ASSERT_TRUE(s.lastMessageAt);
    EXPECT_EQ(s.lastMessageAt->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC).toMSecsSinceEpoch());
    EXPECT_TRUE(s.pinned);
    EXPECT_FALSE(s.archived);
    EXPECT_FALSE(ConversationSummary::fromJson(json(R"({"project_id": "  "})")).projectId);
    EXPECT_EQ(ConversationSummary::fromJson(json(R"({"project_id": " p "})")).projectId, "p");
}

TEST(ConversationRecords, SummaryCopiesKeepWhatTheyDoNotReplace) {
    const ConversationSummary s = ConversationSummary::fromJson(json(R"({"project_id": "p", "id": "c",
        "title": "T", "last_message_at": "2024-03-05", "pinned": true})"));
    const ConversationSummary renamed = s.copyWith({.title = QStringLiteral("New"), .archived = true});
    EXPECT_EQ(renamed.title, "New");
    EXPECT_TRUE(renamed.pinned);
    EXPECT_TRUE(renamed.archived);
    EXPECT_EQ(renamed.id, "c");
    EXPECT_EQ(renamed.projectId, "p");
    EXPECT_EQ(renamed.lastMessageAt, s.lastMessageAt);

    const ConversationSummary out = s.inProject(std::nullopt);
    EXPECT_FALSE(out.projectId);
    EXPECT_EQ(out.title, "T");
    EXPECT_TRUE(out.pinned);
    EXPECT_FALSE(out.archived);
    EXPECT_EQ(out.lastMessageAt, s.lastMessageAt);
    EXPECT_EQ(s.inProject(QStringLiteral("q")).projectId, "q");
}

TEST(ConversationRecords, PageKeepsOrderAndReadsTheCursor) {
    const ConversationPage page = ConversationPage::fromJson(json(R"({"items": [{"id": "b"}, 3, {"id": "a"}],
        "next_cursor": "abc"})"));
    ASSERT_EQ(page.items.size(), 3);
    EXPECT_EQ(page.items[0].id, "b");
    EXPECT_EQ(page.items[1].id, ""); // a non-object row reads as defaults
    EXPECT_EQ(page.items[2].id, "a");
    EXPECT_EQ(page.nextCursor, "abc");
    EXPECT_FALSE(ConversationPage::fromJson(json(R"({"next_cursor": ""})")).nextCursor);
    EXPECT_FALSE(ConversationPage::fromJson(json(R"({"next_cursor": null})")).nextCursor);
    EXPECT_EQ(ConversationPage::fromJson(json(R"({"next_cursor": 40})")).nextCursor, "40");
    EXPECT_EQ(ConversationPage::fromJson(json(R"({"next_cursor": " "})")).nextCursor, " ");
}

TEST(ConversationRecords, ConversationModelAndProject) {
    struct Case { const char *json; const char *model; std::optional<QString> project; };
    for (const Case &c : {Case{R"({"model": "  "})", "auto", {}}, Case{"{}", "auto", {}},
                          Case{R"({"model": " gpt-x ", "project_id": 12})", "gpt-x", "12"},
                          Case{R"({"project_id": "  "})", "auto", {}}}) {
        const Conversation conv = Conversation::fromJson(json(c.json));
        EXPECT_EQ(conv.model, QString::fromUtf8(c.model)) << c.json;
        EXPECT_EQ(conv.projectId, c.project) << c.json;
    }
    const Conversation conv = Conversation::fromJson(json(R"({"title": "T", "messages": [{"id": "1"}, null, {"id": "2"}]})"));
    EXPECT_EQ(conv.title, "T");
    ASSERT_EQ(conv.messages.size(), 3);
    EXPECT_EQ(conv.messages[2].id, "2");
}

TEST(ProjectRecords, ProjectWithFilesAndCopy) {
    const Project p = Project::fromJson(json(R"({"id": "p", "name": "N", "instructions": "",
        "conversation_count": "4", "updated_at": "2024-03-05 10:00:00", "file_count": 2,
        "files": [{"id": "f", "name": "a.txt", "size": 9007199254740993, "truncated": 1}, "x"]})"));
    EXPECT_EQ(p.instructions, QString());
    ASSERT_TRUE(p.instructions);
    EXPECT_EQ(p.conversationCount, 4);
    ASSERT_TRUE(p.updatedAt);
    EXPECT_EQ(p.updatedAt->time(), QTime(10, 0));
    ASSERT_EQ(p.files.size(), 2);
    EXPECT_EQ(p.files[0].size, 9007199254740993LL);
    EXPECT_TRUE(p.files[0].truncated);
    EXPECT_EQ(p.files[1].id, "");
    EXPECT_FALSE(Project::fromJson(json("{}")).instructions);

    const Project copy = p.copyWith({.files = QList<ProjectFile>{}});
    EXPECT_TRUE(copy.files.isEmpty());
    EXPECT_EQ(copy.name, "N");
    EXPECT_EQ(copy.conversationCount, 4);
    EXPECT_EQ(p.files.size(), 2);
}

TEST(RecipeRecords, ParamsKeepTheObjectsOrder) {
    const Recipe r = Recipe::fromJson(json(R"({"id": "r", "name": "Weekly", "runs": "3",
        "last_run_at": "2024-03-05T10:00:00Z",
        "params": {"zeta": {"type": "number", "description": "Z", "required": true},
                   "alpha": "a bare text",
                   "mid": {"type": "Number", "description": null, "required": "true"},
                   "flag": {"type": "boolean"}}})"));
    EXPECT_EQ(r.runs, 3);
    EXPECT_TRUE(r.lastRunAt);
    ASSERT_EQ(r.params.size(), 4);
    EXPECT_EQ(r.params[0].name, "zeta");
    EXPECT_EQ(r.params[0].type, RecipeParamType::number);
    EXPECT_EQ(r.params[0].description, "Z");
    EXPECT_TRUE(r.params[0].required);
    EXPECT_EQ(r.params[1].name, "alpha");
    EXPECT_EQ(r.params[1].type, RecipeParamType::string);
    EXPECT_EQ(r.params[1].description, "");
    EXPECT_FALSE(r.params[1].required);
    EXPECT_EQ(r.params[2].name, "mid");
    EXPECT_EQ(r.params[2].type, RecipeParamType::string);
    EXPECT_TRUE(r.params[2].required);
    EXPECT_EQ(r.params[3].type, RecipeParamType::boolean);
    EXPECT_TRUE(Recipe::fromJson(json(R"({"params": [{"name": "a"}]})")).params.isEmpty());
    for (RecipeParamType t : {RecipeParamType::string, RecipeParamType::number, RecipeParamType::boolean}) {
        EXPECT_EQ(parseRecipeParamType(toWire(t)), t);
    }
}

TEST(ModelCatalogRecord, DropsEmptyKeysAndHidesEverythingWhilePickerIsOff) {
    const char *items = R"([{"key": "a1", "maker": "A"}, {"key": "", "maker": "A"}, {"key": " ", "maker": "A"},
        {"key": "b1", "maker": "B"}, {"maker": "B"}, {"key": "a2", "maker": "A"}])";
    const ModelCatalog on = ModelCatalog::fromJson(json(std::string(R"({"picker_enabled": true, "items": )") + items + "}"));
    EXPECT_EQ(keysOf(on.items), (QStringList{"a1", " ", "b1", "a2"}));
    ASSERT_TRUE(on.find("b1"));
    EXPECT_EQ(on.find("b1")->maker, "B");
    EXPECT_FALSE(on.find("B1"));
    const QList<ModelGroup> groups = on.groups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].maker, "A");
    EXPECT_EQ(keysOf(groups[0].models), (QStringList{"a1", " ", "a2"}));
    EXPECT_EQ(groups[1].maker, "B");
    EXPECT_EQ(keysOf(groups[1].models), (QStringList{"b1"}));

    const ModelCatalog off = ModelCatalog::fromJson(json(std::string(R"({"picker_enabled": false, "items": )") + items + "}"));
    EXPECT_EQ(off.items.size(), 4);
    EXPECT_FALSE(off.find("a1"));
    EXPECT_TRUE(off.groups().isEmpty());
}

TEST(ModelCatalogRecord, ModelFields) {
    const AiModel m = AiModel::fromJson(json(R"({"key": "k", "maker": "M", "model": "Model", "vision": 1,
        "tools": "true", "input_eur_per_1m": "2.5", "output_eur_per_1m": "x", "region": "eu"})"));
    EXPECT_EQ(m.model, "Model");
    EXPECT_TRUE(m.vision);
    EXPECT_TRUE(m.tools);
    EXPECT_DOUBLE_EQ(m.inputEurPer1m, 2.5);
    EXPECT_DOUBLE_EQ(m.outputEurPer1m, 0.0);
}

TEST(AccountRecords, MeReadsNestedObjectsAndFeatures) {
    const Me me = Me::fromJson(json(R"({"user": {"id": "u", "name": "Ada", "email": "ada@example.com"},
        "tenant": {"name": "Lab"}, "features": {"recipes": "1", "triggers": true},
        "balance": {"available_eur": "12.5"}, "plan": {"code": " pro ", "status": "active"}})"));
    EXPECT_EQ(me.userName, "Ada");
    EXPECT_EQ(me.userEmail, "ada@example.com");
    EXPECT_EQ(me.tenantName, "Lab");
    EXPECT_TRUE(me.recipesKnown);
    EXPECT_TRUE(me.recipes);
    EXPECT_DOUBLE_EQ(me.balance.availableEur, 12.5);
    ASSERT_TRUE(me.plan);
    EXPECT_EQ(me.plan->code, "pro");

    const Me bare = Me::fromJson(json(R"({"plan": "pro", "user": "Ada"})"));
    EXPECT_FALSE(bare.recipesKnown);
    EXPECT_FALSE(bare.recipes);
    EXPECT_FALSE(bare.plan);
    EXPECT_EQ(bare.userName, "");
    EXPECT_EQ(bare.balance.reservedEur, 0.0);
    EXPECT_EQ(bare.balance.availableEur, 0.0);
    EXPECT_FALSE(bare.balance.freeEur || bare.balance.freeDailyLeftEur || bare.balance.planEur || bare.balance.topupEur);

    const Me nullRecipes = Me::fromJson(json(R"({"features": {"recipes": null}})"));
    EXPECT_TRUE(nullRecipes.recipesKnown);
    EXPECT_FALSE(nullRecipes.recipes);
}

TEST(AccountRecords, BalanceAmounts) {
    const Balance b = Balance::fromJson(json(R"({"reserved_eur": 0.25, "available_eur": "12,5",
        "free_eur": "none", "free_daily_left_eur": "0.1", "plan_eur": 3, "topup_eur": null, "balance_eur": 9})"));
    EXPECT_DOUBLE_EQ(b.reserved(), 0.25);
    EXPECT_DOUBLE_EQ(b.available(), 0.0);
    EXPECT_FALSE(b.free());
    EXPECT_EQ(b.freeDailyLeft(), 0.1);
    EXPECT_EQ(b.plan(), 3.0);
    EXPECT_FALSE(b.topup());
}

TEST(AccountRecords, PlanCodeAndStatus) {
    struct Case { const char *json; const char *code; std::optional<QString> status; };
    for (const Case &c : {Case{R"({"code": "  ", "status": ""})", "free", {}},
                          Case{R"({"code": null, "status": " "})", "free", " "},
                          Case{R"({"code": "plus", "status": "past_due"})", "plus", "past_due"},
                          Case{"{}", "free", {}}}) {
        const Plan p = Plan::fromJson(json(c.json));
        EXPECT_EQ(p.code, QString::fromUtf8(c.code)) << c.json;
        EXPECT_EQ(p.status, c.status) << c.json;
    }
    EXPECT_TRUE(Plan::fromJson(json(R"({"period_end": "2024-04-01T00:00:00Z"})")).periodEnd);
}

TEST(AccountRecords, ConnectionsMemoriesAndSettings) {
    struct Case { const char *status; ConnectionStatus expected; };
    for (const Case &c : {Case{R"("active")", ConnectionStatus::active}, Case{R"("needs_reauth")", ConnectionStatus::needsReauth},
                          Case{R"("revoked")", ConnectionStatus::revoked}, Case{R"("ACTIVE")", ConnectionStatus::notConnected},
                          Case{"1", ConnectionStatus::notConnected}, Case{"null", ConnectionStatus::notConnected}}) {
        EXPECT_EQ(Connection::fromJson(json(std::string(R"({"status":)") + c.status + "}")).status, c.expected) << c.status;
    }
    const Connection conn = Connection::fromJson(json(R"({"server": "loomcad", "name": "CAD", "connect_url": ""})"));
    EXPECT_EQ(conn.server, "loomcad");
    EXPECT_FALSE(conn.connectUrl);
    EXPECT_EQ(Connection::fromJson(json(R"({"connect_url": "https://x.example/c"})")).connectUrl, "https://x.example/c");

    const Memory mem = Memory::fromJson(json(R"({"id": 5, "text": "Likes tea", "source_conversation_id": " "})"));
    EXPECT_EQ(mem.id, "5");
    EXPECT_EQ(mem.text, "Likes tea");

    const AssistantSettings s = AssistantSettings::fromJson(json(R"({"memory": true, "eu_only": "true", "content_learning": 2})"));
    EXPECT_TRUE(s.memory);
    EXPECT_TRUE(s.euOnly);
    EXPECT_FALSE(s.contentLearning);
}


// Names, titles and messages of any length are read as what a screen shows of them: their start
// and an ellipsis. What goes back to the service (ids, keys, a parameter's name) stays whole.
TEST(DisplayTexts, AreCutWhenReadAndIdsAndKeysStayWhole) {
    std::string huge = "Start ";
    while (huge.size() < 1024 * 1024) huge += "words \xF0\x9F\x98\x80 more ";
    const QString whole = QString::fromStdString(huge);
    const Json h(huge);
    const auto expectCut = [&](const QString &shown, qsizetype max) {
        EXPECT_LE(shown.size(), max + 1);
        EXPECT_GE(shown.size(), max - 1);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << "the text's own start, no half character";
    };
    const qsizetype label = tolerant::maxLabelLength, note = tolerant::maxNoteLength;
    const struct Case {
        const char *name;
        std::function<QString()> shown;
        qsizetype max;
    } cut[] = {
        {"conversation title", [&] { return ConversationSummary::fromJson(Json{{"id", "1"}, {"title", h}}).title; }, label},
        {"open conversation title", [&] { return Conversation::fromJson(Json{{"title", h}}).title; }, label},
        {"project name", [&] { return Project::fromJson(Json{{"id", "1"}, {"name", h}}).name; }, label},
        {"project file name", [&] { return ProjectFile::fromJson(Json{{"id", "1"}, {"name", h}}).name; }, label},
        {"generated file name", [&] { return GeneratedFile::fromJson(Json{{"id", "1"}, {"name", h}}).name; }, label},
        {"memory", [&] { return Memory::fromJson(Json{{"id", "1"}, {"text", h}}).text; }, note},
        {"recipe name", [&] { return Recipe::fromJson(Json{{"id", "1"}, {"name", h}}).name; }, label},
        {"recipe description", [&] { return Recipe::fromJson(Json{{"description", h}}).description; }, note},
        {"recipe parameter", [&] {
             return Recipe::fromJson(Json{{"params", Json{{"p", Json{{"description", h}}}}}}).params.value(0).description;
         }, note},
        {"step tool", [&] { return TaskStep::fromJson(Json{{"tool", h}}).tool.value_or(QString()); }, label},
        {"step server", [&] { return TaskStep::fromJson(Json{{"server", h}}).server.value_or(QString()); }, label},
        {"approval tool", [&] { return Approval::fromJson(Json{{"tool", h}}).tool; }, label},
        {"approval server", [&] { return Approval::fromJson(Json{{"server", h}}).server; }, label},
        {"model name", [&] { return AiModel::fromJson(Json{{"key", "k"}, {"model", h}}).model; }, label},
        {"model maker", [&] { return AiModel::fromJson(Json{{"key", "k"}, {"maker", h}}).maker; }, label},
        {"connection name", [&] { return Connection::fromJson(Json{{"server", "s"}, {"name", h}}).name; }, label},
        {"user name", [&] { return Me::fromJson(Json{{"user", Json{{"name", h}}}}).userName; }, label},
        {"source title", [&] { return Source::fromJson(Json{{"n", 1}, {"title", h}}).title; }, label},
        {"source without a site", [&] { return Source::fromJson(Json{{"n", 1}, {"url", h}}).site; }, label},
        {"error event", [&] {
             const std::optional<ChatEvent> e = chatEventFrom(QStringLiteral("error"), Json{{"message", h}});
             return e ? std::get<ChatErrorEvent>(*e).message : QString();
         }, note},
    };
    for (const Case &c : cut) {
        SCOPED_TRACE(c.name);
        expectCut(c.shown(), c.max);
    }

    EXPECT_EQ(ConversationSummary::fromJson(Json{{"id", h}}).id, whole);
    EXPECT_EQ(AiModel::fromJson(Json{{"key", h}}).key, whole);
    EXPECT_EQ(Recipe::fromJson(Json{{"params", Json{{huge, Json::object()}}}}).params.value(0).name, whole);
    EXPECT_EQ(Source::fromJson(Json{{"n", 1}, {"url", h}}).url, whole.trimmed()) << "opened whole";
    // Short texts are read as they are.
    EXPECT_EQ(Project::fromJson(Json{{"name", "Plans"}}).name, QStringLiteral("Plans"));
}
