#pragma once
// The settings page: on a window 840 or more wide a navigation column beside the selected section,
// on a narrower one the list of sections, each opening a page of its own. The selection lives as
// long as the page and survives a change of the window's width. Sections are built from what the
// page sees once it stands in the window (push it on a scoped route).

#include "nembrix_ai/features/settings/settings_section.h"

#include <QPointer>
#include <QWidget>

class DeviceService;
class QVBoxLayout;

namespace toolkit {
class AppBar;
}

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideBreakpoint = 840;

    explicit SettingsScreen(QWidget *parent = nullptr);

    SettingsSection selected() const { return selected_; }
    // The section the wide layout shows: the selection while it is present, else the account.
    SettingsSection shownSection() const;
    bool isWide() const { return wide_; }
    QList<SettingsSection> sections() const { return sections_; }
    // Selects as a click on the navigation does.
    void select(SettingsSection section);
    // Reads the sections and the window's width again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    bool needsRebuild() const;
    QWidget *buildWide();
    QWidget *buildNarrow();
    void openSectionPage(SettingsSection section);

    toolkit::AppBar *bar_;
    QVBoxLayout *column_;
    QWidget *body_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<DeviceService> device_;
    QList<SettingsSection> sections_;
    SettingsSection selected_ = SettingsSection::account;
    bool wide_ = false;
    bool built_ = false;
};

// One section as a page of its own (the narrow layout), titled with the section's label.
class SettingsSectionPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSectionPage(SettingsSection section, QWidget *parent = nullptr);
    SettingsSection section() const { return section_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    SettingsSection section_;
    QVBoxLayout *content_;
    bool built_ = false;
};
