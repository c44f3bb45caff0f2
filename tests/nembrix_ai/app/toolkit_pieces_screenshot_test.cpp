// Renders the toolkit's pieces for the signed-in screens, one sheet per theme, to
// build/screenshots/ for people to look at.
#include "nembrix_ai/app/app_theme.h"
#include "support/screenshot_page.h"
#include "nembrix_ai/app/error_retry.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/api/nembrix_api_exception.h"
#include "toolkit/collapsible_section.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/fonts.h"
#include "toolkit/hover_reveal.h"
#include "toolkit/icons.h"
#include "toolkit/list_state_view.h"
#include "toolkit/model_switch.h"
#include "toolkit/segmented_choice.h"
#include "toolkit/split_view.h"
#include "toolkit/theme.h"
#include "toolkit/wrap_layout.h"

#include "support/async_test_util.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

using namespace toolkit;
using namespace std::chrono_literals;

namespace {

// Paired by index with `kGroupIcons`: `chips()` counts over this list and reads the icon at the
// same position, so both must keep the same length and order.
const QStringList kGroups{"write", "code", "files", "blender", "products", "plan"};
const QStringList kGroupIcons{"edit", "code", "description", "view_in_ar", "hub", "lightbulb"};

using screenshots::text;

// A titled panel of the sheet.
QWidget *panel(const ThemeData &t, const QString &title, QLayout *content) {
    // The closing stretch takes the spare height, so a panel that shares a grid row with a taller
    // one keeps its title and content at the top.
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(text(title, t.textTheme.titleSmall, t.colorScheme.onSurfaceVariant));
    v->addLayout(content);
    v->addStretch(1);
    return w;
}

// Language and direction are separate arguments: `texts` only supplies the labels, and the caller
// must pass the direction that suits them. The fixed width of 380 makes the row wrap instead of
// growing with its chips.
QWidget *chips(const AppStrings &texts, Qt::LayoutDirection direction, bool centred) {
    auto *box = new QWidget;
    box->setLayoutDirection(direction);
    auto *flow = new WrapLayout(box, 8, 8);
    flow->setCentered(centred);
    for (int i = 0; i < kGroups.size(); ++i) flow->addWidget(makeChip(texts.suggestGroup(kGroups[i]), nullptr, kGroupIcons[i]));
    box->setFixedWidth(380);
    return box;
}

// The card's own margins still inset the content although the layout's are zero. A 330 x 150 card
// leaves 326 x 145 for `inner`: 1 + 3 off the width and 1 + 4 off the height.
QWidget *framed(QWidget *inner, QSize size) {
    auto *card = new Card;
    card->setContentsMargins(1, 1, 3, 4);
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(inner);
    card->setFixedSize(size);
    return card;
}

// The list has no parent yet; the view or section it is handed to takes it on. `addItem` makes the
// list the owner of each item.
QListWidget *rows(const ThemeData &t, const QStringList &items) {
    auto *list = new QListWidget;
    for (const QString &s : items)
        list->addItem(new QListWidgetItem(Icons::icon("chat_bubble_outline", t.colorScheme.onSurfaceVariant), s));
    return list;
}

// Every view gets the same two rows, an error builder and an empty text, so the four cells of the
// sheet differ only by the `setState` call made on them. The retry action is moved into the error
// widget, which keeps it for its button.
ListStateView *states(const ThemeData &t, const AppStrings &texts) {
    auto *view = new ListStateView(rows(t, {"Launch plan", "Blender scene clean-up"}),
                                   [](std::exception_ptr e, std::function<void()> retry) {
                                       return new ErrorRetry(e, std::move(retry));
                                   });
    view->setEmptyText(texts.noMemories());
    return view;
}

// A message card with its action buttons in a row below. `HoverReveal` ties the buttons to the
// pointer being over `row`; pinning them gives the hovered look without moving a real pointer.
QWidget *messageRow(const ThemeData &t, const QString &message, bool revealed) {
    auto *row = new QWidget;
    auto *v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *bubble = new Card;
    bubble->setColor(t.colorScheme.surfaceContainerHigh);
    auto *bl = new QHBoxLayout(bubble);
    bl->addWidget(text(message, t.textTheme.bodyMedium, t.colorScheme.onSurface));
    v->addWidget(bubble);
    auto *actions = new QWidget;
    auto *al = new QHBoxLayout(actions);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(2);
    // The stretch comes before the buttons, so it pushes them to the trailing edge.
    al->addStretch(1);
    const AppStrings texts;
    al->addWidget(makeIconButton("call_split", texts.forkConversation()));
    al->addWidget(makeIconButton("undo", texts.undoLastTurn()));
    al->addWidget(makeIconButton("edit", texts.editMessage()));
    v->addWidget(actions);
    auto *reveal = new HoverReveal(row, actions);
    reveal->setPinned(revealed);
    return row;
}

// Builds the whole page on the stack, grabs it, then paints the tool tip into the picture. The
// layouts make every piece a descendant of `page`, so all of them are freed on return.
QImage sheet(const ThemeData &t) {
    // Comes before any piece is built: chips, switches and icon buttons are not handed `t`, so the
    // theme in force has to be the same one.
    Theme::apply(t);
    const ColorScheme &s = t.colorScheme;
    const AppStrings en, ar(QStringLiteral("ar"));

    QWidget page;
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, t.pageBackground);
    page.setPalette(pal);
    auto *grid = new QGridLayout(&page);
    grid->setContentsMargins(28, 24, 28, 24);
    grid->setHorizontalSpacing(36);
    grid->setVerticalSpacing(28);

    // Wrapping rows, both directions.
    auto *wrap = new QVBoxLayout;
    wrap->setSpacing(16);
    wrap->addWidget(chips(en, Qt::LeftToRight, false));
    wrap->addWidget(chips(ar, Qt::RightToLeft, false));
    wrap->addWidget(chips(en, Qt::LeftToRight, true));
    grid->addWidget(panel(t, "Wrapping row: leading edge, right to left, centred", wrap), 0, 0);

    // List states in their order.
    auto *lists = new QGridLayout;
    lists->setSpacing(12);
    auto *loading = states(t, en);
    // The arguments are loading, error and whether the list is empty. Loading wins over empty
    // here, so this view shows progress.
    loading->setState(true, nullptr, true);
    loading->progress()->setPhase(0.3);
    auto *failed = states(t, en);
    // An error with nothing to list shows the error and its retry.
    failed->setState(false, std::make_exception_ptr(NembrixTransportException("no route")), true);
    auto *empty = states(t, en);
    empty->setState(false, nullptr, true);
    auto *loaded = states(t, en);
    // The same error as in `failed`, but the list has rows: they stay on show, since a failed
    // reload should not take away what was loaded before.
    loaded->setState(false, std::make_exception_ptr(NembrixTransportException("no route")), false);
    // Fills two columns row by row: cells 0 and 1 go to row 0, cells 2 and 3 to row 1.
    int cell = 0;
    for (ListStateView *v : {loading, failed, empty, loaded}) {
        lists->addWidget(framed(v, {330, 150}), cell / 2, cell % 2);
        ++cell;
    }
    grid->addWidget(panel(t, "List states: progress, error, empty, list (a failed reload)", lists), 0, 1);

    // Segmented choice and switches.
    auto *choices = new QVBoxLayout;
    choices->setSpacing(14);
    // Builds the segments anew for each language, so the icons stay the same while the labels
    // change.
    auto themeModes = [](const AppStrings &x) {
        return QList<SegmentedChoice::Segment>{{"brightness_auto", x.themeSystem(), "theme-system"},
                                               {"light_mode", x.themeLight(), "theme-light"},
                                               {"dark_mode", x.themeDark(), "theme-dark"}};
    };
    auto *modeEn = new SegmentedChoice(themeModes(en));
    modeEn->setCurrentIndex(1);
    auto *modeAr = new SegmentedChoice(themeModes(ar));
    modeAr->setLayoutDirection(Qt::RightToLeft);
    modeAr->setCurrentIndex(0);
    // Disabled with a segment still selected, so the sheet shows that the choice can be read while
    // it can't be changed.
    auto *modeOff = new SegmentedChoice(themeModes(en));
    modeOff->setCurrentIndex(2);
    modeOff->setEnabled(false);
    for (auto *m : {modeEn, modeAr, modeOff}) {
        m->setFixedWidth(380);
        choices->addWidget(m);
    }
    auto *on = new ModelSwitch(en.euOnly());
    on->setValue(true);
    // No value is set: this one relies on a new switch being off.
    auto *off = new ModelSwitch(en.memory());
    // On and disabled together, the pair of states a plain on or off switch does not show.
    auto *saving = new ModelSwitch(en.contentLearning());
    saving->setValue(true);
    saving->setEnabled(false);
    auto *arSwitch = new ModelSwitch(ar.memory());
    arSwitch->setLayoutDirection(Qt::RightToLeft);
    arSwitch->setValue(true);
    for (auto *w : {on, off, saving, arSwitch}) choices->addWidget(w);
    grid->addWidget(panel(t, "Segmented choice and model switches (on, off, disabled, Arabic)", choices), 1, 0);

    // Collapsible sections and the elided title.
    auto *sections = new QVBoxLayout;
    sections->setSpacing(8);
    // Leaves out the last argument and so starts open; the two below pass false to start closed.
    auto *open = new CollapsibleSection(en.projects(), rows(t, {"Spring launch", "Kitchen remodel"}));
    open->setIconName("folder_open");
    // A list widget's preferred height does not follow its number of rows, so without a fixed
    // height two rows would leave a large gap.
    open->content()->setFixedHeight(92);
    auto *closed = new CollapsibleSection(en.projects(), rows(t, {"Hidden"}), false);
    auto *closedAr = new CollapsibleSection(ar.projects(), rows(t, {"Hidden"}), false);
    closedAr->setLayoutDirection(Qt::RightToLeft);
    for (auto *c : {open, closed, closedAr}) {
        c->setFixedWidth(300);
        sections->addWidget(c);
    }
    auto *titleBar = new QWidget;
    titleBar->setFixedWidth(300);
    auto *tb = new QHBoxLayout(titleBar);
    tb->setContentsMargins(0, 8, 0, 0);
    tb->addWidget(makeIconButton("left_panel_open", "Toggle sidebar"));
    // Too long for the 300 pixel bar, so it must be cut. The tag in the text lets the picture show
    // how the label and its tool tip treat markup.
    auto *title = new ElidedLabel("<b>Launch</b> plan for the spring release of the desktop app");
    title->setObjectName("chat-title");
    title->setTextStyle(t.textTheme.titleSmall.withColor(s.onSurface));
    // The stretch factor gives the title all the width the button leaves.
    tb->addWidget(title, 1);
    sections->addWidget(titleBar);
    auto *arTitle = new ElidedLabel(QString::fromUtf8("خطة الإطلاق لإصدار الربيع من تطبيق سطح المكتب الجديد"));
    arTitle->setLayoutDirection(Qt::RightToLeft);
    arTitle->setTextStyle(t.textTheme.titleSmall.withColor(s.onSurface));
    arTitle->setFixedWidth(240);
    sections->addWidget(arTitle);
    grid->addWidget(panel(t, "Collapsible section (open, closed, Arabic), elided titles", sections), 1, 1);

    // Split view and hover reveal.
    auto *main = new QWidget;
    auto *mv = new QVBoxLayout(main);
    mv->addWidget(text("Write a SQL query that lists last month's orders.", t.textTheme.bodyMedium, s.onSurface));
    mv->addStretch(1);
    auto *side = new QWidget;
    // A child widget does not paint its palette's window colour unless this is set; the side panel
    // would otherwise show the card behind it.
    side->setAutoFillBackground(true);
    QPalette sp = side->palette();
    sp.setColor(QPalette::Window, t.isDark() ? QColor(0x0B0C0E) : QColor(0xF6F7F9));
    side->setPalette(sp);
    auto *sv = new QVBoxLayout(side);
    sv->addWidget(text("SELECT id, total\nFROM orders\nWHERE placed >= now() - interval '1 month';",
                       t.textTheme.bodySmall.withFamily(toolkit::fontFamilies::mono), s.onSurface));
    sv->addStretch(1);
    auto *split = new SplitView(main, side);
    // Of the 560 pixels set below, 0.45 is 252 for the side panel, before any divider.
    split->setFraction(0.45);
    split->setFixedSize(560, 130);
    auto *lower = new QVBoxLayout;
    lower->setSpacing(12);
    // The card is a little larger than the split view: its margins leave 562 x 131, enough for 560
    // x 130.
    lower->addWidget(framed(split, {566, 136}));
    auto *reveals = new QHBoxLayout;
    reveals->addWidget(messageRow(t, "Explain this to me as a beginner (hovered)", true));
    reveals->addWidget(messageRow(t, "Give me 10 ideas (not hovered)", false));
    lower->addLayout(reveals);
    // Row 2, across both columns, because the split view is wider than the other panels.
    grid->addWidget(panel(t, "Split view (side panel 0.45) and hover reveal", lower), 2, 0, 1, 2);

    // Tall enough for the wrapped rows: a window's own size ignores height-for-width.
    page.show();
    // The width comes from the size hint and the height is then asked for at that width.
    // `heightForWidth` gives -1 unless something in the layout depends on width; the wrapping rows
    // do.
    const int width = page.sizeHint().width();
    page.resize(width, page.heightForWidth(width));
    // Qt draws an inactive window with another palette group, so the page is made active before
    // the grab.
    QApplication::setActiveWindow(&page);
    testutil::pump(200ms); // the reveal's fade
    QImage img = page.grab().toImage();

    // The elided title's tool tip is a window of its own: grab it and lay it under the title.
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), title->mapToGlobal(QPoint(10, 10)));
    // Sent straight to the label, so there is no hover delay and no need for a real pointer. The
    // event carries the same point twice, in the label's and in screen coordinates.
    QApplication::sendEvent(title, &help);
    QWidget *tip = nullptr;
    // Qt gives no access to the tip's widget, so it is found among the top-level windows by the
    // object name Qt sets on it.
    testutil::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = w;
        return tip != nullptr;
    });
    // Without a tip the page is still returned and saved; the check after this block reports the
    // failure.
    if (tip) {
        testutil::pump(30ms);
        const QImage tipImg = tip->grab().toImage();
        QPainter p(&img);
        // Page coordinates can be used on the image, because a grab carries the screen's pixel
        // ratio with it. The tip lands 36 below the title's lower edge.
        p.drawImage(title->mapTo(&page, QPoint(0, title->height() + 36)), tipImg);
        QToolTip::hideText();
    }
    EXPECT_NE(tip, nullptr);
    return img;
}

} // namespace

TEST(ToolkitPiecesScreenshot, RendersOneSheetPerTheme) {
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    // Saving an image does not create folders, so the path must exist first.
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet(AppTheme::light()).save(dir + "/toolkit-pieces-light.png"));
    EXPECT_TRUE(sheet(AppTheme::dark()).save(dir + "/toolkit-pieces-dark.png"));
    // The theme is process-wide and the last sheet left it dark; later tests in this binary start
    // from light again.
    Theme::apply(AppTheme::light());
}
