// Renders approval cards to build/screenshots/ for people to look at.
#include "nembrix_ai/features/chat/approval/approval_card.h"
#include "nembrix_ai/features/chat/approval/local_files_approval_details.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "toolkit/scope.h"
#include "toolkit/theme.h"
#include "workspace_bridge.h"

#include <QVBoxLayout>

#include <memory>

namespace {

// Without expiresAt the key is left out altogether, and the card then shows no expiry line.
Approval approval(const char *id, const char *server, const char *tool, const char *risk, Json arguments,
                  const char *expiresAt = nullptr) {
    Json json{{"id", id}, {"server", server}, {"tool", tool}, {"risk", risk}, {"arguments", std::move(arguments)}};
    if (expiresAt) json["expires_at"] = expiresAt;
    return Approval::fromJson(json);
}

TEST(ApprovalScreenshot, Cards) {
    WorkspaceBridge bridge;
    bridge.addWorkspace("C:\\Work");
    bridge.fs->addFile("C:\\Work\\notes\\plan.md",
                       "# Plan\n\nShip the preview.\nTest it.\nLook at the pictures.\nLand it.\n");
    // Holds the widget of the current picture. The loop's callbacks capture it by reference, so
    // each sees the host that makeHost created last.
    std::unique_ptr<QWidget> host;
    screenshots::Loop loop;
    // The narrow size is taller because the same cards wrap onto more lines there.
    loop.sizes = {QSize(760, 1600), QSize(400, 2300)};
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        // Theme and language are set before setUp builds the cards, so that these are created with
        // the right colours and texts.
        toolkit::Theme::apply(theme);
        AppStrings::setCurrent(AppStrings(language));
        host = std::make_unique<QWidget>();
        host->setLayoutDirection(toolkit::layoutDirectionFor(language));
        host->setAutoFillBackground(true);
        QPalette p = host->palette();
        p.setColor(QPalette::Window, theme.pageBackground);
        host->setPalette(p);
        host->resize(size);
        // Must come before the cards are added, since they look for the service through their
        // parent.
        toolkit::Scope<DeviceService>::provide(host.get(), bridge.service.get());
    };
    loop.setUp = [&] {
        auto *column = new QVBoxLayout(host.get());
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(16);
        // The host owns each card. The returned pointer is kept only for cards whose preview is
        // waited for.
        const auto add = [&](Approval a, bool deciding = false) {
            auto *card = new ApprovalCard(std::move(a), {}, {}, deciding, host.get());
            column->addWidget(card);
            return card;
        };
        // Its expiry lies ahead and gives the normal expiry line, while the 2020 date of a5 gives
        // the expired state.
        add(approval("a1", "ledger", "export_rows", "write",
                     Json::parse(R"({"query":"open invoices","limit":50,"columns":["id","amount"]})"),
                     "2030-05-01T14:30:00Z"));
        auto *edit = add(approval("a2", "local-files", "edit_file", "write",
                                  Json{{"path", "notes/plan.md"},
                                       {"old_text", "Test it.\n"},
                                       {"new_text", "Test it well.\nWrite the report.\n"}}));
        auto *created = add(approval("a3", "local-files", "write_file", "write",
                                     Json{{"path", "C:\\Work\\notes\\todo\u202Etxt.md"},
                                          {"content", "- preview\n- pictures\n"}}));
        // Drawn as being decided, so the picture shows its buttons turned off. Being a command, it
        // has no preview to wait for.
        add(approval("a4", "local-files", "run_command", "destructive",
                     Json{{"command", "del /s /q build\\*"}, {"cwd", "C:\\Work"}}),
            true);
        // The arguments are a JSON string that itself holds an object, unlike the real objects of
        // the other cards.
        add(approval("a5", "studio", "delete_scene", "destructive", Json("{\"scene\": \"Lobby\"}"),
                     "2020-01-01T00:00:00Z"));
        column->addStretch(1);
        host->show();
        // Without this wait the picture could be taken before the diffs are there. A failed
        // assertion leaves only this callback, not the whole test.
        ASSERT_TRUE(testutil::waitUntil([&] {
            return edit->localDetails()->preview() && created->localDetails()->preview();
        }));
    };
    loop.target = [&] { return host.get(); };
    // The widgets go first, so none of them is left when the current strings are cleared.
    loop.resetHost = [&] {
        host.reset();
        AppStrings::clearCurrent();
    };
    screenshots::shootEach(QStringLiteral("approval_cards"), loop);
}

} // namespace
