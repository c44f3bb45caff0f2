#pragma once
// Field errors of a refused request: field name to its texts, in the order the service
// sent them. Setting a field again replaces its texts where the field already stands.

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

class NembrixFieldErrors {
public:
    using Entry = std::pair<QString, QStringList>;

    NembrixFieldErrors() = default;
    NembrixFieldErrors(std::initializer_list<Entry> entries);

    void insert(const QString &field, const QStringList &texts);
    // The field's texts, added at the end (with none) when it is missing.
    QStringList &operator[](const QString &field);

    QStringList value(const QString &field) const; // empty when missing
    bool contains(const QString &field) const;
    QStringList keys() const;
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    const QList<Entry> &entries() const { return entries_; }

    bool operator==(const NembrixFieldErrors &other) const { return entries_ == other.entries_; }

private:
    const Entry *find(const QString &field) const;

    QList<Entry> entries_;
};
