#include "nembrix_ai/bridge/text_diff.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr qsizetype kContextLines = 3;
constexpr std::uint64_t kMaxTableCells = 2'000'000;
constexpr qsizetype kMaxOutputLines = 400;

using Lines = std::vector<QStringView>;

struct Op {
    DiffKind kind;
    QStringView text;
};

// Lines of a text as views into it: CR LF and LF both end a line, a lone CR
// stays in its line, and one final line break adds no empty line.
Lines splitLines(QStringView text) {
    Lines lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) {
            lines.push_back(text.mid(start));
            break;
        }
        QStringView line = text.mid(start, lf - start);
        if (line.endsWith(u'\r')) line.chop(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

// Longest common subsequence of two middles with no common first or last line.
// Lines are compared as small integers, and the table keeps only the n×m inner
// cells: its values never exceed min(n, m), which is at most 1,414 when
// n×m ≤ 2,000,000, so 16 bits hold them and the table stays under 4 MB.
void lcsOps(const QStringView *x, qsizetype n, const QStringView *y, qsizetype m,
            std::vector<Op> &ops) {
    if (n == 0) {
        for (qsizetype j = 0; j < m; ++j) ops.push_back({DiffKind::added, y[j]});
        return;
    }
    if (m == 0) {
        for (qsizetype i = 0; i < n; ++i) ops.push_back({DiffKind::removed, x[i]});
        return;
    }
    QHash<QStringView, int> ids;
    ids.reserve(n + m);
    std::vector<int> xi(n), yi(m);
    const auto idOf = [&ids](QStringView line) {
        auto it = ids.constFind(line);
        if (it == ids.constEnd()) it = ids.insert(line, int(ids.size()));
        return it.value();
    };
    for (qsizetype i = 0; i < n; ++i) xi[i] = idOf(x[i]);
    for (qsizetype j = 0; j < m; ++j) yi[j] = idOf(y[j]);

    std::vector<std::uint16_t> table(size_t(n) * size_t(m));
    const auto at = [&](qsizetype i, qsizetype j) -> std::uint16_t {
        return (i < n && j < m) ? table[size_t(i) * size_t(m) + size_t(j)] : 0;
    };
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            table[size_t(i) * size_t(m) + size_t(j)] =
                xi[i] == yi[j] ? std::uint16_t(at(i + 1, j + 1) + 1)
                               : std::max(at(i + 1, j), at(i, j + 1));

    qsizetype i = 0, j = 0;
    while (i < n && j < m) {
        if (xi[i] == yi[j]) {
            ops.push_back({DiffKind::context, x[i]});
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ops.push_back({DiffKind::added, y[j++]});
        } else {
            ops.push_back({DiffKind::removed, x[i++]});
        }
    }
    for (; i < n; ++i) ops.push_back({DiffKind::removed, x[i]});
    for (; j < m; ++j) ops.push_back({DiffKind::added, y[j]});
}

std::vector<Op> diffOps(const Lines &oldLines, const Lines &newLines) {
    const qsizetype oldCount = qsizetype(oldLines.size());
    const qsizetype newCount = qsizetype(newLines.size());
    qsizetype p = 0;
    while (p < oldCount && p < newCount && oldLines[p] == newLines[p]) ++p;
    qsizetype a = oldCount, b = newCount;
    while (a > p && b > p && oldLines[a - 1] == newLines[b - 1]) {
        --a;
        --b;
    }
    std::vector<Op> ops;
    ops.reserve(size_t(oldCount + (b - p)));
    for (qsizetype i = 0; i < p; ++i) ops.push_back({DiffKind::context, oldLines[i]});
    const qsizetype n = a - p, m = b - p;
    if (std::uint64_t(n) * std::uint64_t(m) > kMaxTableCells) {
        // Too large to compare: show the whole middle replaced.
        for (qsizetype i = p; i < a; ++i) ops.push_back({DiffKind::removed, oldLines[i]});
        for (qsizetype j = p; j < b; ++j) ops.push_back({DiffKind::added, newLines[j]});
    } else {
        lcsOps(oldLines.data() + p, n, newLines.data() + p, m, ops);
    }
    for (qsizetype i = a; i < oldCount; ++i) ops.push_back({DiffKind::context, oldLines[i]});
    return ops;
}

struct Occurrences {
    qsizetype count = 0;
    qsizetype first = -1;
};

// Occurrences of piece in content, overlapping ones each counted, in linear
// time so that long runs of repeated text stay fast.
Occurrences occurrencesOf(QStringView content, QStringView piece) {
    Occurrences found;
    const qsizetype m = piece.size();
    if (m == 0 || content.size() < m) return found;
    const char16_t *pc = piece.utf16();
    std::vector<qsizetype> border(size_t(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pc[i] != pc[k]) k = border[k - 1];
        if (pc[i] == pc[k]) ++k;
        border[i] = k;
    }
    const char16_t *cc = content.utf16();
    for (qsizetype i = 0, k = 0; i < content.size(); ++i) {
        while (k > 0 && cc[i] != pc[k]) k = border[k - 1];
        if (cc[i] == pc[k]) ++k;
        if (k == m) {
            if (found.count++ == 0) found.first = i - m + 1;
            k = border[k - 1];
        }
    }
    return found;
}

} // namespace

QString DiffLine::rendered() const {
    switch (kind) {
    case DiffKind::added: return u'+' + text;
    case DiffKind::removed: return u'-' + text;
    case DiffKind::context: return u' ' + text;
    case DiffKind::hunk:
    case DiffKind::cut: break;
    }
    return text;
}

QList<DiffLine> unifiedDiff(const QString &oldText, const QString &newText) {
    const std::vector<Op> ops = diffOps(splitLines(oldText), splitLines(newText));
    const qsizetype count = qsizetype(ops.size());
    std::vector<char> marked(ops.size(), 0);
    bool changed = false;
    for (qsizetype i = 0; i < count; ++i) {
        if (ops[i].kind == DiffKind::context) continue;
        changed = true;
        const qsizetype from = std::max<qsizetype>(0, i - kContextLines);
        const qsizetype to = std::min<qsizetype>(count - 1, i + kContextLines);
        std::fill(marked.begin() + from, marked.begin() + to + 1, 1);
    }
    QList<DiffLine> out;
    if (!changed) return out;

    // Only the first lines are made; the rest are counted for the cut line.
    qsizetype total = 0;
    const auto add = [&](DiffKind kind, QStringView text) {
        if (out.size() < kMaxOutputLines) out.append(DiffLine{kind, text.toString()});
        ++total;
    };
    qsizetype oldNumber = 1, newNumber = 1;
    for (qsizetype i = 0; i < count;) {
        if (!marked[i]) {
            if (ops[i].kind != DiffKind::added) ++oldNumber;
            if (ops[i].kind != DiffKind::removed) ++newNumber;
            ++i;
            continue;
        }
        qsizetype end = i;
        qsizetype oldSide = 0, newSide = 0;
        for (; end < count && marked[end]; ++end) {
            if (ops[end].kind != DiffKind::added) ++oldSide;
            if (ops[end].kind != DiffKind::removed) ++newSide;
        }
        add(DiffKind::hunk, QStringLiteral("@@ -%1,%2 +%3,%4 @@")
                                 .arg(oldSide == 0 ? oldNumber - 1 : oldNumber)
                                 .arg(oldSide)
                                 .arg(newSide == 0 ? newNumber - 1 : newNumber)
                                 .arg(newSide));
        for (; i < end; ++i) add(ops[i].kind, ops[i].text);
        oldNumber += oldSide;
        newNumber += newSide;
    }
    if (total > kMaxOutputLines)
        out.append(DiffLine{DiffKind::cut,
                            QStringLiteral("\u2026 %1 more lines").arg(total - kMaxOutputLines)});
    return out;
}

EditOutcome applyExactEdit(const QString &content, const QString &oldText, const QString &newText) {
    if (oldText.isEmpty())
        return {std::nullopt,
                QStringLiteral("old_text is empty. Give the exact text to replace (read the file first).")};
    QString piece = oldText;
    QString replacement = newText;
    Occurrences found = occurrencesOf(content, piece);
    if (found.count == 0 && content.contains(QStringLiteral("\r\n")) && piece.contains(u'\n') &&
        !piece.contains(u'\r')) {
        // The file uses CR LF; the assistant usually writes plain LF.
        piece.replace(u'\n', QStringLiteral("\r\n"));
        replacement.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        replacement.replace(u'\n', QStringLiteral("\r\n"));
        found = occurrencesOf(content, piece);
    }
    if (found.count == 0)
        return {std::nullopt,
                QStringLiteral("old_text was not found in the file. It must match the file exactly, "
                               "including spaces and line breaks; read the file again.")};
    if (found.count > 1)
        return {std::nullopt, QStringLiteral("old_text occurs %1 times in the file; it must occur "
                                             "exactly once. Include more surrounding lines to make "
                                             "it unique.")
                                  .arg(found.count)};
    QString edited;
    edited.reserve(content.size() - piece.size() + replacement.size());
    edited.append(QStringView(content).left(found.first));
    edited.append(replacement);
    edited.append(QStringView(content).mid(found.first + piece.size()));
    return {std::move(edited), std::nullopt};
}
