#include "nembrix_kit/api/nembrix_field_errors.h"

NembrixFieldErrors::NembrixFieldErrors(std::initializer_list<Entry> entries) {
    for (const Entry &entry : entries) insert(entry.first, entry.second);
}

const NembrixFieldErrors::Entry *NembrixFieldErrors::find(const QString &field) const {
    for (const Entry &entry : entries_)
        if (entry.first == field) return &entry;
    return nullptr;
}

void NembrixFieldErrors::insert(const QString &field, const QStringList &texts) { (*this)[field] = texts; }

QStringList &NembrixFieldErrors::operator[](const QString &field) {
    for (Entry &entry : entries_)
        if (entry.first == field) return entry.second;
    entries_.append({field, QStringList()});
    return entries_.last().second;
}

QStringList NembrixFieldErrors::value(const QString &field) const {
    const Entry *entry = find(field);
    return entry ? entry->second : QStringList();
}

bool NembrixFieldErrors::contains(const QString &field) const { return find(field) != nullptr; }

QStringList NembrixFieldErrors::keys() const {
    QStringList out;
    for (const Entry &entry : entries_) out.append(entry.first);
    return out;
}
