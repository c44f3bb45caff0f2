#include "nembrix_ai/features/chat/message/message_layout.h"

#include "nembrix_ai/features/chat/markdown/answer_renderer.h"
#include "nembrix_ai/features/chat/markdown/answer_style.h"
#include "nembrix_ai/features/chat/markdown/answer_trees.h"
#include "nembrix_ai/features/chat/markdown/piece_breaks.h"
#include "nembrix_ai/features/chat/markdown/source_chips.h"
#include "nembrix_ai/features/chat/message/generated_image.h"
#include "nembrix_ai/features/chat/message/generated_image_slot.h"
#include "nembrix_ai/features/chat/message/message_action_row.h"
#include "nembrix_ai/features/chat/message/message_editor.h"
#include "nembrix_ai/features/chat/message/receipt_line.h"
#include "nembrix_ai/features/chat/message/working_line.h"
#include "nembrix_kit/nembrix_cut_border.h"
#include "toolkit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <cmath>

using Kind = MessageLayout::PartKind;

namespace {

// A finished answer shorter than this is written in one go.
constexpr qsizetype stepsFrom = 600;
// The least a step writes, in characters.
constexpr qsizetype leastPart = 200;

// A line that starts a list item: the items before it are final in a stream. (So are a table's
// rows, but Qt lays out a whole table again whenever a row is added: a table is written in one
// part.)
bool startsItem(QStringView line) {
    if (line.size() >= 2 && (line[0] == u'-' || line[0] == u'*' || line[0] == u'+') && line[1] == u' ') return true;
    qsizetype digits = 0;
    while (digits < line.size() && digits < 9 && line[digits].isDigit()) ++digits;
    return digits > 0 && digits + 1 < line.size() && (line[digits] == u'.' || line[digits] == u')') &&
           line[digits + 1] == u' ';
}

bool hasStrongLetter(const QString &text) {
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirL || d == QChar::DirR || d == QChar::DirAL) return true;
    }
    return false;
}

} // namespace

// A painted text of the message: plain text in one style, laid out at one width.
struct MessageLayout::TextBox {
    QString text;
    toolkit::TextStyle style;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    double width = -1;

    // `ofTheMessage`: the text comes from the message (its own words, its thinking, its receipt)
    // and shows whenever there is one, so its document is made as soon as it is set, in the step
    // that lays the message out. The fixed status texts ("Working…", "Message failed", …) show in
    // a few states only: their document waits until one is first measured, painted or read.
    TextBox(QObject *owner, bool ofTheMessage) : owner_(owner), ofTheMessage_(ofTheMessage) {}

    // A message has six boxes and shows one or two: the others cost no document, no layout and
    // no shaped glyphs. Once made, a document stays (pointers to it are handed out) and follows
    // every change; the message's layout owns it.
    QTextDocument &doc() const {
        if (!doc_) {
            doc_ = new QTextDocument(owner_);
            doc_->setUndoRedoEnabled(false);
            doc_->setDocumentMargin(0);
            if (set_) fill();
        }
        return *doc_;
    }

    // Returns whether anything changed. `growing`: the text grows at its end (a think block while
    // it streams in): what arrived is appended, and a long paragraph is written in pieces, blocks
    // of their own, since Qt lays out a changed block whole; it is written whole again once it
    // no longer grows.
    bool set(const QString &t, const toolkit::TextStyle &s, Qt::LayoutDirection d, bool growing = false) {
        if (set_ && t == text && s == style && d == direction && (growing || !pieces_)) return false;
        // A line break of "\r\n" split between two updates would be two.
        const bool append = growing && doc_ && s == style && d == direction && t.size() > text.size() &&
                            !text.endsWith(u'\r') && t.startsWith(text);
        const qsizetype had = text.size();
        set_ = true;
        text = t;
        style = s;
        direction = d;
        if (append) {
            this->append(had); // at the width it has: setting one lays out all of it again
            return true;
        }
        if (doc_) fill();
        else if (ofTheMessage_ && !text.isEmpty()) doc();
        width = -1;
        return true;
    }

private:
    // Characters a piece of a growing paragraph holds at least, as an answer's pieces do.
    static constexpr qsizetype piece = 600;
    // Marks a block that goes on with the paragraph of the block before it.
    static constexpr int continuesParagraph = QTextFormat::UserProperty + 1;

    // A paragraph goes the way of its first letter; one without a letter of its own goes the
    // view's way. (The document's own direction would hold for every paragraph.)
    QTextBlockFormat blockFormat(const QString &blockText) const {
        QTextBlockFormat f;
        if (!hasStrongLetter(blockText)) f.setLayoutDirection(direction);
        if (style.height > 0) f.setLineHeight(style.size * style.height, QTextBlockFormat::FixedHeight);
        return f;
    }

    void fill() const {
        QTextDocument &doc = *doc_;
        const toolkit::TextStyle &s = style;
        doc.setDefaultFont(s.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
        doc.setPlainText(text);
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            b.layout()->setCacheEnabled(true);
            if (!hasStrongLetter(b.text())) {
                QTextBlockFormat f;
                f.setLayoutDirection(direction);
                QTextCursor(b).mergeBlockFormat(f);
            }
        }
        if (s.height > 0) {
            QTextCursor all(&doc);
            all.select(QTextCursor::Document);
            QTextBlockFormat f;
            f.setLineHeight(s.size * s.height, QTextBlockFormat::FixedHeight);
            all.mergeBlockFormat(f);
        }
        pieces_ = false;
    }

    // Appends text_ from `from` on: the blocks it changes or adds are formatted as fill() does,
    // and a last block longer than two pieces is cut where a piece may end.
    void append(qsizetype from) {
        QTextDocument &doc = *doc_;
        QTextCursor edit(&doc);
        edit.beginEditBlock();
        edit.movePosition(QTextCursor::End);
        const int changed = doc.lastBlock().blockNumber();
        edit.insertText(text.mid(from));
        for (QTextBlock b = doc.findBlockByNumber(changed); b.isValid(); b = b.next()) {
            b.layout()->setCacheEnabled(true);
            if (b.blockFormat().boolProperty(continuesParagraph)) continue;
            const QTextBlockFormat f = blockFormat(b.text());
            if (b.blockFormat() != f) QTextCursor(b).setBlockFormat(f);
        }
        for (;;) {
            const QTextBlock last = doc.lastBlock();
            const QString words = last.text();
            const qsizetype cut =
                answer::nextPieceStart(words, 0, piece, words.size() - piece, piece, 2 * answer::AnswerRenderer::longRun);
            if (cut < 0) break;
            // The piece after the cut goes the paragraph's way.
            QTextBlockFormat f = blockFormat(QString());
            f.setLayoutDirection(last.textDirection());
            f.setProperty(continuesParagraph, true);
            edit.setPosition(last.position() + int(cut));
            edit.insertBlock(f);
            doc.lastBlock().layout()->setCacheEnabled(true);
            pieces_ = true;
        }
        edit.endEditBlock();
    }

    QObject *owner_;
    bool ofTheMessage_;
    mutable QTextDocument *doc_ = nullptr;
    bool set_ = false;
    mutable bool pieces_ = false; // the document holds a paragraph in pieces

public:
    double heightAt(double w) {
        if (w != width) {
            width = w;
            doc().setTextWidth(std::max(1.0, w));
        }
        return std::ceil(doc().size().height());
    }
    double idealWidth() const { return std::ceil(doc().idealWidth()); }

    void paint(QPainter *p, QPointF origin, const QRectF &clip, const QColor &highlight,
               const QList<Selection> &selections, int partIndex) const {
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, style.color);
        QTextDocument &doc = this->doc();
        for (const Selection &s : selections) {
            if (s.part != partIndex || s.from == s.to) continue;
            QTextCursor c(&doc);
            c.setPosition(std::clamp(s.from, 0, doc.characterCount() - 1));
            c.setPosition(std::clamp(s.to, 0, doc.characterCount() - 1), QTextCursor::KeepAnchor);
            QTextCharFormat f;
            f.setBackground(highlight);
            ctx.selections.append({c, f});
        }
        p->save();
        p->translate(origin);
        ctx.clip = clip.translated(-origin);
        p->setClipRect(ctx.clip, Qt::IntersectClip);
        doc.documentLayout()->draw(p, ctx);
        p->restore();
    }
};

bool MessageLayout::Part::isPainted() const {
    switch (kind) {
    case Kind::userText:
    case Kind::thinkingText:
    case Kind::answer:
    case Kind::working:
    case Kind::failure:
    case Kind::receipt:
    case Kind::toolsUnavailable:
        return true;
    default:
        return false;
    }
}

MessageLayout::MessageLayout(MessageServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)), theme_(toolkit::Theme::current()), texts_(AppStrings::current()) {
    user_ = std::make_unique<TextBox>(this, true);
    thinkingText_ = std::make_unique<TextBox>(this, true);
    working_ = std::make_unique<TextBox>(this, false);
    failure_ = std::make_unique<TextBox>(this, false);
    receipt_ = std::make_unique<TextBox>(this, true);
    tools_ = std::make_unique<TextBox>(this, false);
}

MessageLayout::~MessageLayout() {
    // The answer's document goes first: its change signal must not reach a half-destroyed layout.
    if (answer_) answer_->disconnect(this);
}

void MessageLayout::setContext(const toolkit::ThemeData &theme, const AppStrings &texts, Qt::LayoutDirection direction) {
    theme_ = theme;
    texts_ = texts;
    direction_ = direction;
    updating_ = true;
    rebuildStyles();
    syncTexts();
    updating_ = false;
    sourcesCache_ = {};
    finish(QRectF(0, 0, width_, std::max(height_, 1.0)));
}

void MessageLayout::rebuildStyles() {
    if (!answer_) return;
    answer_->setStyle(AnswerStyle::of(theme_, AnswerStyle::messageStyle(theme_)));
    answer_->setDirection(direction_);
    answer_->setTexts(texts_);
}

void MessageLayout::setInput(const MessageBubbleInput &input) {
    apply(input, false);
}

void MessageLayout::setInputInSteps(const MessageBubbleInput &input) {
    apply(input, true);
}

void MessageLayout::apply(const MessageBubbleInput &input, bool inSteps) {
    steps_.reset();
    const bool other = input.message.id != input_.message.id || input.message.role != input_.message.role;
    // A streamed answer that comes back under the id the service gave it keeps its document:
    // only what its final text changes is written again.
    const bool renamedStream = other && input.message.role == input_.message.role && answer_ && answer_->isStreaming();
    const QList<Source> oldSources = input_.message.sources;
    const QString oldContent = input_.message.content;
    input_ = input;
    if (other) {
        // Another message: nothing of the old one's state carries over.
        thinking_ = {};
        stepsExpanded_ = false;
        sourcesExpanded_ = false;
        sourcesCache_ = {};
        if (!renamedStream) answer_.reset();
    }
    const Message &m = input_.message;
    // A streamed answer's think block is searched for its end only in what arrived.
    if (isUser()) split_ = ThinkingSplit{std::nullopt, m.content, false};
    else if (!other && m.content.startsWith(oldContent)) split_ = ThinkingSplit::of(m.content, split_, oldContent.size());
    else split_ = ThinkingSplit::of(m.content);
    flags_ = MessageFlags::of(input_);
    updating_ = true;
    QRectF dirty;
    if (!isUser()) {
        thinking_.thinking = split_.thinking.value_or(QString());
        thinking_.live = split_.open && input_.active;
        if (!split_.content.isEmpty()) {
            if (!answer_) {
                answer_ = std::make_unique<AnswerDocument>();
                answer_->setTrees(&AnswerTrees::shared());
                rebuildStyles();
                answer_->setWidth(width_);
                connect(answer_.get(), &AnswerDocument::changed, this, &MessageLayout::onAnswerChanged);
            }
            if (other || !sameSources(oldSources, m.sources)) answer_->setSources(m.sources);
            // A long finished answer not written yet may be written in parts, as a stream of it
            // would be. A text that may define a link reference is not: each part would be
            // written whole.
            if (inSteps && !input_.active && answer_->markdown().isEmpty() && split_.content.size() >= stepsFrom &&
                !split_.content.contains(QLatin1String("]:")))
                steps_ = Steps{};
            // A streamed answer grows in place; once it stops streaming it is built once more.
            else if (answer_->markdown() != split_.content || (answer_->isStreaming() && !input_.active))
                answer_->setMarkdown(split_.content, input_.active);
        } else {
            answer_.reset();
        }
    }
    syncTexts();
    syncImages();
    syncEditor();
    updating_ = false;
    // Repaint everything of this message; streaming hosts clip the repaint to the screen.
    dirty = QRectF(0, 0, width_, std::max(height_, 1.0));
    finish(dirty);
}

MessageLayout::StepCosts &MessageLayout::stepCosts() {
    static StepCosts costs;
    return costs;
}

qsizetype MessageLayout::nextStop(double budget, qsizetype *prose, qsizetype *rows) {
    Steps &s = *steps_;
    const QString &text = split_.content;
    const StepCosts &costs = stepCosts();
    *prose = *rows = 0;
    bool table = false; // the part holds a table: it ends with it
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', s.scanned);
        if (end < 0) {
            *prose += text.size() - s.scanned;
            return text.size();
        }
        const QStringView line = QStringView(text).mid(s.scanned, end - s.scanned);
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == u' ') ++indent;
        const QStringView rest = line.mid(indent);
        const bool row = s.fence.isNull() && rest.startsWith(u'|');
        // A table is a part of its own, however short the part before (which ends with the
        // table's first line, as any part ends with the first line of the next block): Qt
        // lays a table out whole, and the two together would make one long step.
        const bool tableNext = row && s.lastBlank && *prose + *rows > 0;
        s.scanned = end + 1;
        table = table || (row && !tableNext);
        // The line that opens a table ends the part before as a paragraph's line.
        (row && !tableNext ? *rows : *prose) += line.size() + 1;
        const bool blank = rest.trimmed().isEmpty();
        qsizetype run = 0;
        if (indent < 4 && !rest.isEmpty() && (rest[0] == u'`' || rest[0] == u'~')) {
            while (run < rest.size() && rest[run] == rest[0]) ++run;
            if (run < 3) run = 0;
        }
        bool stop = false;
        if (!s.fence.isNull()) {
            // A closed fence is final at once; nothing inside one is a place to stop.
            if (run >= s.fenceLength && rest[0] == s.fence && rest.mid(run).trimmed().isEmpty()) {
                s.fence = QChar();
                stop = true;
            }
        } else if (run > 0) {
            s.fence = rest[0];
            s.fenceLength = run;
        } else if (!blank) {
            // The first line of a block after a blank line, or of the next item.
            stop = s.lastBlank || startsItem(rest);
        }
        s.lastBlank = blank;
        const double cost = double(*prose) * costs.msPerCharacter + double(*rows) * costs.msPerTableCharacter;
        if (stop && (cost >= budget || table || tableNext)) {
            // The part's last line opens the next block: a row there is written as a line of
            // text, the table's other rows waiting for the next part.
            if (row && !tableNext) {
                *rows -= line.size() + 1;
                *prose += line.size() + 1;
            }
            return s.scanned;
        }
    }
}

bool MessageLayout::buildStep(const QDeadlineTimer &deadline, bool started) {
    if (!steps_) return true;
    const QString &text = split_.content;
    updating_ = true;
    bool wrote = false;
    do {
        QElapsedTimer clock;
        clock.start();
        const double left = double(std::max<qint64>(0, deadline.remainingTimeNSecs())) / 1e6;
        const Steps before = *steps_;
        StepCosts &costs = stepCosts();
        qsizetype prose = 0, rows = 0;
        const qsizetype stop = nextStop(std::max(double(leastPart) * costs.msPerCharacter, left * 0.8), &prose, &rows);
        const bool last = stop >= text.size() || stop > AnswerDocument::maxShownLength;
        const double predicted = double(prose) * costs.msPerCharacter + double(rows) * costs.msPerTableCharacter;
        if ((wrote || started) && predicted > left) {
            *steps_ = before; // more than is left of this step: the next one writes it
            break;
        }
        wrote = true;
        if (last) {
            // The rest, as the end of a stream writes it: the parts written stay.
            steps_.reset();
            answer_->setMarkdown(text, false);
        } else {
            answer_->setMarkdown(text.left(stop), true);
            steps_->written = stop;
        }
        // A part with table rows teaches what they cost (its few other characters at their
        // own cost); one without, what prose costs. The last part too: a table often ends an
        // answer.
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (rows > 0) {
            const double perRowCharacter = std::max(0.0, ms - double(prose) * costs.msPerCharacter) / double(rows);
            costs.msPerTableCharacter = std::clamp(0.7 * costs.msPerTableCharacter + 0.3 * perRowCharacter, 0.0005, 0.2);
        } else {
            const double perCharacter = ms / double(std::max<qsizetype>(1, prose));
            costs.msPerCharacter = std::clamp(0.7 * costs.msPerCharacter + 0.3 * perCharacter, 0.0002, 0.05);
        }
        if (last) break;
    } while (!deadline.hasExpired());
    updating_ = false;
    if (steps_) return false;
    finish(QRectF(0, 0, width_, std::max(height_, 1.0)));
    return true;
}

void MessageLayout::completeBuild() {
    if (!steps_) return;
    steps_.reset();
    updating_ = true;
    answer_->setMarkdown(split_.content, false);
    updating_ = false;
    finish(QRectF(0, 0, width_, std::max(height_, 1.0)));
}

void MessageLayout::syncTexts() {
    const toolkit::ColorScheme &c = theme_.colorScheme;
    const toolkit::TextTheme &t = theme_.textTheme;
    const Message &m = input_.message;
    if (isUser()) {
        user_->set(m.content, AnswerStyle::messageStyle(theme_), direction_);
        return;
    }
    toolkit::TextStyle thinkingStyle = t.bodyMedium.withColor(c.onSurfaceVariant);
    thinkingStyle.height = 1.55;
    thinkingText_->set(thinking_.thinking, thinkingStyle, direction_, thinking_.live);
    working_->set(texts_.working(), t.bodyMedium.withColor(c.onSurfaceVariant), direction_);
    failure_->set(texts_.messageFailed(), t.bodyMedium.withColor(c.error), direction_);
    const toolkit::TextStyle small = t.bodySmall.withColor(c.onSurfaceVariant);
    receipt_->set(m.receipt ? receiptLine(texts_, *m.receipt) : QString(), small, direction_);
    tools_->set(texts_.receiptToolsUnavailable(), small, direction_);
}

void MessageLayout::syncImages() {
    const QList<GeneratedFile> files = isUser() ? QList<GeneratedFile>() : imageFilesOf(input_.message.files);
    QList<GeneratedImageSlot *> next;
    for (const GeneratedFile &f : files) {
        GeneratedImageSlot *slot = nullptr;
        for (GeneratedImageSlot *s : std::as_const(images_))
            if (s->file().id == f.id) slot = s;
        if (slot) {
            images_.removeOne(slot);
            slot->setFile(f);
        } else {
            slot = new GeneratedImageSlot(f, services_.loadFile, this);
            connect(slot, &GeneratedImageSlot::changed, this, [this] {
                const double top = part(Kind::image) ? part(Kind::image)->rect.top() : 0;
                finish(QRectF(0, top, width_, std::max(height_ - top, 1.0)));
            });
        }
        next.append(slot);
    }
    qDeleteAll(images_);
    images_ = next;
}

void MessageLayout::syncEditor() {
    const bool editing = isUser() && input_.editing;
    if (editing && !editor_) {
        editor_ = MessageEditor::makeDocument(input_.editDraft.value_or(input_.message.content), theme_, this);
        // The editor grows with its text, up to its last line.
        connect(editor_, &QTextDocument::contentsChanged, this, [this] { finish(QRectF(0, 0, width_, 0)); });
    } else if (!editing && editor_) {
        // Later: an editor widget may still show it until the host places the widgets again.
        editor_->disconnect(this);
        editor_->deleteLater();
        editor_ = nullptr;
    }
}

void MessageLayout::setWidth(double width) {
    width = std::max(1.0, width);
    if (width == width_) return;
    width_ = width;
    updating_ = true;
    if (answer_) answer_->setWidth(width);
    updating_ = false;
    finish(QRectF(0, 0, width_, std::max(height_, 1.0)));
}

void MessageLayout::onAnswerChanged(const AnswerDocument::Change &change) {
    if (updating_) return;
    const Part *a = part(Kind::answer);
    const double top = a ? a->rect.top() : 0;
    if (change.newHeight == change.oldHeight && a) {
        emit changed(change.rect(width_).translated(0, top), false);
        return;
    }
    finish(change.rect(width_).translated(0, top));
}

void MessageLayout::finish(const QRectF &dirty) {
    if (updating_) return;
    const QList<Part> before = parts_;
    const double oldHeight = height_;
    relayout();
    bool moved = before.size() != parts_.size() || oldHeight != height_;
    for (qsizetype i = 0; !moved && i < parts_.size(); ++i)
        moved = before[i].kind != parts_[i].kind || before[i].rect != parts_[i].rect || before[i].key != parts_[i].key;
    const double bottom = std::max(oldHeight, height_);
    QRectF area(0, std::clamp(dirty.top(), 0.0, bottom), width_, 0);
    // Moved parts leave and take places anywhere below the change.
    area.setBottom(moved ? bottom : std::clamp(dirty.bottom(), area.top(), bottom));
    emit changed(area, moved);
}

double MessageLayout::sourcesHeight() {
    SourcesCache key{width_, sourcesExpanded_, input_.message.sources.size(), split_.content.size(), 0};
    if (key.width != sourcesCache_.width || key.expanded != sourcesCache_.expanded ||
        key.sources != sourcesCache_.sources || key.answerLength != sourcesCache_.answerLength) {
        key.height = SourceChips::heightFor(theme_, texts_, input_.message.sources, split_.content, sourcesExpanded_,
                                            int(width_));
        sourcesCache_ = key;
    }
    return sourcesCache_.height;
}

void MessageLayout::relayout() {
    parts_.clear();
    const double W = width_;
    const bool rtl = direction_ == Qt::RightToLeft;
    const QString &id = input_.message.id;
    double y = 0;
    bool first = true;
    const auto add = [&](Kind kind, QRectF rect, QString key, int index = 0) {
        parts_.append({kind, rect, index, std::move(key)});
    };
    const auto space = [&](double g) {
        if (!first) y += g;
        first = false;
    };
    // x of a box of width w at the start (or end) of the line.
    const auto atStart = [&](double w) { return rtl ? W - w : 0.0; };
    const auto atEnd = [&](double w) { return rtl ? 0.0 : W - w; };

    if (isUser()) {
        if (editor_) {
            const double h = MessageEditor::heightFor(theme_, *editor_, W);
            add(Kind::editor, QRectF(0, y, W, h), QStringLiteral("edit-") + id);
            y += h;
        } else {
            const double maxWidth = std::floor(W * bubbleMaxFraction);
            const double inner = std::max(1.0, maxWidth - 2 * bubblePaddingH);
            double textHeight = user_->heightAt(inner);
            const double bw = std::min(maxWidth, user_->idealWidth() + 2 * bubblePaddingH);
            // Laid out again at the bubble's own width, so that right-to-left text aligns
            // inside the bubble rather than at the edge of the widest one.
            if (bw - 2 * bubblePaddingH < inner) textHeight = user_->heightAt(std::max(1.0, bw - 2 * bubblePaddingH));
            const double bh = textHeight + 2 * bubblePaddingV;
            add(Kind::userText, QRectF(atEnd(bw), y, bw, bh), QStringLiteral("user-bubble-") + id);
            y += bh;
            const QList<MessageActionRow::Action> actions = MessageActionRow::actionsOf(input_);
            if (!actions.isEmpty()) {
                y += 4;
                const double aw = MessageActionRow::widthFor(int(actions.size()));
                add(Kind::actions, QRectF(atEnd(aw), y, aw, MessageActionRow::buttonSize), QStringLiteral("actions-") + id);
                y += MessageActionRow::buttonSize;
            }
        }
        height_ = y;
        captureBottom_ = 0;
        return;
    }

    const Message &m = input_.message;
    if (input_.status) {
        space(gap);
        const double h = WorkingLine::heightFor(theme_, texts_, *input_.status, stepsExpanded_, W, services_.serverNames);
        add(Kind::status, QRectF(0, y, W, h), QStringLiteral("working-line"));
        y += h;
        if (input_.status->viewHeight) {
            const double vh = input_.status->viewHeight(int(W));
            if (vh > 0) {
                y += gap;
                add(Kind::statusView, QRectF(0, y, W, vh), QString());
                y += vh;
            }
        }
    }
    if (split_.thinking) {
        space(gap);
        const QSizeF size = ThinkingToggle::sizeFor(theme_, thinking_.live ? texts_.thinkingLive() : texts_.thoughtProcess());
        add(Kind::thinkingToggle, QRectF(QPointF(atStart(size.width()), y), size), QStringLiteral("thinking-") + id);
        y += size.height();
        if (thinking_.isOpen() && !thinking_.thinking.isEmpty()) {
            y += 4;
            const double h = thinkingText_->heightAt(std::max(1.0, W - thinkingIndent));
            add(Kind::thinkingText, QRectF(0, y, W, h), QStringLiteral("thinking-text"));
            y += h;
        }
    }
    if (answer_) {
        space(gap);
        const double h = std::ceil(answer_->height());
        add(Kind::answer, QRectF(0, y, W, h), QStringLiteral("answer-") + id);
        y += h;
    } else if (input_.active && !input_.status && !split_.thinking) {
        space(gap);
        const double h = working_->heightAt(W);
        add(Kind::working, QRectF(0, y, W, h), QStringLiteral("working-") + id);
        y += h;
    }
    for (int i = 0; i < images_.size(); ++i) {
        space(i == 0 ? gap : imageSpacing);
        const GeneratedImageSlot &slot = *images_[i];
        const QSizeF size = GeneratedImage::sizeFor(slot, W, theme_, texts_);
        const QString fileId = slot.file().id;
        const QString key = slot.state() == GeneratedImageSlot::State::loading ? QStringLiteral("image-loading-") + fileId
                            : slot.state() == GeneratedImageSlot::State::shown ? QStringLiteral("image-") + fileId
                                                                               : QStringLiteral("image-expired-") + fileId;
        add(Kind::image, QRectF(QPointF(atStart(size.width()), y), size), key, i);
        y += size.height();
    }
    if (!m.sources.isEmpty()) {
        first = false; // the chips keep their own space above
        const double h = sourcesHeight();
        add(Kind::sources, QRectF(0, y, W, h), QStringLiteral("sources-") + id);
        y += h;
    }
    if (m.status == MessageStatus::error && m.content.isEmpty()) {
        space(gap);
        const double h = failure_->heightAt(W);
        add(Kind::failure, QRectF(0, y, W, h), QStringLiteral("failure-") + id);
        y += h;
    }
    if (input_.active && !m.content.isEmpty()) {
        space(gap);
        add(Kind::progress, QRectF(atStart(progressWidth), y, progressWidth, progressHeight), QStringLiteral("progress-") + id);
        y += progressHeight;
    }
    captureBottom_ = y;
    if (m.receipt) {
        space(gap);
        const double h = receipt_->heightAt(W);
        add(Kind::receipt, QRectF(0, y, W, h), QStringLiteral("receipt-") + id);
        y += h;
        if (m.receipt->toolsUnavailable) {
            space(2);
            const double th = tools_->heightAt(W);
            add(Kind::toolsUnavailable, QRectF(0, y, W, th), QStringLiteral("tools-unavailable-") + id);
            y += th;
        }
    }
    const QList<MessageActionRow::Action> actions = MessageActionRow::actionsOf(input_);
    if (!actions.isEmpty()) {
        space(4);
        const double aw = MessageActionRow::widthFor(int(actions.size()));
        add(Kind::actions, QRectF(atStart(aw), y, aw, MessageActionRow::buttonSize), QStringLiteral("actions-") + id);
        y += MessageActionRow::buttonSize;
    }
    height_ = y;
}

const MessageLayout::Part *MessageLayout::part(PartKind kind, int index) const {
    const int i = partIndex(kind, index);
    return i < 0 ? nullptr : &parts_[i];
}

int MessageLayout::partIndex(PartKind kind, int index) const {
    for (int i = 0; i < parts_.size(); ++i)
        if (parts_[i].kind == kind && parts_[i].index == index) return i;
    return -1;
}

QRectF MessageLayout::captureRect() const {
    if (isUser() || captureBottom_ <= 0) return {};
    return QRectF(0, 0, width_, captureBottom_);
}

MessageLayout::TextBox *MessageLayout::boxOf(PartKind kind) const {
    switch (kind) {
    case Kind::userText: return user_.get();
    case Kind::thinkingText: return thinkingText_.get();
    case Kind::working: return working_.get();
    case Kind::failure: return failure_.get();
    case Kind::receipt: return receipt_.get();
    case Kind::toolsUnavailable: return tools_.get();
    default: return nullptr;
    }
}

QPointF MessageLayout::textOrigin(int index) const {
    if (index < 0 || index >= parts_.size()) return {};
    const Part &p = parts_[index];
    switch (p.kind) {
    case Kind::userText: return p.rect.topLeft() + QPointF(bubblePaddingH, bubblePaddingV);
    case Kind::thinkingText:
        return direction_ == Qt::RightToLeft ? p.rect.topLeft() : p.rect.topLeft() + QPointF(thinkingIndent, 0);
    default: return p.rect.topLeft();
    }
}

QTextDocument *MessageLayout::textDocument(int index) const {
    if (index < 0 || index >= parts_.size()) return nullptr;
    if (parts_[index].kind == Kind::answer) return answer_ ? answer_->textDocument() : nullptr;
    TextBox *box = boxOf(parts_[index].kind);
    return box ? &box->doc() : nullptr;
}

void MessageLayout::paint(QPainter *painter, const QRectF &clip, const QList<Selection> &selections,
                          const QColor &ground) const {
    const toolkit::ColorScheme &c = theme_.colorScheme;
    const QColor highlight = toolkit::Theme::paletteFor(theme_).color(QPalette::Highlight);
    for (int i = 0; i < parts_.size(); ++i) {
        const Part &p = parts_[i];
        if (!p.isPainted() || !p.rect.intersects(clip)) continue;
        switch (p.kind) {
        case Kind::userText: {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            const QColor fill = c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface;
            NembrixCutBorder(toolkit::cuts::control).fill(*painter, p.rect, fill);
            painter->restore();
            user_->paint(painter, textOrigin(i), clip.intersected(p.rect), highlight, selections, i);
            break;
        }
        case Kind::thinkingText: {
            const double x = direction_ == Qt::RightToLeft ? p.rect.right() - 2 : p.rect.left();
            painter->fillRect(QRectF(x, p.rect.top(), 2, p.rect.height()), c.outlineVariant);
            thinkingText_->paint(painter, textOrigin(i), clip.intersected(p.rect), highlight, selections, i);
            break;
        }
        case Kind::answer: {
            QAbstractTextDocumentLayout::PaintContext ctx;
            for (const Selection &s : selections) {
                if (s.part != i || s.from == s.to) continue;
                QTextCharFormat f;
                f.setBackground(highlight);
                for (const QTextCursor &cur : answer_->selectionCursors(s.from, s.to)) ctx.selections.append({cur, f});
            }
            painter->save();
            painter->translate(p.rect.topLeft());
            answer_->paint(painter, clip.intersected(p.rect).translated(-p.rect.topLeft()), ctx, ground);
            painter->restore();
            break;
        }
        default:
            if (TextBox *box = boxOf(p.kind)) box->paint(painter, textOrigin(i), clip.intersected(p.rect), highlight, selections, i);
            break;
        }
    }
}

MessageLayout::TextPosition MessageLayout::hitTest(QPointF point, Qt::HitTestAccuracy accuracy) const {
    for (int i = 0; i < parts_.size(); ++i) {
        const Part &p = parts_[i];
        if (!p.isPainted() || !p.rect.contains(point)) continue;
        const QPointF local = point - textOrigin(i);
        if (p.kind == Kind::answer) return {i, answer_->hitTest(local, accuracy)};
        const int pos = boxOf(p.kind)->doc().documentLayout()->hitTest(local, accuracy);
        return {i, pos};
    }
    return {};
}

AnswerDocument::Target MessageLayout::targetAt(QPointF point) const {
    const Part *a = part(Kind::answer);
    if (!a || !a->rect.contains(point)) return {};
    return answer_->targetAt(point - a->rect.topLeft());
}

QString MessageLayout::plainText(int index, int from, int to) const {
    if (index < 0 || index >= parts_.size()) return {};
    if (parts_[index].kind == Kind::answer) return answer_->plainText(from, to);
    QTextDocument *doc = textDocument(index);
    if (!doc) return {};
    QTextCursor c(doc);
    c.setPosition(std::clamp(std::min(from, to), 0, doc->characterCount() - 1));
    c.setPosition(std::clamp(std::max(from, to), 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
    return c.selection().toPlainText();
}

void MessageLayout::toggleThinking() {
    thinking_.toggle();
    const Part *t = part(Kind::thinkingToggle);
    const double top = t ? t->rect.top() : 0;
    finish(QRectF(0, top, width_, std::max(height_ - top, 1.0)));
}

void MessageLayout::setStepsExpanded(bool expanded) {
    if (expanded == stepsExpanded_) return;
    stepsExpanded_ = expanded;
    finish(QRectF(0, 0, width_, std::max(height_, 1.0)));
}

void MessageLayout::statusViewResized() {
    const Part *view = part(Kind::statusView);
    if (!view) return;
    const double top = view->rect.top();
    finish(QRectF(0, top, width_, std::max(height_ - top, 1.0)));
}

void MessageLayout::setSourcesExpanded(bool expanded) {
    if (expanded == sourcesExpanded_) return;
    sourcesExpanded_ = expanded;
    const Part *s = part(Kind::sources);
    const double top = s ? s->rect.top() : 0;
    finish(QRectF(0, top, width_, std::max(height_ - top, 1.0)));
}

double MessageLayout::estimateHeight(const Message &message, double width) {
    // About 7.5 pixels a character at the answer's size, 25 a line, plus the parts around.
    const bool user = message.role == MessageRole::user;
    const double textWidth = std::max(40.0, user ? width * bubbleMaxFraction - 2 * bubblePaddingH : width);
    const double perLine = std::max(1.0, std::floor(textWidth / 7.5));
    double lines = 0;
    for (const QStringView line : QStringView(message.content).split(QLatin1Char('\n')))
        lines += std::max(1.0, std::ceil(line.size() / perLine));
    double h = lines * 25;
    if (user) return h + 2 * bubblePaddingV;
    h += 8 + MessageActionRow::buttonSize;
    if (message.receipt) h += 24;
    for (const GeneratedFile &f : imageFilesOf(message.files)) {
        Q_UNUSED(f);
        h += std::min(width, GeneratedImage::placeholderSide) + imageSpacing;
    }
    if (!message.sources.isEmpty()) h += 40;
    return h;
}
