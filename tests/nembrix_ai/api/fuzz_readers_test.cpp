// Random and broken JSON through every reader: nothing throws, nothing crashes.
#include "nembrix_ai/api/assistant_settings.h"
#include "nembrix_ai/api/attachment.h"
#include "nembrix_ai/api/chat_event.h"
#include "nembrix_ai/api/connection.h"
#include "nembrix_ai/api/conversation.h"
#include "nembrix_ai/api/conversation_page.h"
#include "nembrix_ai/api/me.h"
#include "nembrix_ai/api/memory.h"
#include "nembrix_ai/api/model_catalog.h"
#include "nembrix_ai/api/project.h"
#include "nembrix_ai/api/recipe.h"
#include "nembrix_ai/api/task.h"
#include "nembrix_ai/api/tolerant_json.h"
#include "nembrix_ai/api/transcription.h"
#include "nembrix_ai/api/undone_turn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

// Every key some reader looks at, so that random objects hit real fields.
const char *const keys[] = {
    "id", "role", "content", "status", "task_id", "receipt", "can_retry_stronger", "created_at", "files",
    "sources", "steps", "tier", "amount_eur", "api_price_eur", "funded", "free", "tools_unavailable", "saved_pct",
    "free_retry", "n", "title", "url", "site", "name", "mime", "kind", "expires_at", "stop_reason", "approval",
    "message", "type", "tool", "server", "ms", "risk", "arguments", "attachment_ids", "text", "message_id", "code",
    "scope", "project_id", "last_message_at", "pinned", "archived", "items", "next_cursor", "model", "messages",
    "instructions", "conversation_count", "updated_at", "size", "truncated", "description", "params", "runs",
    "last_run_at", "required", "key", "maker", "vision", "tools", "input_eur_per_1m", "output_eur_per_1m",
    "picker_enabled", "features", "recipes", "user", "email", "tenant", "balance", "plan", "reserved_eur",
    "available_eur", "free_eur", "free_daily_left_eur", "plan_eur", "topup_eur", "period_end", "connect_url",
    "memory", "eu_only", "content_learning", "delta", "other"};

const char *const texts[] = {
    "", " ", "1", "0", "true", "True", "-1", "2.5", "1e999", "-1e-999", "0x", "0xZZ", "0x7fffffffffffffff",
    "99999999999999999999", "NaN", "Infinity", "user", "pending", "error", "write", "max_steps", "budget",
    "awaiting_approval", "active", "needs_reauth", "number", "boolean", "auto", "2024-02-29", "2023-02-29",
    "2024-03-05 14:30:00 +02:00", "+999999-99-99T99:99:99.999999999-99:99", "-000000-00-00", "2024-03-31 02:30",
    "http://[oops", "https://a.example/x", "javascript:alert(1)", "//", "\xe2\x80\xae", "\xf0\x9f\x98\x80",
    "a\nb", "model", "free"};

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    Json value(int depth) {
        switch (pick(depth > 3 ? 7 : 9)) {
        case 0: return Json();
        case 1: return Json(pick(2) == 1);
        case 2: return Json(integer());
        case 3: return Json(std::numeric_limits<std::uint64_t>::max() - pick(3));
        case 4: return Json(real());
        case 5: case 6: return Json(std::string(texts[pick(std::size(texts))]));
        case 7: {
            Json array = Json::array();
            for (int i = pick(5); i > 0; --i) array.push_back(value(depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            for (int i = pick(8); i > 0; --i) object[keys[pick(std::size(keys))]] = value(depth + 1);
            return object;
        }
        }
    }

    int pick(size_t n) { return int(std::uniform_int_distribution<size_t>(0, n - 1)(rng_)); }

private:
    std::int64_t integer() {
        const std::int64_t special[] = {0, 1, -1, 2, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(), 9007199254740993LL};
        return pick(2) ? special[pick(std::size(special))]
                       : std::uniform_int_distribution<std::int64_t>(-1000, 1000)(rng_);
    }

    double real() {
        const double special[] = {0.5, -2.5, 1.0, 1e300, -1e300, 9.3e18, -9.3e18, std::nan(""),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min()};
        return special[pick(std::size(special))];
    }

    std::mt19937 rng_;
};

// Reads the value with every reader and touches every derived property.
void readEverything(const Json &v) {
    const Message m = Message::fromJson(v);
    (void)m.copyWith({.content = QStringLiteral("x")});
    const Receipt r = Receipt::fromJson(v);
    (void)r.fromFreeAllowance();
    const Source s = Source::fromJson(v);
    (void)s.link();
    const GeneratedFile f = GeneratedFile::fromJson(v);
    (void)f.expired();
    const Task t = Task::fromJson(v);
    (void)mergeSources(t.sources, m.sources);
    (void)mergeFiles(t.files, m.files);
    (void)hasEnded(t.status);
    (void)TaskStep::fromJson(v);
    const Approval a = Approval::fromJson(v);
    (void)a.isExpired();
    (void)toolkit::json::dump(a.arguments);
    (void)UndoneTurn::fromJson(v);
    (void)Attachment::fromJson(v);
    (void)Transcription::fromJson(v);
    for (const char *type : {"task", "delta", "pending", "receipt", "error", "message", "done", "other"}) {
        (void)chatEventFrom(QString::fromLatin1(type), v);
    }
    const ConversationSummary cs = ConversationSummary::fromJson(v);
    (void)cs.copyWith({.pinned = true}).inProject(std::nullopt);
    (void)ConversationPage::fromJson(v);
    (void)Conversation::fromJson(v);
    const Project p = Project::fromJson(v);
    (void)p.copyWith({.files = QList<ProjectFile>{}});
    (void)ProjectFile::fromJson(v);
    (void)Recipe::fromJson(v);
    (void)RecipeParam::listFrom(v);
    (void)AiModel::fromJson(v);
    const ModelCatalog c = ModelCatalog::fromJson(v);
    (void)c.groups();
    (void)c.find(QStringLiteral("a"));
    (void)Me::fromJson(v);
    (void)Balance::fromJson(v);
    (void)Plan::fromJson(v);
    (void)Connection::fromJson(v);
    (void)Memory::fromJson(v);
    (void)AssistantSettings::fromJson(v);
    using namespace tolerant;
    (void)str(v);
    (void)strOrNull(v);
    (void)idOrNull(v);
    (void)int_(v);
    (void)double_(v);
    (void)doubleOrNull(v);
    (void)bool_(v);
    (void)date(v);
    (void)tolerant::sources(v);
    (void)tolerant::files(v);
}

const char *const sampleDocument = R"({"title":"T","project_id":12,"model":"auto","messages":[
 {"id":"m1","role":"user","content":"Hi","created_at":"2024-03-05T14:30:00Z"},
 {"id":9007199254740993,"role":"assistant","content":"Hello","status":"complete","task_id":"t",
  "receipt":{"steps":"3","tier":"smart","amount_eur":0.01,"funded":{"free":"0.5","plan":0}},
  "files":[{"id":"f","expires_at":"2024-03-05 14:30:00 +02:00"}],
  "sources":[{"n":1,"url":"https://a.example","title":"A"},{"n":"2","url":" b "}],
  "approval":{"id":"a","risk":"write","arguments":{"z":1,"a":[true,null]}},
  "steps":[{"n":1,"type":null,"status":"ok","ms":12.5}]}],
 "items":[{"key":"k","maker":"A"}],"params":{"p":{"type":"number","required":"1"}},
 "user":{"name":"Ada"},"features":{"recipes":null},"balance":{"free_eur":"x"},"plan":{"code":" "}})";

} // namespace

TEST(ReaderFuzz, RandomValuesOfEveryShape) {
    Generator gen(20240305);
    for (int i = 0; i < 4000; ++i) {
        const Json v = gen.value(0);
        ASSERT_NO_THROW(readEverything(v)) << toolkit::json::dump(v);
    }
}

TEST(ReaderFuzz, TruncatedAndCorruptedDocuments) {
    const std::string doc(sampleDocument);
    Generator gen(7);
    int parsed = 0;
    for (size_t len = 0; len <= doc.size(); ++len) {
        const auto v = toolkit::json::parse(std::string_view(doc).substr(0, len));
        if (!v) continue;
        ++parsed;
        ASSERT_NO_THROW(readEverything(*v)) << len;
    }
    const char replacements[] = {'"', '{', '}', '[', ']', ',', ':', '1', 'x', ' ', '-', '.', 'e', 'n'};
    for (int i = 0; i < 3000; ++i) {
        std::string mutated = doc;
        for (int k = gen.pick(4) + 1; k > 0; --k) {
            mutated[size_t(gen.pick(mutated.size()))] = replacements[gen.pick(std::size(replacements))];
        }
        const auto v = toolkit::json::parse(std::string_view(mutated));
        if (!v) continue;
        ++parsed;
        ASSERT_NO_THROW(readEverything(*v)) << mutated;
        // Each member on its own, as a nested reader would see it.
        if (v->is_object()) {
            for (const auto &[key, member] : v->items()) ASSERT_NO_THROW(readEverything(member)) << key;
        }
    }
    EXPECT_GT(parsed, 100); // the corruption left enough valid documents to mean something
}
