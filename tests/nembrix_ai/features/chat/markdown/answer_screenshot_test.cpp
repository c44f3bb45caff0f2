// Renders a long answer with every element to build/screenshots/ for people to look at:
// light and dark, English and Arabic.
#include "answer_samples.h"

#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/features/chat/markdown/assistant_markdown.h"
#include "nembrix_ai/features/chat/markdown/source_chips.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/theme.h"

#include "support/async_test_util.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

TEST(AnswerScreenshot, LongAnswerInEveryThemeAndLanguage) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    for (bool dark : {false, true}) {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ar")}) {
            // The theme and the strings are global and are set before any widget is made, so that
            // the widgets are built under them.
            const toolkit::ThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
            toolkit::Theme::apply(theme);
            AppStrings::setCurrent(AppStrings(language));
            // The page owns the answer and the chips, so each of the four rounds starts with fresh
            // widgets.
            QWidget page;
            page.setLayoutDirection(toolkit::layoutDirectionFor(language));
            page.setAutoFillBackground(true);
            QPalette p = page.palette();
            p.setColor(QPalette::Window, theme.pageBackground);
            page.setPalette(p);
            auto *column = new QVBoxLayout(&page);
            column->setContentsMargins(24, 24, 24, 24);
            column->setSpacing(0);
            const QString text = language == QLatin1String("ar") ? samples::arabic() : samples::english();
            auto *answer = new AssistantMarkdown(text, std::nullopt, samples::sources(), &page);
            answer->setOpenInPanel([](const QString &, const std::optional<QString> &, const QString &) {});
            column->addWidget(answer);
            auto *chips = new SourceChips(QStringLiteral("m1"), samples::sources(), {}, text, &page);
            column->addWidget(chips);
            // An inline object takes one replacement character in the text, so the count to wait
            // for is 8 in English and 7 in Arabic.
            column->addStretch(1);
            // Formulas are typeset off the UI thread: wait for their pictures.
            const int objects = 4 /* citation chips */ + (language == QLatin1String("ar") ? 3 : 4) /* formulas */;
            // A wait that runs out marks the test as failed but does not stop it, so the picture
            // is still saved to look at.
            EXPECT_TRUE(testutil::waitUntil(
                [&] {
                    return answer->document()->textDocument()->toPlainText().count(QChar::ObjectReplacementCharacter) >=
                           objects;
                },
                std::chrono::seconds(30)));
            // And code for its colours.
            const AnswerDocument *doc = answer->document();
            EXPECT_TRUE(testutil::waitUntil(
                [&] {
                    for (int i = 0; i < doc->codeBlockCount(); ++i) {
                        // This is the language of the code block and hides the loop's "en" or
                        // "ar". A block without one is skipped, or the wait could run to its
                        // limit. The lookup also takes the theme's colours, so a result for the
                        // light theme does not stand in for the dark one.
                        const QString language = doc->codeBlock(i).language;
                        if (!language.isEmpty() &&
                            !CodeHighlighter::shared().cached(doc->code(i), language, HighlightColorMap::of(theme)))
                            return false;
                    }
                    return true;
                },
                std::chrono::seconds(30)));
            // The width is set first, with any height, so the height is then asked for at the
            // width the picture has.
            page.resize(760, 100);
            // heightForWidth gives -1 when the layout has no height that depends on width; the
            // column is then asked directly.
            page.resize(760, page.heightForWidth(760) > 0 ? page.heightForWidth(760) : column->totalHeightForWidth(760));
            page.show();
            testutil::pump(std::chrono::milliseconds(30));
            const QString file = QStringLiteral("%1/answer_%2_%3.png").arg(dir, dark ? "dark" : "light", language);
            EXPECT_TRUE(page.grab().save(file)) << file.toStdString();
        }
    }
    // The last round leaves Arabic and the dark theme set for the whole process, which later tests
    // would inherit.
    AppStrings::clearCurrent();
    toolkit::Theme::apply(AppTheme::light());
}
