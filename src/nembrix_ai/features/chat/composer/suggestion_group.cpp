/*
 * Keeps one fixed table of suggestion groups and answers both queries by walking it in order, so
 * display order is table order.
 */
#include "nembrix_ai/features/chat/composer/suggestion_group.h"

const QList<SuggestionGroup> &SuggestionGroup::all() {
    static const QList<SuggestionGroup> groups{
        {QStringLiteral("write"), QStringLiteral("edit"), false},
        {QStringLiteral("code"), QStringLiteral("code"), false},
        {QStringLiteral("files"), QStringLiteral("description"), false},
        {QStringLiteral("blender"), QStringLiteral("view_in_ar"), true},
        {QStringLiteral("products"), QStringLiteral("hub"), false},
        {QStringLiteral("plan"), QStringLiteral("lightbulb"), false},
    };
    return groups;
}

// Builds a new list on each call; with `hasBridge` false the blender entry drops out and five
// remain.
QList<SuggestionGroup> SuggestionGroup::shown(bool hasBridge) {
    QList<SuggestionGroup> groups;
    for (const SuggestionGroup &group : all())
        if (hasBridge || !group.needsBridge) groups.append(group);
    return groups;
}

// Ignores the bridge, so it also finds a group that `shown(false)` leaves out; an unknown id gives
// nullopt.
std::optional<SuggestionGroup> SuggestionGroup::find(const QString &id) {
    for (const SuggestionGroup &group : all())
        if (group.id == id) return group;
    return std::nullopt;
}
