#pragma once
// The groups of suggested requests on the empty home. Each group's title and
// its five suggestions are AppStrings texts built from its id
// (AppStrings::suggestGroup, AppStrings::suggestTask).

#include <QList>
#include <QString>

#include <optional>

struct SuggestionGroup {
    static constexpr int suggestionCount = 5;

    QString id;
    QString icon;      // Material icon name
    bool needsBridge;  // shown only where the desktop bridge runs

    // The six groups in display order: write, code, files, blender, products, plan.
    static const QList<SuggestionGroup> &all();
    // The groups shown: all of them with a desktop bridge, else those that do not need one.
    static QList<SuggestionGroup> shown(bool hasBridge);
    static std::optional<SuggestionGroup> find(const QString &id);
};
