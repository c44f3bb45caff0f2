/*
 * Shows the settings either as navigation beside one section or as a list that opens pages, chosen
 * by the width of the window, not of the widget. The first show installs an event filter on the
 * window and builds the body; afterwards rebuild() is the one place that replaces it. rebuild()
 * records the device service, the sections and the width class it used, and needsRebuild()
 * compares the present state with that record. Both the wide layout and the separate page take
 * their content from makeSettingsSectionContent().
 */
#include "nembrix_ai/features/settings/settings_screen.h"

#include "nembrix_ai/bridge/device_service.h"
#include "nembrix_ai/features/settings/settings_row.h"
#include "nembrix_ai/features/shell/scoped_routes.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "nembrix_kit/fold/nembrix_hinge_builder.h"
#include "nembrix_kit/nembrix_cut_border.h"
#include "toolkit/app_bar.h"
#include "toolkit/async.h"
#include "toolkit/controls.h"
#include "toolkit/elided_label.h"
#include "toolkit/icons.h"
#include "toolkit/navigator.h"
#include "toolkit/painting.h"
#include "toolkit/scope.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The content of a scrolling column. Its wrapped texts are as tall as the column's width makes
// them; the least height they could need (at the narrowest width) would make the column scroll
// while everything fits.
class ColumnContent : public QWidget {
public:
    QSize minimumSizeHint() const override {
        QSize hint = QWidget::minimumSizeHint();
        // The scroll area asks a height-for-width layout for its height at the real width and
        // makes the content at least as tall as the viewport, so a zero here cuts nothing off. The
        // minimum width stays as computed.
        if (layout() && layout()->hasHeightForWidth()) hint.setHeight(0);
        return hint;
    }
};

// A scrolling column whose content keeps the readable width of the pane.
class ReadableScroll : public QScrollArea {
public:
    // `extra` is added around the readable insets; `less` is taken off the viewport's width before
    // those insets are worked out.
    ReadableScroll(QMargins extra, int less, QWidget *parent) : QScrollArea(parent), extra_(extra), less_(less) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        inner_ = new ColumnContent;
        inner_->setAutoFillBackground(false);
        column_ = new QVBoxLayout(inner_);
        column_->setSpacing(0);
        // The layout must be in place before setWidget(), and from here on the scroll area owns
        // the content.
        setWidget(inner_);
        viewport()->setAutoFillBackground(false);
        relayout();
    }
    QVBoxLayout *column() const { return column_; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QScrollArea::resizeEvent(event);
        relayout();
    }

private:
    // With extra margins of 24 on both sides and less = 48, a viewport of 848 asks for the insets
    // of 800 and then adds 24 at each side. The extra margins thus don't count towards the
    // readable width. Fractions of an inset are cut off: 10.5 becomes 10.
    void relayout() {
        const QMarginsF insets = NembrixReadableWidth::insetsFor(double(viewport()->width() - less_));
        column_->setContentsMargins(int(insets.left()) + extra_.left(), extra_.top(),
                                    int(insets.right()) + extra_.right(), extra_.bottom());
    }
    QMargins extra_;
    int less_;
    QWidget *inner_;
    QVBoxLayout *column_;
};

// One entry of the wide layout's navigation.
class NavItem : public QAbstractButton {
public:
    NavItem(SettingsSection section, bool selected, QWidget *parent)
        : QAbstractButton(parent), section_(section), selected_(selected) {
        setObjectName(QStringLiteral("settings-nav-") + settingsSectionName(section));
        const QString label = settingsSectionLabel(AppStrings::of(parent), section);
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        setChecked(selected);
        setFixedHeight(44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }
    SettingsSection section() const { return section_; }

protected:
    // The base class would toggle the check mark here. Left empty, a click still emits clicked,
    // but the item keeps the state it was built with until a rebuild replaces it.
    void nextCheckState() override {} // the screen selects
    void paintEvent(QPaintEvent *) override {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = NembrixCutBorder(8).getOuterPath(QRectF(rect()));
        QColor fill;
        if (selected_)
            fill = theme.colorScheme.surfaceContainerHighest.isValid() ? theme.colorScheme.surfaceContainerHighest
                                                                      : theme.colorScheme.surface;
        if (fill.isValid()) p.fillPath(shape, fill);
        // Drawn over the selection's fill, so a selected item still shows that it is hovered,
        // focused or pressed.
        if (isDown() || underMouse() || hasFocus())
            p.fillPath(shape, toolkit::withAlphaF(theme.colorScheme.onSurface, isDown() ? 0.12 : 0.06));
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QColor iconColor = selected_ ? theme.colorScheme.primary
                                 : theme.colorScheme.onSurfaceVariant.isValid() ? theme.colorScheme.onSurfaceVariant
                                                                               : theme.colorScheme.onSurface;
        // Icon and text swap ends by hand for right-to-left. At a width of 216 the icon starts at
        // 12, or at 184 in right-to-left; the text is 160 wide and starts at 44, or at 12.
        QRectF icon(rtl ? width() - 12 - 20 : 12, (height() - 20) / 2.0, 20, 20);
        toolkit::Icons::paint(p, icon, settingsSectionIcon(section_), iconColor, layoutDirection());
        toolkit::TextStyle style = theme.textTheme.bodyMedium;
        if (selected_) style = style.withWeight(600);
        p.setFont(style.font());
        p.setPen(theme.colorScheme.onSurface);
        const QRectF textRect = rtl ? QRectF(12, 0, width() - 12 - 20 - 12 - 12, height())
                                    : QRectF(12 + 20 + 12, 0, width() - 12 - 20 - 12 - 12, height());
        const QString shown = p.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width()));
        p.drawText(textRect, Qt::AlignVCenter | toolkit::startEdge(rtl), shown);
    }

private:
    SettingsSection section_;
    bool selected_;
};

// Font and colour are read once. The title needs no theme connection of its own because the screen
// rebuilds its body when the theme changes.
QLabel *sectionTitle(const QString &text, QWidget *parent) {
    auto *title = new QLabel(text, parent);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("settings-section-title"));
    const toolkit::ThemeData &theme = toolkit::Theme::of(parent);
    title->setFont(theme.textTheme.titleLarge.font());
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, theme.colorScheme.onSurface);
    title->setPalette(p);
    title->setContentsMargins(4, 4, 4, 12);
    return title;
}

} // namespace

SettingsScreen::SettingsScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-screen"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    bar_ = new toolkit::AppBar(QString(), this);
    bar_->titleLabel()->setObjectName(QStringLiteral("settings-title"));
    column_->addWidget(bar_);
    // The divider and the section title take their colours when built, so a new theme needs a new
    // body. Before the first show there is none to replace.
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, [this] {
        if (built_) rebuild();
    });
}

// selected_ itself is not reset when its section disappears, so the selection comes back if the
// section does. With the bridge selected and its service gone the account is shown; once the
// service is there again and the body is rebuilt, the bridge is shown.
SettingsSection SettingsScreen::shownSection() const {
    return sections_.contains(selected_) ? selected_ : SettingsSection::account;
}

void SettingsScreen::select(SettingsSection section) {
    if (selected_ == section) return;
    selected_ = section;
    // The narrow list has no mark for the selection, so there the value is just stored for the
    // next wide body.
    if (built_ && wide_) rebuild();
}

void SettingsScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The page can be moved to another window between two shows. The filter has to move along, or
    // the width would be watched on the wrong window; window_ reads null if the old one was
    // destroyed.
    if (window() != window_) {
        if (window_) window_->removeEventFilter(this);
        window_ = window();
        window_->installEventFilter(this);
    }
    // Shown again (the window restored, a page above closed): the body stays with what the user
    // typed in it and the loads it made, unless what it shows no longer fits.
    if (!built_ || needsRebuild()) rebuild();
}

// Sections and width must be worked out here just as in rebuild(); a difference between the two
// would rebuild the body on every show and lose what the user typed. The service is compared as
// well, because another instance can leave the list of sections unchanged.
bool SettingsScreen::needsRebuild() const {
    QList<SettingsSection> sections = settingsSectionsOf(this);
    if (!toolkit::Scope<DeviceService>::of(this)) sections.removeAll(SettingsSection::desktopBridge);
    const bool wide = (window_ ? window_->width() : window()->width()) >= wideBreakpoint;
    return sections != sections_ || wide != wide_ || toolkit::Scope<DeviceService>::of(this) != device_;
}

bool SettingsScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_ && event->type() == QEvent::Resize && built_) {
        // Only crossing the breakpoint rebuilds: going from 839 to 840 switches to the wide
        // layout, going from 900 to 1000 leaves the body alone and its layouts adapt.
        const bool wide = window_->width() >= wideBreakpoint;
        if (wide != wide_) rebuild();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsScreen::refresh() { rebuild(); }

void SettingsScreen::rebuild() {
    const AppStrings t = AppStrings::of(this);
    bar_->setTitle(t.settings());
    bar_->setBackText(t.t(QStringLiteral("back")));
    DeviceService *device = toolkit::Scope<DeviceService>::of(this);
    // The connection follows the service, so a replaced one no longer triggers a rebuild. The
    // destroyed signal comes from inside the service's destructor; queueing the rebuild lets that
    // finish before the scope is read again, and the call is dropped if the screen goes first.
    if (device != device_) {
        if (device_) disconnect(device_, &QObject::destroyed, this, nullptr);
        device_ = device;
        // A bridge service that goes away takes its section with it.
        if (device_) connect(device_, &QObject::destroyed, this, [this] { QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection); });
    }
    sections_ = settingsSectionsOf(this);
    if (!device_) sections_.removeAll(SettingsSection::desktopBridge);
    wide_ = (window_ ? window_->width() : window()->width()) >= wideBreakpoint;
    built_ = true;
    // A click on a navigation item gets here through select(), while that item, a child of the old
    // body, is still emitting its signal. Deleting the body at once would destroy the sender under
    // its own call, so it is hidden now and deleted from the event loop.
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = wide_ ? buildWide() : buildNarrow();
    column_->addWidget(body_, 1);
    // A widget created under a parent that is already visible starts out hidden.
    body_->show();
}

QWidget *SettingsScreen::buildWide() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("settings-wide"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *nav = new QScrollArea(body);
    nav->setObjectName(QStringLiteral("settings-nav"));
    nav->setFrameShape(QFrame::NoFrame);
    nav->setWidgetResizable(true);
    nav->setFixedWidth(240);
    nav->viewport()->setAutoFillBackground(false);
    auto *items = new QWidget;
    auto *itemColumn = new QVBoxLayout(items);
    itemColumn->setContentsMargins(12, 12, 12, 12);
    itemColumn->setSpacing(4);
    const SettingsSection shown = shownSection();
    // The items compare with the shown section, not with selected_, so one is marked even when the
    // selection is absent.
    for (SettingsSection section : sections_) {
        auto *item = new NavItem(section, section == shown, items);
        connect(item, &QAbstractButton::clicked, this, [this, section] { select(section); });
        itemColumn->addWidget(item);
    }
    itemColumn->addStretch(1);
    nav->setWidget(items);
    row->addWidget(nav);

    auto *divider = new QWidget(body);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette p = divider->palette();
    p.setColor(QPalette::Window, theme.colorScheme.outlineVariant.isValid() ? theme.colorScheme.outlineVariant
                                                                           : theme.colorScheme.onSurface);
    divider->setPalette(p);
    row->addWidget(divider);

    // 48 is the sum of the left and right margins of 24, as relayout() expects.
    auto *page = new ReadableScroll(QMargins(24, 16, 24, 24), 48, body);
    page->setObjectName(QStringLiteral("settings-page-") + settingsSectionName(shown));
    page->column()->addWidget(sectionTitle(settingsSectionLabel(AppStrings::of(this), shown), page->widget()));
    // Only the shown section exists; selecting another one destroys this content and whatever
    // state it holds.
    page->column()->addWidget(makeSettingsSectionContent(shown, page->widget()));
    page->column()->addStretch(1);
    row->addWidget(page, 1);
    return body;
}

QWidget *SettingsScreen::buildNarrow() {
    auto *list = new ReadableScroll(QMargins(0, 12, 0, 12), 0, this);
    list->setObjectName(QStringLiteral("settings-list"));
    auto *card = new toolkit::Card(list->widget());
    card->setCut(toolkit::cuts::card);
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    const AppStrings t = AppStrings::of(this);
    for (SettingsSection section : sections_) {
        auto *row = new SettingsRow(settingsSectionIcon(section), settingsSectionLabel(t, section), card);
        row->setObjectName(QStringLiteral("settings-section-") + settingsSectionName(section));
        row->setChevron(true);
        connect(row, &QAbstractButton::clicked, this, [this, section] { openSectionPage(section); });
        rows->addWidget(row);
    }
    list->column()->addWidget(card);
    // Takes the spare height, so the card keeps its own height at the top.
    list->column()->addStretch(1);
    return list;
}

// Opening a page does not touch selected_, so a later wide layout shows what was selected before.
void SettingsScreen::openSectionPage(SettingsSection section) {
    const ScopedRoutes routes = ScopedRoutes::of(this);
    toolkit::Navigator *navigator = toolkit::Navigator::of(this);
    // The values are passed as parameters, not captured: a coroutine copies its parameters into
    // its frame, while captures live in the lambda object, which is gone at the end of this
    // statement although the push may still be waiting.
    toolkit::fireAndForget([](ScopedRoutes r, toolkit::Navigator *n, SettingsSection s) -> QCoro::Task<> {
        co_await r.push(n, new SettingsSectionPage(s));
    }(routes, navigator, section));
}

// Makes an empty frame: the bar has no title and the column no content until the first show.
// content_ is the scroll area's column, kept for that moment.
SettingsSectionPage::SettingsSectionPage(SettingsSection section, QWidget *parent)
    : QWidget(parent), section_(section) {
    setObjectName(QStringLiteral("settings-section-page-") + settingsSectionName(section));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new toolkit::AppBar(QString(), this);
    column->addWidget(bar);
    auto *scroll = new ReadableScroll(QMargins(0, 12, 0, 12), 0, this);
    column->addWidget(scroll, 1);
    content_ = scroll->column();
}

void SettingsSectionPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Later shows keep the content, with its input and its loads, as it was built the first time.
    if (built_) return;
    built_ = true;
    const AppStrings t = AppStrings::of(this);
    // The bar is not kept as a member. The search runs before the section's content is added, so
    // it can only meet the widgets made in the constructor.
    if (auto *bar = findChild<toolkit::AppBar *>()) {
        bar->setTitle(settingsSectionLabel(t, section_));
        bar->setBackText(t.t(QStringLiteral("back")));
    }
    // Built once it stands in the window, where it sees what the scoped route publishes.
    QWidget *inner = content_->parentWidget();
    content_->addWidget(makeSettingsSectionContent(section_, inner));
    content_->addStretch(1);
}
