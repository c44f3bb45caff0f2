/*
 * Builds long, reproducible texts in several scripts and layouts. A small generator strings words
 * together with whatever separators it is given, and the shapes come mostly from calling it with
 * different words and separators. Some texts get an intro or think tags around them, so they run
 * somewhat past the requested size.
 */
#include "support/stream_shapes.h"

#include <QStringList>

namespace streamshapes {

namespace {

// Words picked from `words` in a fixed order of its own, joined by `gap`, with `comma` after every
// few words and `stop` after every few commas, until the text is `size` long.
QString run(const QStringList &words, const QString &gap, const QString &comma, const QString &stop, qsizetype size) {
    // The seed is fixed, so equal arguments give equal text. `words` must not be empty, as its
    // count is the divisor in next().
    QString s;
    quint32 seed = 7;
    const auto next = [&](quint32 n) {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low eight bits, which vary least in a generator of this kind. The first draw
        // is 4006077, so next(3) gives 0 and the first sentence has two clauses.
        return (seed >> 8) % n;
    };
    while (s.size() < size) {
        for (int clause = 2 + int(next(3)); clause > 0 && s.size() < size; --clause) {
            // Four to nine words, finished without looking at the size, so the text can overrun it
            // but does not break off inside a word.
            for (int w = 4 + int(next(6)); w > 0; --w) {
                s += words[int(next(quint32(words.size())))];
                if (w > 1) s += gap;
            }
            s += clause > 1 ? comma : stop;
        }
    }
    return s;
}

} // namespace

QList<Shape> all(qsizetype size) {
    QString prose;
    for (int i = 1; prose.size() < size; ++i) prose += QStringLiteral("Sentence %1 goes on with some words for a while. ").arg(i);
    const QString chinese =
        run(QStringLiteral("我们 今天 研究 这个 问题 的 方法 可以 通过 分析 数据 得到 结果 因此 需要 进一步 讨论 系统 设计 性能 用户 界面 模型 文本 处理 时间 显示 每个 部分 变化 重要")
                .split(u' '),
            QString(), QStringLiteral("，"), QStringLiteral("。"), size);
    // The comma also serves as the stop, so no sentence ends.
    const QString japanese =
        run(QStringLiteral("これは 日本語 の 文章 です テスト を 書きます 長い 段落 が 続き ます 表示 する ために 必要 な 処理 画面 速く")
                .split(u' '),
            QString(), QStringLiteral("、"), QStringLiteral("、"), size);
    const QString thai =
        run(QStringLiteral("ภาษา ไทย ไม่ มี ช่อง ว่าง ระหว่าง คำ ข้อความ ยาว มาก และ การ แสดง ผล บน หน้าจอ ต้อง รวดเร็ว").split(u' '),
            QString(), QString(), QString(), size);
    const QString commas =
        run(QStringLiteral("apples pears plums cherries grapes lemons limes melons peaches figs dates kiwis").split(u' '),
            QStringLiteral(", "), QStringLiteral(", "), QStringLiteral(", "), size);
    return {
        {"prose", QStringLiteral("Here it is:\n\n") + prose},
        {"Chinese", QStringLiteral("这是答案：\n\n") + chinese},
        {"Japanese without full stops", japanese},
        {"Thai without spaces", thai},
        {"list run together with commas", QStringLiteral("Fruit: ") + commas},
        {"think block", QStringLiteral("<think>\n") + prose + QStringLiteral("\n</think>\n\nThe answer.")},
        {"think block in Chinese", QStringLiteral("<think>") + chinese + QStringLiteral("</think>\n\n答案。")},
    };
}

} // namespace streamshapes
