// Renders the model picker sheet (with its note) over a page with the picker button to
// build/screenshots/ for people to look at.
#include "nembrix_ai/features/models/model_picker_button.h"
#include "nembrix_ai/features/models/model_picker_sheet.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "support/fake_service/fake_service_hub.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_auth/ui/screenshot_loop.h"
#include "support/screenshot_page.h"
#include "support/theme_switch.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/modal.h"
#include "toolkit/theme.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace {

Json sampleJson() {
    const auto model = [](const char *key, const char *maker, const char *name, bool vision, bool tools,
                          double in, double out) {
        return Json{{"key", key},     {"maker", maker}, {"model", name},       {"vision", vision},
                    {"tools", tools}, {"input_eur_per_1m", in}, {"output_eur_per_1m", out}};
    };
    return Json{
        {"picker_enabled", true},
        {"items", Json::array({model("swift", "Nembrix", "Swift", true, true, 0.25, 1.1),
                               model("deep", "Nembrix", "Deep", true, true, 2.6, 11),
                               model("lite", "Aurora", "Aurora Lite", false, false, 0.004, 0.008),
                               model("aurora-large", "Aurora", "", true, true, 1.8, 5.4),
                               model("coder", "Nembrix", "Swift Coder", false, true, 0.9, 3.2)})}};
}

TEST(ModelPickerScreenshot, SheetWithNote) {
    FakeServiceHub fake;
    fake.signIn();
    ModelsController models(fake.api());
    fake.service.models = sampleJson();
    ASSERT_TRUE(testutil::waitUntil([&] { return models.ensureLoaded().isFinished(); }));
    std::unique_ptr<QWidget> host;
    screenshots::Loop loop;
    loop.makeHost = [&](const toolkit::ThemeData &theme, const QString &language, QSize size) {
        host = screenshots::pageHost(theme, language, size);
    };
    loop.setUp = [&] {
        auto *column = new QVBoxLayout(host.get());
        column->setContentsMargins(24, 24, 24, 24);
        column->addStretch(1);
        auto *composer = new toolkit::Card(host.get());
        auto *line = new QVBoxLayout(composer);
        auto *hint = new QLabel(AppStrings::current().messageHint(), composer);
        line->addWidget(hint);
        line->addWidget(new ModelPickerButton(&models, QStringLiteral("deep"), {}, composer), 0, Qt::AlignLeading);
        column->addWidget(composer);
        host->show();
        toolkit::fireAndForget([](QWidget *context, ModelCatalog catalog) -> QCoro::Task<> {
            QString selected = QStringLiteral("deep");
            QString note = AppStrings::current().t(QStringLiteral("receiptToolsUnavailable"));
            co_await showModelPicker(context, catalog, selected, note);
        }(host.get(), models.catalog()));
        ASSERT_TRUE(testutil::waitUntil([&] { return toolkit::ModalOverlay::topOf(host.get()) != nullptr; }));
    };
    loop.target = [&] { return host.get(); };
    loop.resetHost = [&] {
        host.reset();
        AppStrings::clearCurrent();
    };
    screenshots::shootEach(QStringLiteral("model_picker"), loop);

    // Shown while the theme switches, the sheet and its note look as they do opened in that theme.
    const testutil::ThemeSwitchPictures pictures =
        testutil::switchWhileShown(QStringLiteral("model_picker"), loop, QSize(1000, 800));
    EXPECT_EQ(pictures.toDark.pixels, 0) << pictures.toDark;
    EXPECT_EQ(pictures.backToLight.pixels, 0) << pictures.backToLight;
}

} // namespace
