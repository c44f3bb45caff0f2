// Renders the "controls" sheet of each theme to build/screenshots/ for people to look at.
#include "nembrix_ai/app/app_theme.h"
#include "support/screenshot_page.h"
#include "toolkit/controls.h"
#include "toolkit/icons.h"
#include "toolkit/modal.h"
#include "toolkit/snack_bar.h"
#include "toolkit/theme.h"

#include "support/async_test_util.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

using namespace toolkit;

namespace {

using screenshots::grabShown;
using screenshots::text;

// Each panel function below builds one of these pages, fills it, shows it, turns it into a QImage
// with grabShown and deletes it, and render then paints the four images onto one sheet per theme.
// The page has no parent, so the panel that asked for it must delete it, which also frees the
// child widgets. The background comes from the palette's Window colour, which autoFillBackground
// makes the widget paint.
QWidget *page(const ThemeData &t, QSize size) {
    auto *w = new QWidget;
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, t.pageBackground);
    w->setPalette(p);
    w->resize(size);
    return w;
}

// A small page behind overlays: an app bar and a few rows.
void fillBackdrop(QWidget *w, const ThemeData &t, const QString &title) {
    // Building the layout on w installs it, so w must not have a layout yet.
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(24, 20, 24, 20);
    v->addWidget(text(title, t.appBar.title, t.colorScheme.onSurface));
    for (const char *line : {"Launch plan for the spring release", "Blender scene clean-up", "Quarterly numbers"}) {
        auto *c = new Card;
        auto *h = new QHBoxLayout(c);
        h->addWidget(text(line, t.textTheme.bodyMedium, t.colorScheme.onSurface));
        v->addWidget(c);
    }
    // The stretch takes the spare height, so the title and cards stay packed at the top.
    v->addStretch(1);
}

// The theme must already be applied: makeButton, makeChip and the other factories get no
// ThemeData, while the text and icon colours are taken from t.
QImage controlsPanel(const ThemeData &t) {
    const ColorScheme &s = t.colorScheme;
    QWidget *w = page(t, {760, 840});
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(32, 28, 32, 28);
    v->setSpacing(14);
    v->addWidget(text("Controls", t.textTheme.headlineMedium, s.onSurface));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(makeButton("New chat", ButtonVariant::filled, nullptr, "add"));
    buttons->addWidget(makeButton("Cancel", ButtonVariant::outlined));
    buttons->addWidget(makeButton("Learn more", ButtonVariant::text));
    auto *disabled = makeButton("Disabled", ButtonVariant::filled);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addWidget(makeIconButton("content_copy", "Copy"));
    auto *checkedIcon = makeIconButton("push_pin", "Pin");
    // Qt ignores setChecked on a button that is not checkable, so this has to come first. The
    // selected chip below follows the same order.
    checkedIcon->setCheckable(true);
    checkedIcon->setChecked(true);
    buttons->addWidget(checkedIcon);
    buttons->addStretch(1);
    v->addLayout(buttons);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(makeChip("Blender", nullptr, "view_in_ar"));
    chips->addWidget(makeChip("SketchUp"));
    auto *selected = makeChip("Rhino", nullptr, "check");
    selected->setCheckable(true);
    selected->setChecked(true);
    chips->addWidget(selected);
    chips->addStretch(1);
    v->addLayout(chips);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(16);
    auto *idle = new TextField("Email");
    auto *focused = new TextField("Project name");
    focused->setText("Launch plan");
    auto *failed = new TextField("Password");
    failed->lineEdit()->setEchoMode(QLineEdit::Password);
    // Six characters, so the sample fits the error text under it. The password echo mode shows
    // them masked.
    failed->setText("secret");
    failed->setErrorText("Use at least 8 characters");
    // Equal stretch gives the three fields the same width. AlignTop keeps them level although the
    // failed one also carries an error line.
    for (auto *f : {idle, focused, failed}) fields->addWidget(f, 1, Qt::AlignTop);
    v->addLayout(fields);

    auto *card = new Card;
    auto *cv = new QVBoxLayout(card);
    cv->setContentsMargins(20, 18, 20, 20);
    cv->setSpacing(6);
    cv->addWidget(text("Balance", t.textTheme.titleMedium, s.onSurface));
    cv->addWidget(text("€12.50 left this month · 312 answers", t.textTheme.bodyMedium, s.onSurfaceVariant));
    auto *toggles = new QHBoxLayout;
    toggles->setSpacing(24);
    auto *sw = makeSwitch("Read answers aloud");
    sw->setChecked(true);
    toggles->addWidget(sw);
    toggles->addWidget(makeSwitch("Compact list"));
    auto *cb = new QCheckBox("Remember me");
    cb->setChecked(true);
    toggles->addWidget(cb);
    toggles->addStretch(1);
    cv->addSpacing(6);
    cv->addLayout(toggles);
    v->addWidget(card);

    auto *spinRow = new QHBoxLayout;
    auto *spinner = new BusySpinner(28);
    spinner->setPhase(0.3);
    spinRow->addWidget(spinner);
    spinRow->addWidget(text("Thinking…", t.textTheme.bodyMedium, s.onSurfaceVariant));
    spinRow->addStretch(1);
    v->addLayout(spinRow);

    // An Arabic row, laid out right to left.
    auto *rtl = new QWidget;
    // Child widgets inherit this direction, and the row layout then places its items from the
    // right, so the field added first ends up rightmost.
    rtl->setLayoutDirection(Qt::RightToLeft);
    auto *rh = new QHBoxLayout(rtl);
    rh->setContentsMargins(0, 0, 0, 0);
    rh->setSpacing(12);
    auto *arField = new TextField(QString::fromUtf8("البريد الإلكتروني"));
    arField->setText(QString::fromUtf8("سارة@مثال.com"));
    rh->addWidget(arField, 1);
    rh->addWidget(makeButton(QString::fromUtf8("متابعة"), ButtonVariant::filled, nullptr, "arrow_forward"));
    rh->addWidget(makeChip(QString::fromUtf8("المشاريع"), nullptr, "folder"));
    rh->addWidget(makeIconButton("arrow_back", "Back"));
    v->addWidget(rtl);

    // List rows beside an open menu.
    auto *lower = new QHBoxLayout;
    lower->setSpacing(24);
    auto *list = new QListWidget;
    // The name is used to find the list again once the page has been grabbed, when the menu has to
    // be placed next to it.
    list->setObjectName("rows");
    for (const char *row : {"Inbox zero plan", "Blender: fix the normals", "Quarterly numbers", "Trip to Tallinn"})
        list->addItem(new QListWidgetItem(Icons::icon("chat_bubble_outline", s.onSurfaceVariant), row));
    list->setCurrentRow(1);
    list->setFixedSize(300, 176);
    lower->addWidget(list);
    lower->addStretch(1);
    v->addLayout(lower);
    v->addStretch(1);

    w->show();
    // Keyboard focus only takes effect in the active window, so the page is activated before the
    // field asks for focus.
    QApplication::setActiveWindow(w);
    focused->lineEdit()->setFocus(Qt::TabFocusReason);
    // Position 11 is the end of "Launch plan". Focus gained by Tab selects the whole text, and
    // setting the cursor afterwards clears that selection, so the grab shows a plain caret.
    focused->lineEdit()->setCursorPosition(11);
    QImage img = grabShown(w);

    // A pop-up menu is a window of its own: grab it and lay it beside the list.
    QMenu menu;
    menu.addAction(Icons::icon("edit", s.onSurfaceVariant), "Rename");
    menu.addAction(Icons::icon("push_pin", s.onSurfaceVariant), "Pin");
    menu.addAction(Icons::icon("drive_file_move", s.onSurfaceVariant), "Move to project");
    menu.addSeparator();
    // In a menu the text after the tab is drawn in the shortcut column; it does not bind a key.
    menu.addAction(Icons::icon("delete_outline", s.onSurfaceVariant), "Delete\tDel");
    // popup returns at once, where exec would block until the menu closed. The pump then runs the
    // event loop so that the menu can be laid out and painted.
    menu.popup(QPoint(0, 0));
    testutil::pump(std::chrono::milliseconds(30));
    // Index 1 is "Pin", which is drawn highlighted as if the pointer were on it.
    menu.setActiveAction(menu.actions().at(1));
    testutil::pump(std::chrono::milliseconds(10));
    const QImage menuImg = menu.grab().toImage();
    menu.hide();
    QWidget *rows = w->findChild<QWidget *>("rows");
    // The list is 300 wide, so the menu starts 332 right of the list's left edge, level with its
    // top. With the page margin of 32 that is x = 364 in the page; whatever passes the image edge
    // is clipped.
    const QPoint at = rows->mapTo(w, QPoint(rows->width() + 32, 0));
    QPainter p(&img);
    p.drawImage(at, menuImg);
    // A painter must be finished before the image it draws on is handed back.
    p.end();
    delete w;
    return img;
}

QImage dialogPanel(const ThemeData &t) {
    QWidget *w = page(t, {520, 380});
    fillBackdrop(w, t, "Chats");
    w->show();
    auto *body = makeDialogBody("Delete this chat?",
                                "The chat and its files are removed for good. This cannot be undone.",
                                {{"Cancel", false, ButtonVariant::text}, {"Delete", true, ButtonVariant::filled}});
    ModalOverlay::open(w, body, ModalKind::dialog, {true, 400});
    const QImage img = grabShown(w);
    delete w;
    return img;
}

QImage sheetPanel(const ThemeData &t) {
    QWidget *w = page(t, {520, 380});
    fillBackdrop(w, t, "Recipes");
    w->show();
    auto *extra = new QWidget;
    auto *ev = new QVBoxLayout(extra);
    // No margins, so the field lines up with the edges of the space the dialog body gives it.
    ev->setContentsMargins(0, 0, 0, 0);
    auto *f = new TextField("Topic");
    f->setText("Spring launch");
    ev->addWidget(f);
    auto *body = makeDialogBody("Run recipe", "Weekly summary of a topic", {{"Run", true, ButtonVariant::filled}}, extra);
    ModalOverlay::open(w, body, ModalKind::bottomSheet);
    const QImage img = grabShown(w);
    delete w;
    return img;
}

QImage snackPanel(const ThemeData &t) {
    QWidget *w = page(t, {520, 200});
    fillBackdrop(w, t, "Settings");
    w->show();
    // Thirty seconds far outlasts the grab, so the bar is still up when the picture is taken.
    SnackBarHost::of(w)->show({"Conversation archived", "Undo", {}, std::chrono::seconds(30)});
    const QImage img = grabShown(w);
    delete w;
    return img;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return.
void render(const ThemeData &t, const QString &file) {
    Theme::apply(t);
    const QImage controls = controlsPanel(t);
    const QImage dialog = dialogPanel(t);
    const QImage sheet = sheetPanel(t);
    const QImage snack = snackPanel(t);

    const int gap = 24;
    // With panels grabbed at their requested sizes, the width is 24 + 760 + 24 + 520 + 24 = 1352.
    // The right column is 380 + 24 + 380 + 24 + 200 = 1008, taller than the 840 of the controls,
    // so the height is 1008 + 48 = 1056.
    const QSize size(gap + controls.width() + gap + dialog.width() + gap,
                     gap + std::max(controls.height(), dialog.height() + gap + sheet.height() + gap + snack.height()) + gap);
    QImage sheetImg(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the fill is needed for the gaps and for the
    // space below the shorter column.
    sheetImg.fill(t.isDark() ? QColor(0x050607) : QColor(0xD9DDE3));
    QPainter p(&sheetImg);
    p.drawImage(gap, gap, controls);
    const int x = gap + controls.width() + gap;
    p.drawImage(x, gap, dialog);
    p.drawImage(x, gap + dialog.height() + gap, sheet);
    p.drawImage(x, gap + dialog.height() + gap + sheet.height() + gap, snack);
    p.end();
    const QString dir = QStringLiteral(LOOM_BINARY_DIR "/screenshots");
    // QImage::save does not create folders. mkpath makes missing parents too and accepts a folder
    // that already exists.
    QDir().mkpath(dir);
    // The image format follows from the file suffix, and an earlier sheet of that name is
    // overwritten.
    ASSERT_TRUE(sheetImg.save(dir + "/" + file));
}

} // namespace

// No pixels are compared; the assertions only cover writing the files. A failed save in the first
// render ends that call alone, so the dark sheet is still attempted. The dark theme stays applied
// afterwards.
TEST(ControlsScreenshot, RendersOneSheetPerTheme) {
    render(AppTheme::light(), "controls-light.png");
    render(AppTheme::dark(), "controls-dark.png");
    EXPECT_TRUE(QFile::exists(QStringLiteral(LOOM_BINARY_DIR "/screenshots/controls-dark.png")));
}
