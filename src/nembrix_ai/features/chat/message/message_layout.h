#pragma once
// One message laid out for a width as a column of parts, without a widget of its own.
//
// The chat view keeps one MessageLayout per message it shows (an LRU is enough: a layout
// rebuilds from its input), lays out only what is visible, and paints and hit-tests the
// layout itself; the parts that need widgets are placed over it by MessagePartWidgets,
// which recycles them. MessageBubble hosts one layout the same way, as a plain widget.
//
// Parts, top to bottom, in message coordinates (x from 0 to width(), y from 0 down):
//
//   user message      userText (painted: the bubble at the line's end, at most 80% wide)
//                     or editor (widget: MessageEditor), then actions (widget)
//   assistant message status (widget: WorkingLine) and statusView (the host's own view,
//                     e.g. the approval card, of TurnStatus::viewHeight), thinkingToggle
//                     (widget: ThinkingToggle) and thinkingText (painted), answer (painted:
//                     the AnswerDocument; its code blocks get toolbars), working (painted),
//                     image × n (widget: GeneratedImage), sources (widget: SourceChips),
//                     failure (painted), progress (widget), then below captureRect():
//                     receipt and toolsUnavailable (painted), actions (widget)
//
// The painted parts are drawn by paint() under a clip; the others only reserve their
// rectangle. Widget heights come from the widgets' static measures, so a layout never needs
// a widget to know its height. Hover and focus never change a height: the action row keeps
// its place while hidden.
//
// What the user chose for this message (thinking block open or closed, steps and sources
// shown, images downloaded, the editor's text) lives here too, so that recycled widgets
// find it again; the widgets write it back through the setters below.
//
// Any change (new input, a streamed delta, a code block folded, an image arrived, a toggle)
// emits changed() with the area to repaint; `partsMoved` tells the host to place the
// widgets again (and, in a list, to move the messages below).

#include "nembrix_ai/features/chat/markdown/answer_document.h"
#include "nembrix_ai/features/chat/message/message_bubble_input.h"
#include "nembrix_ai/features/chat/message/message_flags.h"
#include "nembrix_ai/features/chat/message/thinking_block.h"
#include "nembrix_ai/features/chat/message/thinking_split.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/theme_data.h"

#include <QAbstractTextDocumentLayout>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class GeneratedImageSlot;
class QDeadlineTimer;
class QPainter;
class QTextDocument;

class MessageLayout : public QObject {
    Q_OBJECT
public:
    enum class PartKind {
        userText, editor, status, statusView, thinkingToggle, thinkingText, answer, working,
        image, sources, failure, progress, receipt, toolsUnavailable, actions,
    };

    struct Part {
        PartKind kind = PartKind::answer;
        QRectF rect;   // message coordinates
        int index = 0; // image: its place among the message's image files
        QString key;   // the control's key: "user-bubble-<id>", "receipt-<id>", "image-<id>" …
        bool isPainted() const;
    };

    // A place in a painted text part: the part's index in parts() and a cursor position in
    // its textDocument().
    struct TextPosition {
        int part = -1;
        int position = -1;
        bool isValid() const { return part >= 0 && position >= 0; }
    };
    // A selected range of one painted text part.
    struct Selection {
        int part = -1;
        int from = 0;
        int to = 0;
    };

    // Space between the parts of the column.
    static constexpr double gap = 8;
    static constexpr double bubbleMaxFraction = 0.8;
    static constexpr double bubblePaddingH = 14, bubblePaddingV = 10;
    static constexpr double thinkingIndent = 12; // the rule and its gap before the thinking text
    static constexpr double progressWidth = 24, progressHeight = 2;
    static constexpr double imageSpacing = 12;

    explicit MessageLayout(MessageServices services = {}, QObject *parent = nullptr);
    ~MessageLayout() override;

    // The look and language every message of a view shares. Until set: the application's
    // theme, the current texts, left to right.
    void setContext(const toolkit::ThemeData &theme, const AppStrings &texts, Qt::LayoutDirection direction);
    const toolkit::ThemeData &theme() const { return theme_; }
    const AppStrings &texts() const { return texts_; }
    Qt::LayoutDirection direction() const { return direction_; }
    const MessageServices &services() const { return services_; }

    // The message and what the turn engine says about it. An active answer that extends the
    // previous text is updated incrementally; when it stops being active it is rebuilt once.
    // Finishes a build in steps at once.
    void setInput(const MessageBubbleInput &input);
    // The same, for a host that lays out ahead while idle: a long finished answer of another
    // message is written a part at a time by buildStep(), so that no step takes long. Until
    // isComplete(), height() and parts() are those of the parts written so far (a prefix of the
    // answer, written as a stream of it would be); a host neither shows nor measures it.
    void setInputInSteps(const MessageBubbleInput &input);
    // Writes more of the answer until `deadline` (at least one part, unless `started`: the
    // host's step has done other work already, and a part that does not fit what is left of it
    // waits for the next step); true once complete.
    bool buildStep(const QDeadlineTimer &deadline, bool started = false);
    // What writing a character of an answer costs in a step (parse, write, lay out), as the last
    // parts went, so that the size of the next part follows it: prose, and table rows apart (Qt
    // lays each cell out more than once to find the columns' widths), each learned from the
    // parts that write it. Shared by the layouts of the UI thread; tests set it.
    struct StepCosts {
        double msPerCharacter = 0.002;
        double msPerTableCharacter = 0.008;
    };
    static StepCosts &stepCosts();
    bool isComplete() const { return !steps_; }
    // Writes the rest at once.
    void completeBuild();
    const MessageBubbleInput &input() const { return input_; }
    const QString &id() const { return input_.message.id; }
    bool isUser() const { return input_.message.role == MessageRole::user; }
    const ThinkingSplit &split() const { return split_; }
    const MessageFlags &flags() const { return flags_; }

    void setWidth(double width);
    double width() const { return width_; }
    double height() const { return height_; }

    const QList<Part> &parts() const { return parts_; }
    // The first part of `kind` (and `index`), or null.
    const Part *part(PartKind kind, int index = 0) const;
    int partIndex(PartKind kind, int index = 0) const;
    // What a saved picture of the answer shows: the column above the receipt line, on the
    // page's background. Empty for a user message.
    QRectF captureRect() const;

    // Paints the painted parts that meet `clip` (message coordinates; the painter's origin
    // at the message's top-left), with the given selections. `ground`: the opaque colour the
    // host painted under the message, when it has one (see AnswerDocument::paint).
    void paint(QPainter *painter, const QRectF &clip, const QList<Selection> &selections = {},
               const QColor &ground = {}) const;
    // Where a point falls in the painted text; invalid outside every text part.
    TextPosition hitTest(QPointF point, Qt::HitTestAccuracy accuracy = Qt::FuzzyHit) const;
    // A link, image or citation of the answer under a point.
    AnswerDocument::Target targetAt(QPointF point) const;
    // The document of a painted text part (the answer's is its AnswerDocument's), and where
    // its origin lies in message coordinates.
    QTextDocument *textDocument(int part) const;
    QPointF textOrigin(int part) const;
    QString plainText(int part, int from, int to) const;

    // The answer's document; null without an answer part.
    AnswerDocument *answer() const { return answer_.get(); }

    // State kept with the message.
    const ThinkingBlock &thinking() const { return thinking_; }
    void toggleThinking();
    bool stepsExpanded() const { return stepsExpanded_; }
    void setStepsExpanded(bool expanded);
    bool sourcesExpanded() const { return sourcesExpanded_; }
    void setSourcesExpanded(bool expanded);
    // The host's view over the statusView part may want another height (it unfolded, a
    // preview came in): asks it again and moves what follows.
    void statusViewResized();
    int imageCount() const { return int(images_.size()); }
    GeneratedImageSlot *image(int index) const { return images_.value(index); }
    // The editor's text while the user message is edited: made from the draft (else the
    // content) when editing starts, dropped when it ends.
    QTextDocument *editorDocument() const { return editor_; }

    // A guess at a message's height at `width` without laying it out, for messages not yet
    // seen.
    static double estimateHeight(const Message &message, double width);

signals:
    void changed(const QRectF &dirty, bool partsMoved);

private:
    struct TextBox;

    void apply(const MessageBubbleInput &input, bool inSteps);
    void rebuildStyles();
    void syncTexts();
    void syncImages();
    void syncEditor();
    void relayout();
    void finish(const QRectF &dirty);
    void onAnswerChanged(const AnswerDocument::Change &change);
    TextBox *boxOf(PartKind kind) const;
    double sourcesHeight();

    MessageServices services_;
    toolkit::ThemeData theme_;
    AppStrings texts_;
    Qt::LayoutDirection direction_ = Qt::LeftToRight;
    MessageBubbleInput input_;
    ThinkingSplit split_;
    MessageFlags flags_;

    std::unique_ptr<AnswerDocument> answer_;
    std::unique_ptr<TextBox> user_, thinkingText_, working_, failure_, receipt_, tools_;
    ThinkingBlock thinking_;
    bool stepsExpanded_ = false;
    bool sourcesExpanded_ = false;
    QList<GeneratedImageSlot *> images_;
    QTextDocument *editor_ = nullptr;

    double width_ = 600;
    double height_ = 0;
    double captureBottom_ = 0;
    QList<Part> parts_;
    struct SourcesCache {
        double width = -1;
        bool expanded = false;
        qsizetype sources = -1;
        qsizetype answerLength = -1;
        double height = 0;
    } sourcesCache_;

    bool updating_ = false;
    QRectF pendingDirty_;

    // A build in steps: how much of the answer's text is written, and where the scan for the
    // next place to stop stands.
    struct Steps {
        qsizetype written = 0;
        qsizetype scanned = 0;
        bool lastBlank = true; // the line before `scanned` is blank
        QChar fence;           // inside a fenced code block opened by this character
        qsizetype fenceLength = 0;
    };
    std::optional<Steps> steps_;
    // The end of the next part to write: past what is predicted to cost at least `budget` ms
    // (`prose` and `table` characters, see StepCosts), at a line where a stream would make what
    // comes before final; the text's end when there is none. A table (its rows starting with a
    // bar) is a part of its own.
    qsizetype nextStop(double budget, qsizetype *prose, qsizetype *table);
};
