// The model label, the picker list (order, headings, subtitles, the check mark), the sheet
// with its note and result, and the button that opens it.
#include "nembrix_ai/features/models/model_label.h"
#include "nembrix_ai/features/models/model_picker_button.h"
#include "nembrix_ai/features/models/model_picker_list.h"
#include "nembrix_ai/features/models/model_picker_sheet.h"
#include "nembrix_ai/features/models/models_controller.h"

#include "support/async_test_util.h"
#include "support/fake_service/fake_service_hub.h"
#include "support/qt_printers.h"
#include "toolkit/async.h"
#include "toolkit/icons.h"
#include "toolkit/modal.h"
#include "toolkit/theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Json model(const char *key, const char *maker, const char *name, Json extra = Json::object()) {
    Json m{{"key", key}, {"maker", maker}, {"model", name}, {"tools", true}};
    for (const auto &[k, v] : extra.items()) m[k] = v;
    return m;
}

ModelCatalog catalogOf(Json items, bool pickerEnabled = true) {
    return ModelCatalog::fromJson(Json{{"picker_enabled", pickerEnabled}, {"items", items}});
}

// The list's rows and headings from top to bottom: "model-<key>" for rows (with "*" when
// checked), "# <heading>" for headings.
QStringList entries(const ModelPickerList &list) {
    QStringList out;
    QLayout *column = list.widget()->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget *w = column->itemAt(i)->widget();
        if (!w) continue;
        if (auto *heading = qobject_cast<QLabel *>(w)) {
            out << "# " + heading->text();
        } else {
            const bool checked = w->findChild<toolkit::IconView *>("model-check") != nullptr;
            out << w->objectName() + (checked ? "*" : "");
        }
    }
    return out;
}

QString subtitle(const ModelPickerList &list, const QString &key) {
    auto *row = list.findChild<QWidget *>(key);
    return row ? row->findChild<QLabel *>("subtitle")->text() : QStringLiteral("<no row>");
}

TEST(ModelLabel, NamesTheModelOrFallsBackToAuto) {
    const ModelCatalog catalog = catalogOf(Json::array({model("fast", "Nembrix", "Swift"), model("bare", "N", "")}));
    const ModelCatalog off = catalogOf(Json::array({model("fast", "Nembrix", "Swift")}), false);
    const struct {
        const ModelCatalog *catalog;
        const char *key;
        const char *label;
    } cases[] = {
        {&catalog, "fast", "Swift"},  {&catalog, "bare", "bare"}, {&catalog, "auto", "Auto"},
        {&catalog, "gone", "Auto"},   {&catalog, "", "Auto"},     {&off, "fast", "Auto"},
    };
    for (const auto &c : cases) EXPECT_EQ(modelLabel(nullptr, *c.catalog, c.key), c.label) << c.key;
}

TEST(ModelPickerList, GroupsByMakerInOrderOfFirstAppearance) {
    const ModelCatalog catalog = catalogOf(Json::array({model("a1", "Alpha", "A one"), model("b1", "Beta", "B one"),
                                                        model("a2", "Alpha", "A two"), model("n1", "", "Nameless maker"),
                                                        model("x", "<i>Gamma</i>", "")}));
    const struct {
        const char *selected;
        QStringList entries;
    } cases[] = {
        {"b1", {"model-auto", "# ALPHA", "model-a1", "model-a2", "# BETA", "model-b1*", "model-n1", "# <I>GAMMA</I>", "model-x"}},
        {"gone", {"model-auto*", "# ALPHA", "model-a1", "model-a2", "# BETA", "model-b1", "model-n1", "# <I>GAMMA</I>", "model-x"}},
        {"auto", {"model-auto*", "# ALPHA", "model-a1", "model-a2", "# BETA", "model-b1", "model-n1", "# <I>GAMMA</I>", "model-x"}},
    };
    for (const auto &c : cases) {
        ModelPickerList list(catalog, c.selected, {});
        EXPECT_EQ(entries(list), c.entries) << c.selected;
        for (QLabel *label : list.findChildren<QLabel *>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(list.findChild<QWidget *>("model-x")->findChild<QLabel *>("title")->text(), "x")
            << "a model without a name goes by its key";
    }

    ModelPickerList off(catalogOf(Json::array({model("a1", "Alpha", "A one")}), false), "a1", {});
    EXPECT_EQ(entries(off), QStringList{"model-auto*"}) << "with the picker off only the service's choice";
    ModelPickerList empty(ModelCatalog(), "auto", {});
    EXPECT_EQ(entries(empty), QStringList{"model-auto*"});
    EXPECT_EQ(empty.findChild<QWidget *>("model-auto")->findChild<QLabel *>("subtitle")->text(),
              "We pick the best value");
}

TEST(ModelPickerList, SubtitleHasPriceThenAbilities) {
    const ModelCatalog catalog = catalogOf(Json::array({
        model("seeing", "M", "S", {{"vision", true}, {"tools", false}, {"input_eur_per_1m", 1}, {"output_eur_per_1m", "2.5"}}),
        model("plain", "M", "P", {{"vision", false}, {"input_eur_per_1m", 0.004}, {"output_eur_per_1m", 0.01}}),
        model("unpriced", "M", "U", {{"vision", "maybe"}, {"tools", "often"}}),
    }));
    ModelPickerList list(catalog, "auto", {});
    EXPECT_EQ(subtitle(list, "model-seeing"), "€1.00 in · €2.50 out per 1M tokens · vision · no connected products");
    EXPECT_EQ(subtitle(list, "model-plain"), "€0.0040 in · €0.01 out per 1M tokens");
    EXPECT_EQ(subtitle(list, "model-unpriced"), "€0.00 in · €0.00 out per 1M tokens · no connected products")
        << "unknown ability values read as absent";
}

TEST(ModelPickerList, EveryRowChoosesItsKeyTheCurrentOneToo) {
    const ModelCatalog catalog = catalogOf(Json::array({model("fast", "N", "Swift"), model("strong", "N", "Deep")}));
    QStringList chosen;
    ModelPickerList list(catalog, "fast", [&](const QString &key) { chosen << key; });
    for (const char *key : {"model-strong", "model-fast", "model-auto"})
        QTest::mouseClick(list.findChild<QAbstractButton *>(key), Qt::LeftButton);
    auto *auto_ = list.findChild<QAbstractButton *>("model-auto");
    auto_->setFocus();
    QTest::keyClick(auto_, Qt::Key_Return);
    EXPECT_EQ(chosen, (QStringList{"strong", "fast", "auto", "auto"}));
}

class ModelPickerSheetTest : public ::testing::Test {
protected:
    QWidget window;
    void SetUp() override {
        window.resize(1000, 800);
        window.show();
    }
    toolkit::ModalOverlay *sheet() { return toolkit::ModalOverlay::topOf(&window); }
    bool opened() {
        return testutil::waitUntil([&] { return sheet() != nullptr; });
    }
};

TEST_F(ModelPickerSheetTest, YieldsTheChosenKeyOrNone) {
    const ModelCatalog catalog = catalogOf(Json::array({model("fast", "N", "Swift")}));
    std::optional<std::optional<QString>> result;
    const auto open = [&](QString note) {
        result.reset();
        toolkit::fireAndForget([](QWidget *context, ModelCatalog c, QString n,
                                  std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
            QString selected = QStringLiteral("fast");
            *out = co_await showModelPicker(context, c, selected, n);
        }(&window, catalog, std::move(note), &result));
        return opened();
    };

    ASSERT_TRUE(open("This model can't read images."));
    auto *note = sheet()->findChild<QLabel *>("model-picker-note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), "This model can't read images.");
    EXPECT_EQ(note->palette().color(QPalette::WindowText), toolkit::Theme::current().colorScheme.error);
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_NEAR(sheet()->panel()->height(), 600, 20) << "three quarters of the window";
    QTest::mouseClick(sheet()->findChild<QAbstractButton *>("model-auto"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<QString>("auto"));

    ASSERT_TRUE(open(QString()));
    EXPECT_FALSE(sheet()->findChild<QLabel *>("model-picker-note"));
    sheet()->close();
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt) << "dismissed";
}

TEST_F(ModelPickerSheetTest, ButtonNamesTheChoiceAndHandsOnAChosenKey) {
    FakeServiceHub fake;
    fake.signIn();
    fake.service.models = Json{{"picker_enabled", true},
                               {"items", Json::array({model("fast", "N", "Swift"), model("bare", "N", "")})}};
    ModelsController models(fake.api());
    QStringList chosen;
    auto *button = new ModelPickerButton(&models, "fast", [&](const QString &key) { chosen << key; }, &window);
    button->show();
    EXPECT_EQ(button->text(), "Model: Auto") << "before the catalog is loaded";
    ASSERT_TRUE(testutil::waitUntil([&] { return models.ensureLoaded().isFinished(); }));
    EXPECT_EQ(button->text(), "Model: Swift");
    button->setSelected("bare");
    EXPECT_EQ(button->text(), "Model: bare");
    button->setSelected("gone");
    EXPECT_EQ(button->text(), "Model: Auto");

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(opened());
    EXPECT_TRUE(sheet()->findChild<QWidget *>("model-auto")->findChild<toolkit::IconView *>("model-check"))
        << "a key the catalog lacks is marked as auto";
    QTest::mouseClick(sheet()->findChild<QAbstractButton *>("model-fast"), Qt::LeftButton);
    ASSERT_TRUE(testutil::waitUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QStringList{"fast"});

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(opened());
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(testutil::waitUntil([&] { return sheet() == nullptr; }));
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_EQ(chosen, QStringList{"fast"}) << "dismissing chooses nothing";

    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    testutil::pump(std::chrono::milliseconds(10));
    EXPECT_EQ(sheet(), nullptr);

    ModelPickerButton orphan(nullptr, "fast", {});
    EXPECT_EQ(orphan.text(), "Model: Auto") << "without a controller the catalog is empty";
}

} // namespace
