/*
 * Builds the card that shows and changes the theme mode. A chosen segment is turned into a mode
 * through one table and handed to the hub; the hub's change signal then leads back to refresh,
 * which looks the hub's mode up in the same table and sets the segment. Colours and font take a
 * separate path, from the toolkit theme's change signal to restyle.
 */
#include "nembrix_ai/features/settings/theme_mode_section.h"

#include "nembrix_ai/app/app_services.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/segmented_choice.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <iterator>

namespace {
// A mode's position here is its segment's index, so the order must match the choices built in the
// constructor: index 2 is both ThemeMode::dark and the "dark_mode" segment.
constexpr ThemeMode kModes[] = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};
}

ThemeModeSection::ThemeModeSection(AppServices *hub, QWidget *parent) : toolkit::Card(parent), hub_(hub) {
    setObjectName(QStringLiteral("theme-mode-section"));
    const AppStrings t = AppStrings::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    title_ = new QLabel(t.theme(), this);
    toolkit::keepAlignedToStart(title_);
    column->addWidget(title_);
    choice_ = new toolkit::SegmentedChoice({{QStringLiteral("brightness_auto"), t.themeSystem(), QStringLiteral("setting-theme-system")},
                                            {QStringLiteral("light_mode"), t.themeLight(), QStringLiteral("setting-theme-light")},
                                            {QStringLiteral("dark_mode"), t.themeDark(), QStringLiteral("setting-theme-dark")}},
                                           this);
    choice_->setObjectName(QStringLiteral("setting-theme"));
    column->addWidget(choice_);
    connect(choice_, &toolkit::SegmentedChoice::chosen, this, [this](int index) {
        // The hub is held by a QPointer and may be gone by now; an index outside the table is
        // dropped before it is used to read kModes.
        if (!hub_ || index < 0 || index >= int(std::size(kModes))) return;
        toolkit::fireAndForget(hub_->setThemeMode(kModes[index]));
    });
    if (hub_) connect(hub_, &AppServices::themeModeChanged, this, &ThemeModeSection::refresh);
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ThemeModeSection::restyle);
    refresh();
    restyle();
}

void ThemeModeSection::refresh() {
    // Stays -1 when there is no hub or its mode is not in the table.
    int index = -1;
    if (hub_)
        for (int i = 0; i < int(std::size(kModes)); ++i)
            if (kModes[i] == hub_->themeMode()) index = i;
    choice_->setCurrentIndex(index);
}

void ThemeModeSection::restyle() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    title_->setFont(theme.textTheme.titleMedium.font());
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, theme.colorScheme.onSurface);
    title_->setPalette(p);
}

