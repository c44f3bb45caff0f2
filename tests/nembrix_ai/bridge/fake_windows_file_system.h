#pragma once
// A Windows file system in memory: drives, folders, files, symbolic links and
// junctions (to drive paths, network shares or raw device paths), names that
// differ only in case, optional case-sensitive folders, failing entries and the
// 32,767-character path limit.

#include "nembrix_ai/bridge/file_probe.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class FakeWindowsFileSystem : public FileProbe {
public:
    void addFolder(const QString &path) { add(path, FileEntryType::folder, {}); }
    void addFile(const QString &path, const QByteArray &contents = {}) {
        add(path, FileEntryType::file, {});
        contents_.insert(keyOf(path), contents);
    }
    // A symbolic link or junction. A target that begins with "\\?\" or "\\.\"
    // is what the system reports as its final path; one that begins with "\\"
    // is a network share.
    void addLink(const QString &path, const QString &target) { add(path, FileEntryType::link, target); }

    // Makes name lookups inside this folder case-sensitive, as Windows allows
    // per folder.
    void setCaseSensitive(const QString &folder) { caseSensitive_.insert(keyOf(folder)); }

    // Every probe that passes through path fails with message.
    void failAt(const QString &path, const QString &message) { failures_.insert(keyOf(path), message); }

    // Removes path and everything below it.
    void remove(const QString &path) {
        const QString k = keyOf(path);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it.key() == k || it.key().startsWith(k + u'\\'))
                it = entries_.erase(it);
            else
                ++it;
        }
    }

    FileEntryType typeOf(const std::u16string &path, bool followLinks) const override {
        const Found found = walk(QString::fromStdU16String(path), followLinks, 0);
        return found.type;
    }

    std::u16string finalPath(const std::u16string &path) const override {
        const Found found = walk(QString::fromStdU16String(path), true, 0);
        if (found.type == FileEntryType::notFound)
            throw FileProbeError("The system cannot find the file specified");
        return found.path.toStdU16String();
    }

    std::string readRegularFile(const std::u16string &path, std::size_t maxBytes) const override {
        const Found found = walk(QString::fromStdU16String(path), false, 0);
        if (found.type != FileEntryType::file) throw FileProbeError("Not a regular file");
        const QByteArray bytes = contents_.value(keyOf(found.path.mid(4)));
        if (size_t(bytes.size()) > maxBytes) throw FileProbeError("The file is too large");
        return bytes.toStdString();
    }

private:
    static constexpr qsizetype kMaxPath = 32767;
    static constexpr int kMaxLinkDepth = 31;

    struct Entry {
        QString path; // the name as created, with its real case
        FileEntryType type;
        QString target;
    };
    struct Found {
        FileEntryType type = FileEntryType::notFound;
        QString path;
        bool remote = false; // a share or device, not a drive path
    };

    static QString upper(const QString &name) {
        QString u = name;
        for (QChar &ch : u)
            if (!ch.isSurrogate()) {
                const char32_t c = QChar::toUpper(char32_t(ch.unicode()));
                if (c <= 0xffff) ch = QChar(char16_t(c));
            }
        return u;
    }

    static QStringList components(const QString &path) {
        QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
        return parts;
    }

    QString childKey(const QString &parentKey, const QString &name) const {
        return parentKey + u'\\' + (caseSensitive_.contains(parentKey) ? name : upper(name));
    }

    QString keyOf(const QString &path) const {
        const QStringList parts = components(path);
        if (parts.isEmpty()) return {};
        QString k = upper(parts[0]);
        for (qsizetype i = 1; i < parts.size(); ++i) k = childKey(k, parts[i]);
        return k;
    }

    void add(const QString &path, FileEntryType type, const QString &target) {
        const QStringList parts = components(path);
        QString k = upper(parts[0]);
        QString real = parts[0].toUpper();
        if (!entries_.contains(k)) entries_.insert(k, {real + u'\\', FileEntryType::folder, {}});
        for (qsizetype i = 1; i < parts.size(); ++i) {
            k = childKey(k, parts[i]);
            real += u'\\' + parts[i];
            const bool last = i == parts.size() - 1;
            if (last)
                entries_.insert(k, {real, type, target});
            else if (!entries_.contains(k))
                entries_.insert(k, {real, FileEntryType::folder, {}});
        }
    }

    // Walks path from its drive; links on the way are followed, the last one
    // only when followLast.
    Found walk(const QString &path, bool followLast, int depth) const {
        if (path.size() > kMaxPath) throw FileProbeError("The filename or extension is too long");
        if (depth > kMaxLinkDepth)
            throw FileProbeError("The name of the file cannot be resolved by the system");
        const QStringList parts = components(path);
        if (parts.isEmpty() || parts[0].size() != 2 || parts[0][1] != u':') return {};
        QString k = upper(parts[0]);
        checkFailure(k);
        auto drive = entries_.constFind(k);
        if (drive == entries_.constEnd()) return {};
        QString real = drive->path; // "C:\"
        FileEntryType type = FileEntryType::folder;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (type != FileEntryType::folder) return {};
            k = childKey(k, parts[i]);
            checkFailure(k);
            const auto it = entries_.constFind(k);
            if (it == entries_.constEnd()) return {};
            const bool last = i == parts.size() - 1;
            if (it->type != FileEntryType::link || (last && !followLast)) {
                real = it->path;
                type = it->type;
                continue;
            }
            const QString &target = it->target;
            if (target.startsWith(QStringLiteral("\\\\"))) {
                // Nothing below a share or device is modelled.
                if (!last) return {};
                const bool raw = target.startsWith(QStringLiteral("\\\\?\\")) ||
                                 target.startsWith(QStringLiteral("\\\\.\\"));
                return {FileEntryType::folder, raw ? target : QStringLiteral("\\\\?\\UNC\\") + target.mid(2),
                        true};
            }
            const Found resolved = walk(target, true, depth + 1);
            if (resolved.type == FileEntryType::notFound) return {};
            if (resolved.remote) return last ? resolved : Found{};
            real = resolved.path.mid(4); // drop "\\?\"
            type = resolved.type;
            k = keyOf(real);
        }
        return {type, QStringLiteral("\\\\?\\") + real};
    }

    void checkFailure(const QString &k) const {
        const auto it = failures_.constFind(k);
        if (it != failures_.constEnd()) throw FileProbeError(it->toStdString());
    }

    QHash<QString, Entry> entries_;
    QSet<QString> caseSensitive_;
    QHash<QString, QString> failures_;
    QHash<QString, QByteArray> contents_;
};
