/*
 * Checks the functions that turn a message's data into its receipt line, its offered actions, its
 * spoken text and its image file names. They are called directly on plain values, with no widget
 * shown and no event loop. Expected receipt texts are put together from the same AppStrings and
 * formatEur() the code is given, so a change of wording passes while a change in the choice or
 * order of parts fails. Most other checks run over tables of cases and print the case that failed.
 * Each test builds its own data, so their order does not matter.
 */
#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/message_action_row.h"
#include "nembrix_ai/features/chat/message/message_export.h"
#include "nembrix_ai/features/chat/message/message_flags.h"
#include "nembrix_ai/features/chat/message/receipt_line.h"
#include "nembrix_ai/features/chat/message/speakable_text.h"
#include "nembrix_ai/l10n/app_strings.h"

#include <gtest/gtest.h>

namespace {

// Leaves tier, API price, saving and funding unset, so a test adds just the part it is about.
Receipt receipt(qint64 steps, double amount) {
    Receipt r;
    r.steps = steps;
    r.amountEur = amount;
    return r;
}

} // namespace

TEST(ReceiptLine, JoinsStepsTierPriceAndSaving) {
    const AppStrings texts(QStringLiteral("en"));
    const QString eur = formatEur(QStringLiteral("en"), 0.0123);
    const QString api = formatEur(QStringLiteral("en"), 0.05);
    const QString sep = QStringLiteral(" · ");

    // One step takes the singular text, and the unset parts leave no empty separators behind.
    EXPECT_EQ(receiptLine(texts, receipt(1, 0.0123)), texts.receiptStep() + sep + eur);

    // With all parts set the order is steps, tier, price, saving. An API price turns the plain
    // amount into a text with both prices, and 12.5 rounds up to 13.
    Receipt full = receipt(3, 0.0123);
    full.tier = QStringLiteral("pro");
    full.apiPriceEur = 0.05;
    full.savedPct = 12.5;
    EXPECT_EQ(receiptLine(texts, full), texts.receiptSteps(3) + sep + texts.receiptTier(QStringLiteral("pro")) + sep +
                                            texts.receiptPrice(api, eur) + sep + texts.receiptSaved(QStringLiteral("13")));

    // Above 0 shows, rounded to a whole number.
    Receipt small = receipt(2, 0.0123);
    // Whether a saving shows is decided before rounding: 0.4 is above 0, so the part stays
    // although it reads 0.
    small.savedPct = 0.4;
    EXPECT_EQ(receiptLine(texts, small), texts.receiptSteps(2) + sep + eur + sep + texts.receiptSaved(QStringLiteral("0")));

    // A free retry is the price whatever the amounts.
    Receipt retry = full;
    retry.freeRetry = true;
    retry.funded = {{QStringLiteral("free"), 0.01}};
    EXPECT_EQ(receiptPrice(texts, retry), texts.freeRetry());

    // The free share of 0.0123 covers the whole amount and the plan's share is 0, so the allowance
    // text replaces the price, even with an API price set.
    Receipt allowance = full;
    allowance.funded = {{QStringLiteral("free"), 0.0123}, {QStringLiteral("plan"), 0}};
    EXPECT_EQ(receiptPrice(texts, allowance), texts.receiptFreeAllowance(eur));
}

// Lists are compared with their order, so each case also fixes the order of the buttons. Copy,
// read aloud and save image need no callback; the others do, and the stronger retry also needs
// canRetryStronger.
TEST(MessageFlags, FollowTheMessageAndTheOfferedActions) {
    const auto noop = [] {};
    struct Case {
        const char *name;
        MessageRole role;
        const char *content;
        bool active;
        bool canRetryStronger;
        bool offer; // every callback given
        QList<MessageActionRow::Action> actions;
    };
    using A = MessageActionRow::Action;
    const Case cases[] = {
        {"finished answer", MessageRole::assistant, "Hi", false, true, true,
         {A::copy, A::readAloud, A::saveImage, A::stronger, A::regenerate, A::fork}},
        {"no callbacks", MessageRole::assistant, "Hi", false, true, false, {A::copy, A::readAloud, A::saveImage}},
        // Streaming: only the stronger retry stays.
        {"active", MessageRole::assistant, "Hi", true, true, true, {A::stronger}},
        {"empty", MessageRole::assistant, "", false, false, true, {A::regenerate, A::fork}},
        // Only thinking: copy, but nothing to read.
        {"thinking only", MessageRole::assistant, "<think>plan</think>  ", false, false, false, {A::copy, A::saveImage}},
        {"user", MessageRole::user, "Q", false, false, true, {A::fork, A::undo, A::edit}},
        {"user bare", MessageRole::user, "Q", false, false, false, {}},
    };
    for (const Case &c : cases) {
        MessageBubbleInput in;
        in.message.id = QStringLiteral("m");
        in.message.role = c.role;
        in.message.content = QString::fromUtf8(c.content);
        in.message.canRetryStronger = c.canRetryStronger;
        in.active = c.active;
        // Filled by position: the seventh callback takes a string, unlike the six before it. A new
        // field in between would shift them.
        if (c.offer) in.actions = {noop, noop, noop, noop, noop, noop, [](const QString &) {}};
        EXPECT_EQ(MessageActionRow::actionsOf(in), c.actions) << c.name;
        // The flags must agree with the row: any() is false just when no action is left, as for
        // the user message without callbacks.
        EXPECT_EQ(MessageFlags::of(in).any(), !c.actions.isEmpty()) << c.name;
    }
}

TEST(SpeakableText, ReadsBlocksAsLinesAndSkipsCodeAndPictures) {
    // Blocks, list items and table cells each become a line. A hard break, two spaces before the
    // line end, stays a line end, while a plain one becomes a space. Input with nothing to read
    // gives an empty string.
    const std::pair<const char *, const char *> cases[] = {
        {"# Title\n\nUse `grep` now.\n\n```sh\nrm -rf /\n```\n", "Title\nUse grep now."},
        {"- one\n- two\n- three\n", "one\ntwo\nthree"},
        {"| a | b |\n|---|---|\n| c | d |\n", "a\nb\nc\nd"},
        // A wrapped paragraph is one line; runs of white space collapse.
        {"Some   words\twrapped\nover   two lines.", "Some words wrapped over two lines."},
        {"Line one  \nline two", "Line one\nline two"},
        {"![chart](x.png) and a [link](https://e.example)", "and a link"},
        {"> quoted *text*", "quoted text"},
        {"    indented code\n", ""},
        {"```\nonly code\n```", ""},
        {"  \n\t\n", ""},
    };
    for (const auto &[markdown, spoken] : cases)
        EXPECT_EQ(speakableText(QString::fromUtf8(markdown)), QString::fromUtf8(spoken)) << markdown;
}

TEST(GeneratedImageFiles, KeepImagesAndCleanTheirNames) {
    // Either sign is enough to count as an image: the second file has only the MIME type, the
    // third only the kind. The PDF has neither and is dropped; the rest keep their order.
    GeneratedFile pdf{QStringLiteral("f1"), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"),
                      QStringLiteral("document"), std::nullopt};
    GeneratedFile png{QStringLiteral("f2"), QStringLiteral("b.png"), QStringLiteral("image/png"), QString(), std::nullopt};
    GeneratedFile kindOnly{QStringLiteral("f3"), QStringLiteral("c"), QString(), QStringLiteral("image"), std::nullopt};
    const QList<GeneratedFile> images = imageFilesOf({pdf, png, kindOnly});
    // Must stop the test on failure, since the lines below index into the list.
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].id, QStringLiteral("f2"));
    EXPECT_EQ(images[1].id, QStringLiteral("f3"));

    // 204 characters in all. The cleaned name has 120: the stem is cut to 116 so that the
    // extension of 4 survives.
    const QString longName = QString(200, QLatin1Char('a')) + QStringLiteral(".png");
    // Only what follows the last slash or backslash is kept, then leading dots, line ends and the
    // direction override U+202E go. If nothing is left, as with "dir/" or "...", the name falls
    // back to image.png.
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("chart.png"), QStringLiteral("chart.png")},
        {QString(), QStringLiteral("image.png")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("C:\\Users\\x\\pic.png"), QStringLiteral("pic.png")},
        {QStringLiteral("..hidden.png"), QStringLiteral("hidden.png")},
        {QStringLiteral("a\nb\u202e.png"), QStringLiteral("ab.png")},
        {QStringLiteral("dir/"), QStringLiteral("image.png")},
        {QStringLiteral("..."), QStringLiteral("image.png")},
        {longName, QString(116, QLatin1Char('a')) + QStringLiteral(".png")},
    };
    for (const auto &[raw, clean] : names) EXPECT_EQ(cleanImageFileName(raw), clean) << raw.toStdString();

    // The extension is recognised in any case and left as typed. Another one is kept and .png
    // added after it, so a.jpg becomes a.jpg.png.
    EXPECT_EQ(withPngExtension(QStringLiteral("/tmp/a.PNG")), QStringLiteral("/tmp/a.PNG"));
    EXPECT_EQ(withPngExtension(QStringLiteral("/tmp/a.Png")), QStringLiteral("/tmp/a.Png"));
    EXPECT_EQ(withPngExtension(QStringLiteral("/tmp/a")), QStringLiteral("/tmp/a.png"));
    EXPECT_EQ(withPngExtension(QStringLiteral("/tmp/a.jpg")), QStringLiteral("/tmp/a.jpg.png"));
}
