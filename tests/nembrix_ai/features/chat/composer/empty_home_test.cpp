/*
 * Tests the start view of an empty chat: which suggestion groups it offers, how its one open panel
 * opens and closes, and what it hands on when a suggestion is picked. The Home fixture places a
 * real EmptyHome inside a Host widget, so a key the view lets through shows up in Host::keys and a
 * picked text in suggested. Widgets are looked up by object name, so renaming one breaks these
 * tests. The rest covers margins, texts in three languages and the reduced motion setting, which
 * is changed through a fake source.
 */
#include "nembrix_ai/features/chat/composer/empty_home.h"

#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/chat/composer/suggestion_group.h"
#include "nembrix_ai/features/chat/composer/suggestion_group_chip.h"
#include "nembrix_ai/features/chat/composer/suggestion_panel.h"
#include "nembrix_ai/features/chat/composer/recording_indicator.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/nembrix_glow.h"
#include "platform/system_appearance.h"
#include "support/fake_appearance_source.h"
#include "toolkit/scope.h"

#include "support/async_test_util.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

using namespace std::chrono_literals;

namespace {

// Records the keys that reach it, as the chat screen around the view would.
class Host : public QWidget {
public:
    QList<int> keys;

protected:
    // The base class is not called and the event is not ignored, so a key that arrives here is
    // recorded and goes no further.
    void keyPressEvent(QKeyEvent *event) override { keys << event->key(); }
};

struct Home {
    Host host;
    QLineEdit *composer = new QLineEdit;
    QStringList suggested;
    EmptyHome *home;

    explicit Home(DeviceService *bridge = nullptr) {
        // The bridge is provided on the host before the view is built under it, so it is already
        // in place when the view's constructor runs.
        if (bridge) toolkit::Scope<DeviceService>::provide(&host, bridge);
        home = new EmptyHome(composer, [this](const QString &text) { suggested << text; }, &host);
        home->resize(900, 700);
        host.resize(900, 700);
        host.show();
        // A widget reports focus only inside the active window, so the hasFocus() checks depend on
        // this line.
        QApplication::setActiveWindow(&host);
    }
    QStringList chipIds() const {
        QStringList ids;
        // Cuts the name prefix, so "suggestion-group-code" becomes "code". The results are
        // compared as ordered lists, so the order of the chips in the object tree matters too.
        for (auto *chip : home->findChildren<SuggestionGroupChip *>())
            ids << chip->objectName().mid(QStringLiteral("suggestion-group-").size());
        return ids;
    }
    // Returns nothing because ASSERT_TRUE needs a void function. When the button is missing, the
    // failure leaves this helper but the calling test runs on.
    void tap(const QString &key) {
        auto *button = home->findChild<QAbstractButton *>(key);
        ASSERT_TRUE(button) << key.toStdString();
        button->click();
    }
    // sendEvent delivers at once, and Qt passes a key press that a widget ignores on to its
    // parent. This is how an Escape sent to the composer can reach the view and then the host.
    void escape(QWidget *target) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
};

} // namespace

TEST(EmptyHome, ShowsTheBlenderGroupOnlyWithADesktopBridge) {
    Home plain;
    EXPECT_EQ(plain.chipIds(), (QStringList{"write", "code", "files", "products", "plan"}));

    DeviceService bridge(nullptr, nullptr, nullptr, nullptr, std::nullopt, "pc", {}, {});
    Home withBridge(&bridge);
    EXPECT_EQ(withBridge.chipIds(), (QStringList{"write", "code", "files", "blender", "products", "plan"}));
}

// Three ways out of an open group are tried: choosing another chip, which moves the selection with
// it, tapping the same chip again, and the panel's own close button.
TEST(EmptyHome, ChipsToggleOneGroupAtATime) {
    Home h;
    EXPECT_FALSE(h.home->openGroup());
    h.tap("suggestion-group-code");
    EXPECT_EQ(h.home->openGroup(), "code");
    EXPECT_TRUE(h.home->findChild<SuggestionPanel *>("suggestion-panel-code"));
    EXPECT_TRUE(h.home->findChild<SuggestionGroupChip *>("suggestion-group-code")->isSelected());

    h.tap("suggestion-group-plan");
    EXPECT_EQ(h.home->openGroup(), "plan");
    EXPECT_FALSE(h.home->findChild<SuggestionGroupChip *>("suggestion-group-code")->isSelected());
    EXPECT_TRUE(h.home->findChild<SuggestionGroupChip *>("suggestion-group-plan")->isSelected());

    h.tap("suggestion-group-plan");
    EXPECT_FALSE(h.home->openGroup());
    EXPECT_FALSE(h.home->findChild<SuggestionGroupChip *>("suggestion-group-plan")->isSelected());

    h.tap("suggestion-group-write");
    h.tap("suggestion-panel-close");
    EXPECT_FALSE(h.home->openGroup());
}

TEST(EmptyHome, EscapeClosesAnOpenPanelEvenFromTheComposerAndIsLeftAloneOtherwise) {
    Home h;
    // Focus is set before the panel opens, because the view treats the two cases differently: here
    // the composer keeps the focus, while further down the view's content takes it.
    h.composer->setFocus();
    h.tap("suggestion-group-files");
    EXPECT_TRUE(h.composer->hasFocus()) << "a focused composer keeps its focus";
    h.escape(h.composer);
    EXPECT_FALSE(h.home->openGroup());
    EXPECT_TRUE(h.host.keys.isEmpty());

    h.escape(h.composer);
    EXPECT_EQ(h.host.keys, QList<int>{Qt::Key_Escape}) << "with no panel open, Escape goes on";

    // Opened with nothing focused inside: the view takes the focus so Escape reaches it.
    h.host.setFocus();
    h.tap("suggestion-group-write");
    EXPECT_TRUE(h.home->content()->hasFocus());
    h.escape(h.home->content());
    EXPECT_FALSE(h.home->openGroup());
}

// The trailing space belongs to the text, since the user goes on typing after it. Only the row's
// caption is trimmed, so the callback has to get its text from the source and not from the button.
TEST(EmptyHome, PickingHandsOverTheTextUnchangedAndClosesThePanel) {
    Home h;
    h.composer->setText("typed before");
    h.tap("suggestion-group-write");
    auto *row = h.home->findChild<QAbstractButton *>("suggestion-task-write-3");
    ASSERT_TRUE(row);
    const QString full = AppStrings::current().suggestTask("write", 3);
    EXPECT_TRUE(full.endsWith(' '));
    EXPECT_EQ(row->text(), full.trimmed()) << "shown without its trailing space";
    row->click();
    EXPECT_EQ(h.suggested, QStringList{full}) << "handed over with its trailing space";
    EXPECT_FALSE(h.home->openGroup());
    EXPECT_EQ(h.composer->text(), "typed before") << "the view itself neither edits nor sends";
}

// From 500 to 1000 the top margin grows from 70 to 260, while 300 and 0 both give the floor of 24.
// The side margin changes exactly at a width of 600: 600 gives 24 and 599 gives 16.
TEST(EmptyHome, MarginsFollowTheSpace) {
    struct Case {
        double height;
        int top;
    } tops[] = {{500, 70}, {300, 24}, {0, 24}, {1000, 260}};
    for (const Case &c : tops) EXPECT_EQ(EmptyHome::topMargin(c.height), c.top) << c.height;
    EXPECT_EQ(EmptyHome::sideMargin(600), 24);
    EXPECT_EQ(EmptyHome::sideMargin(599), 16);
}

TEST(SuggestionGroup, KeysAreBuiltFromTheIdsAndEveryGroupHasFiveTexts) {
    const AppStrings texts("en");
    ASSERT_EQ(SuggestionGroup::all().size(), 6);
    EXPECT_EQ(texts.suggestGroup("files"), "Files and data");
    EXPECT_EQ(texts.suggestTask("code", 5), "Write a SQL query that ");
    EXPECT_EQ(texts.suggestTask("write", 2), "Rewrite this text so it is shorter and clearer:\n\n");
    // Each group is looked up in each language with numbers from 1 to suggestionCount. A result
    // that starts with "suggest" fails, which catches a lookup key showing up in place of a text.
    for (const QString &language : {QString("en"), QString("ar"), QString("de")}) {
        const AppStrings t(language);
        for (const SuggestionGroup &g : SuggestionGroup::all())
            for (int n = 1; n <= SuggestionGroup::suggestionCount; ++n)
                EXPECT_FALSE(t.suggestTask(g.id, n).startsWith("suggest")) << language.toStdString() << g.id.toStdString() << n;
    }
}

// The glow around the mark and the recording dot hold still while the desktop asks for less
// motion, and move again when it no longer does.
TEST(EmptyHome, TheGlowAndTheRecordingDotFollowTheDesktopsMotionSetting) {
    auto made = std::make_unique<FakeAppearanceSource>();
    // Ownership moves into the appearance object below, so this plain pointer is kept to change
    // the setting later. It may be used only while that object lives.
    FakeAppearanceSource *source = made.get();
    // Reduced motion is already on before the widgets are built, so the first checks cover the
    // state they start in and the later set() covers a change while they exist.
    made->set({std::nullopt, true});
    platform::SystemAppearance appearance(std::move(made), false);

    Home home;
    auto *glow = home.home->findChild<NembrixGlow *>();
    ASSERT_TRUE(glow);
    RecordingIndicator dot(nullptr);
    EXPECT_TRUE(glow->reduceMotion());
    EXPECT_TRUE(dot.reduceMotion());
    // With motion reduced the dot stays fully opaque, so the sign that a recording runs remains
    // visible.
    EXPECT_EQ(dot.dotOpacity(), 1.0);

    source->set({std::nullopt, false});
    EXPECT_FALSE(glow->reduceMotion());
    EXPECT_FALSE(dot.reduceMotion());
}
