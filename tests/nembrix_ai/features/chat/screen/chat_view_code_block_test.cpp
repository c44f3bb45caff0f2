// A code block's header and buttons as the chat view shows them: the language keeps its room at
// any column width, and a button that changes the block's height stays under the pointer.
#include "nembrix_ai/features/chat/markdown/code_block_toolbar.h"
#include "nembrix_ai/features/chat/screen/chat_view.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace code_block_test {

Message answerOf(const QString &id, MessageRole role, const QString &content) {
    Message m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

// A chat view of the given width whose code blocks offer the side panel.
struct CodeChat {
    QList<Message> messages;
    ChatView view;

    CodeChat(QList<Message> list, QSize size) : messages(std::move(list)), view(services()) {
        ChatView::Source source;
        source.count = [this] { return int(messages.size()); };
        source.message = [this](int i) -> const Message & { return messages[i]; };
        source.input = [this](int i) {
            MessageBubbleInput in;
            in.message = messages[i];
            return in;
        };
        view.resize(size);
        view.setSource(std::move(source));
        view.show();
        view.flush();
        QApplication::processEvents();
    }
    static MessageServices services() {
        MessageServices s;
        s.openInPanel = [](const QString &, const std::optional<QString> &, const QString &) {};
        return s;
    }
    CodeBlockToolbar *toolbar(const QString &id, int index = 0) const {
        return view.partWidgets()->codeToolbar(id, index);
    }
};

QString codeBlock(const QString &language, int lines, int lineLength = 20) {
    QString s = QStringLiteral("```") + language + u'\n';
    for (int i = 1; i <= lines; ++i) s += QStringLiteral("x%1 = ").arg(i) + QString(lineLength, u'y') + u'\n';
    return s + QStringLiteral("```");
}

} // namespace code_block_test

using namespace code_block_test;

// At any width the language keeps the room its text needs, or what is left of the header with an
// ellipsis; no button lies over it, and the buttons stay inside the header.
TEST(ChatViewCodeBlock, TheLanguageKeepsItsRoomBeforeTheButtons) {
    struct Case {
        const char *name;
        const char *language;
        int width;
        bool whole; // the language is shown whole
    };
    const Case cases[] = {
        {"wide", "html", 800, true},
        {"narrow column", "html", 280, true},
        {"narrow column, long language", "typescript", 280, true},
        {"narrower than all buttons and the language", "a-language-with-a-very-long-name", 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CodeChat chat({answerOf(QStringLiteral("a"), MessageRole::assistant,
                                 QStringLiteral("Here:\n\n") + codeBlock(QString::fromLatin1(c.language), 3))},
                      QSize(c.width, 600));
        CodeBlockToolbar *bar = chat.toolbar(QStringLiteral("a"));
        ASSERT_TRUE(bar);
        auto *label = bar->findChild<QLabel *>(QStringLiteral("code-language"));
        ASSERT_TRUE(label);
        ASSERT_TRUE(label->isVisible());
        const QString language = QString::fromLatin1(c.language);
        const double needed = QFontMetricsF(label->font()).horizontalAdvance(language);
        // The language as the label paints it, and the span its text takes.
        const QString shown = label->text();
        const QRect ink(label->geometry().left(), label->geometry().top(),
                        int(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(shown))), label->height());
        if (c.whole) {
            EXPECT_EQ(shown, language);
            EXPECT_GE(label->geometry().width(), needed);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_LE(QFontMetricsF(label->font()).horizontalAdvance(shown), label->geometry().width());
        }
        for (const char *key : {"preview-code", "open-in-panel", "wrap-code", "copy-code"}) {
            auto *control = bar->findChild<QWidget *>(QString::fromLatin1(key));
            ASSERT_TRUE(control) << key;
            if (!control->isVisible()) continue;
            EXPECT_FALSE(control->geometry().intersects(ink)) << key;
            EXPECT_FALSE(control->geometry().intersects(label->geometry())) << key;
            EXPECT_GE(control->geometry().left(), 0) << key;
            EXPECT_LE(control->geometry().right(), bar->width()) << key;
        }
        // Between the language and the first button the header is bare: the language the
        // document paints under the toolbar does not show through beside the cut label.
        int firstControl = bar->width();
        for (QWidget *control : bar->findChildren<QAbstractButton *>())
            if (control->isVisible() && control->geometry().top() < label->geometry().bottom())
                firstControl = std::min(firstControl, control->geometry().left());
        const QImage shot = chat.view.viewport()->grab().toImage();
        const QPoint origin = bar->mapTo(chat.view.viewport(), QPoint(0, 0));
        const int y0 = origin.y() + label->geometry().top() + 4, y1 = origin.y() + label->geometry().bottom() - 4;
        const QRgb bare = shot.pixel(origin.x() + 4, (y0 + y1) / 2);
        int stray = 0;
        for (int x = origin.x() + label->geometry().right() + 2; x < origin.x() + firstControl - 1; ++x)
            for (int y = y0; y <= y1; ++y) stray += shot.pixel(x, y) != bare;
        EXPECT_EQ(stray, 0);
        // The actions stay labelled where their text gave way.
        auto *preview = bar->findChild<QPushButton *>(QStringLiteral("preview-code"));
        if (preview->isVisible() && preview->text().isEmpty()) {
            EXPECT_EQ(preview->accessibleName(), QStringLiteral("Preview"));
        }
        auto *copy = bar->findChild<QPushButton *>(QStringLiteral("copy-code"));
        if (copy->text().isEmpty()) {
            EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy"));
        }
    }
}

// A button that changes its block's height keeps its place under the pointer, so a second click
// lands on it again: Wrap in the last answer while the view follows the end, and the fold button
// of a long block in the middle of the chat.
TEST(ChatViewCodeBlock, AButtonThatChangesTheBlocksHeightStaysUnderThePointer) {
    struct Case {
        const char *name;
        const char *button;
        QString lastAnswer;
        bool atEnd;
    };
    const QString wide = codeBlock(QStringLiteral("python"), 4, 160);
    const QString tall = codeBlock(QStringLiteral("python"), 40);
    const Case cases[] = {
        {"wrap, at the end", "wrap-code", QStringLiteral("Here:\n\n") + wide + QStringLiteral("\n\nThat is all."), true},
        {"unfold, scrolled up", "unfold-code", QStringLiteral("Here:\n\n") + tall + QStringLiteral("\n\nThat is all."), false},
    };
    // One case: a failed step ends that case only.
    const auto check = [&](const Case &c) {
        QList<Message> messages;
        for (int i = 0; i < 6; ++i)
            messages << answerOf(QStringLiteral("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
                                 QStringLiteral("Paragraph %1 of the chat before the code.\n\n").arg(i).repeated(4));
        messages << answerOf(QStringLiteral("code"), MessageRole::assistant, c.lastAnswer);
        if (!c.atEnd) messages << answerOf(QStringLiteral("after"), MessageRole::user, QStringLiteral("Thanks.\n\n").repeated(30));
        CodeChat chat(messages, QSize(700, 420));
        ASSERT_EQ(chat.view.followsEnd(), true);
        if (!c.atEnd) {
            // The block's fold button in the middle of the screen.
            // Scrolled as a reader does, until the block's end stays put: messages laid out on
            // the way in a slow build can still move it.
            const int row = int(messages.size()) - 2;
            for (int tries = 0; tries < 10; ++tries) {
                const double off = chat.view.messageRect(row).bottom() - 300;
                if (std::abs(off) < 1) break;
                chat.view.setOffset(chat.view.offset() + int(off));
                QApplication::processEvents();
            }
            ASSERT_FALSE(chat.view.followsEnd());
        }
        const auto button = [&] {
            CodeBlockToolbar *bar = chat.toolbar(QStringLiteral("code"));
            return bar ? bar->findChild<QAbstractButton *>(QString::fromLatin1(c.button)) : nullptr;
        };
        for (int click = 0; click < 2; ++click) {
            QAbstractButton *target = button();
            ASSERT_TRUE(target && target->isVisible()) << click;
            const QPoint at = target->mapTo(chat.view.viewport(), target->rect().center());
            ASSERT_TRUE(chat.view.viewport()->rect().contains(at)) << click;
            const double heightBefore = chat.view.contentHeight();
            QTest::mouseClick(target, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_NE(chat.view.contentHeight(), heightBefore) << click;
            QAbstractButton *after = button();
            ASSERT_TRUE(after) << click;
            // Still under the pointer (its label may change width with what it does next).
            EXPECT_TRUE(QRect(after->mapTo(chat.view.viewport(), QPoint(0, 0)), after->size()).contains(at)) << click;
            EXPECT_EQ(after->mapTo(chat.view.viewport(), after->rect().center()).y(), at.y()) << click;
        }
        const AnswerDocument::CodeBlock block = chat.view.layoutOf(QStringLiteral("code"))->answer()->codeBlock(0);
        EXPECT_FALSE(block.wrap) << "the second click undid the first";
        EXPECT_FALSE(block.expanded);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}
