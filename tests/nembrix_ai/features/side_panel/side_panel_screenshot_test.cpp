// Renders the side panel beside a stand-in chat to build/screenshots/ for people to look at.
#include "nembrix_ai/app/app_theme.h"
#include "nembrix_ai/features/chat/code/highlight_spans.h"
#include "nembrix_ai/features/side_panel/side_panel_controller.h"
#include "nembrix_ai/features/side_panel/side_panel_split.h"
#include "support/async_test_util.h"
#include "test_paths.h"
#include "toolkit/controls.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// This one string is opened in the panel and later looked up in the highlighter's cache, so both
// places must use it unchanged.
const QString kCode = QStringLiteral(
    "#include <chrono>\n"
    "#include <string>\n"
    "\n"
    "// Retries an operation with a growing pause between tries.\n"
    "template <typename Op>\n"
    "auto withRetries(Op op, int tries = 3) -> decltype(op()) {\n"
    "    using namespace std::chrono_literals;\n"
    "    auto pause = 200ms;\n"
    "    for (int attempt = 1;; ++attempt) {\n"
    "        try {\n"
    "            return op();\n"
    "        } catch (const std::exception &e) {\n"
    "            if (attempt == tries) throw;\n"
    "            log(\"attempt \" + std::to_string(attempt) + \" failed: \" + e.what());\n"
    "            sleepFor(pause);\n"
    "            pause *= 2;\n"
    "        }\n"
    "    }\n"
    "}\n");

// A chat pane as it will look beside the panel: a question and the answer's text.
QWidget *standInChat(const toolkit::ThemeData &theme) {
    // Made without a parent; the caller passes it on to the split.
    auto *chat = new QWidget;
    // A plain widget does not paint its own ground unless told to, and the picture needs the
    // theme's page colour here.
    chat->setAutoFillBackground(true);
    QPalette palette = chat->palette();
    palette.setColor(QPalette::Window, theme.pageBackground);
    chat->setPalette(palette);
    auto *column = new QVBoxLayout(chat);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(16);
    // Adds a label at the end of the column, so the order of the calls is the order on screen.
    const auto paragraph = [&](const QString &text, const QColor &colour, Qt::Alignment align) {
        auto *label = new QLabel(text);
        // Keeps QLabel from guessing at rich text, so the words are drawn as they are written.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(align);
        label->setFont(theme.textTheme.bodyLarge.font());
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
        column->addWidget(label);
    };
    paragraph(QStringLiteral("How do I retry a failing call with a back-off in C++?"), theme.colorScheme.onSurface,
              Qt::AlignRight);
    paragraph(QStringLiteral("Wrap the call in a small template that catches the failure, waits, and doubles the "
                             "pause each time. The code is open in the side panel."),
              theme.colorScheme.onSurface, Qt::AlignLeft);
    // Takes up the spare height, which keeps the paragraphs together at the top.
    column->addStretch(1);
    return chat;
}

TEST(SidePanelScreenshotTest, PanelBesideAChat) {
    // The macro has to be a string literal, since it is joined to the rest while compiling. mkpath
    // makes missing parents too and is content with a folder that exists.
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    for (const bool dark : {false, true}) {
        const toolkit::ThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
        toolkit::Theme::apply(theme);
        // Declared before the split and so destroyed after it, as the split works with a pointer
        // to it.
        SidePanelController controller;
        SidePanelSplit split(&controller, standInChat(theme));
        split.resize(1100, 640);
        split.show();
        QApplication::setActiveWindow(&split);
        controller.open(QStringLiteral("with_retries.hpp"), QStringLiteral("cpp"), kCode);
        // The cache is asked with the colours as well, so the wait must name the map of the theme
        // being drawn.
        const HighlightColorMap &colors = dark ? HighlightColorMap::dark() : HighlightColorMap::light();
        // The first parse of the process loads the library first: a generous wait on a busy machine.
        ASSERT_TRUE(testutil::waitUntil(
            [&] { return CodeHighlighter::shared().cached(kCode, QStringLiteral("cpp"), colors).has_value(); },
            std::chrono::seconds(60)));
        // Colours in the cache are not yet on screen: the view still has to take them and repaint.
        testutil::pump(std::chrono::milliseconds(50));
        // The dark round, for example, writes side_panel_dark_en_1100x640.png, so the two rounds
        // do not overwrite each other.
        const QString file = QStringLiteral("%1/side_panel_%2_en_1100x640.png").arg(dir, dark ? "dark" : "light");
        EXPECT_TRUE(split.grab().save(file)) << file.toStdString();
    }
    // Leaves the process in the light theme for whatever test runs next.
    toolkit::Theme::apply(AppTheme::light());
}

} // namespace
