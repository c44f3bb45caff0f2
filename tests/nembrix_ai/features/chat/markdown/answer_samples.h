/*
 * Supplies fixed Markdown answers and the source list they cite, for tests that need real-looking
 * text with many kinds of element. The English and the Arabic text use the same citation numbers,
 * 1 to 5, so one list serves both, and both place the same generated code inside a fence to get a
 * long block. Every call builds its value anew and no state is shared. The screenshot test waits
 * for a fixed number of citation chips and formulas, so adding or removing either in a text means
 * changing its count too.
 */
#pragma once
// Long answers with every element, in English and in Arabic, with their sources.

#include "nembrix_ai/api/source.h"

#include <QList>
#include <QString>

namespace samples {

inline Source source(qint64 n, const QString &url, const QString &title, const QString &site = {}) {
    Source s;
    s.n = n;
    s.url = url;
    s.title = title;
    s.site = site.isEmpty() ? QUrl(url).host() : site;
    if (s.site.isEmpty()) s.site = url;
    return s;
}

// The numbers are what the texts cite in brackets, so they must stay in step with them. Sources 6
// and 7 are cited by neither text, which leaves a list with both cited and uncited entries.
inline QList<Source> sources() {
    // The entries differ on purpose in what they ask of the display: markup inside a title, a
    // title too long for a small space, and an ftp address where a web link is expected.
    return {source(1, "https://docs.example.com/streams", "Streams and buffers <b>guide</b>"),
            source(2, "https://en.wikipedia.org/wiki/Binary_search", "Binary search — Wikipedia"),
            source(3, "https://research.example.org/papers/latency-at-scale-in-distributed-systems",
                   "Latency at scale in distributed systems: a very long title that goes on"),
            source(4, "ftp://old.example.net/file", "An old mirror without a web link"),
            source(5, "https://blog.example.dev/post", "Notes on caches"),
            source(6, "https://news.example.com/a", "Release notes"),
            source(7, "https://forum.example.com/t/1", "Forum thread")};
}

// Every line ends in a line break, so the closing fence that follows in both texts starts on a
// line of its own. A count of zero or less gives an empty string.
inline QString longCode(int lines) {
    QString code;
    // One arg() call replaces all three %1 markers, so step 3 reads "total += values[3] *
    // weight(3)  # step 3".
    for (int i = 1; i <= lines; ++i) code += QStringLiteral("    total += values[%1] * weight(%1)  # step %1\n").arg(i);
    return code;
}

inline QString english() {
    // The first literal ends just after an opening fence and the second begins with its closing
    // one, so the generated lines between them are the code. The Python fence is not indented and
    // ends the numbered list, so "4." starts a new list that must go on from 4. The dollar prices
    // stand near real formulas to show that they are not taken for one.
    return QStringLiteral(
               "# Reading a stream in chunks\n\n"
               "A stream hands you data in **chunks** of any size [1], so the reader *must* keep a `buffer` and "
               "~~assume~~ never assume a line ends where a chunk ends [2, 3]. The source with an old mirror "
               "[4] has no web link. See [the guide](https://docs.example.com/streams), write to "
               "<support@example.com>, or visit www.example.com. Prices stay text: $5 and $10, \\$20 too.\n\n"
               "## The idea\n\n"
               "The cost is $O(n \\log n)$ for $n$ chunks, and the mean is \\(\\bar{x} = \\frac{1}{n}\\sum x_i\\):\n\n"
               "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n"
               "### Steps\n\n"
               "1. Read a chunk.\n"
               "2. Append it to the buffer:\n"
               "   - split at line breaks\n"
               "   - keep the last, unfinished line\n"
               "3. Hand complete lines on.\n\n"
               "```python\n"
               "def lines(stream):\n"
               "    buffer = \"\"\n"
               "    for chunk in stream:\n"
               "        buffer += chunk\n"
               "        *complete, buffer = buffer.split(\"\\n\")\n"
               "        yield from complete\n"
               "```\n\n"
               "4. Flush what is left at the end.\n"
               "5. Close the stream.\n\n"
               "- [x] handles empty chunks\n"
               "- [ ] handles `\\r\\n`\n\n"
               "> A quote: streams do not know about lines.\n"
               ">\n"
               "> > Nested: neither do sockets [5].\n\n"
               "| Size | Chunks | Time |\n"
               "|:-----|:------:|-----:|\n"
               "| 1 KB | 1 | 0.1 ms |\n"
               "| 1 MB | 256 | 2.4 ms |\n"
               "| 1 GB | 262144 | 2.1 s |\n\n"
               "---\n\n"
               "A long block folds:\n\n"
               "```rust\n") +
           longCode(30) +
           QStringLiteral(
               "```\n\n"
               "A wide line scrolls sideways:\n\n"
               "```\n"
               "let query = select(columns).from(table).where(condition).order_by(column).limit(100).offset(200).with_timeout(30);\n"
               "```\n\n"
               "A page to preview:\n\n"
               "```HTML\n"
               "<p class=\"note\">Hello, <b>stream</b>!</p>\n"
               "```\n\n"
               "Raw HTML shows as written: <div onclick=\"x()\">not a div</div>\n\n"
               "<script>alert(1)</script>\n\n"
               "An image is never loaded: ![diagram of the buffer](https://cdn.example.com/buffer.png) and "
               "![](https://cdn.example.com/plain.png).\n");
}

// Shorter than the English text: it has three formulas, not four, as the one in \( \) is left out,
// and no raw HTML or wide code line. Latin code, formulas and addresses inside right-to-left
// sentences test the mixing of directions.
inline QString arabic() {
    return QStringLiteral(
               "# قراءة تدفق على دفعات\n\n"
               "يعطيك التدفق البيانات في **دفعات** بأي حجم [1]، لذلك *يجب* أن يحتفظ القارئ بـ `buffer` ولا يفترض "
               "أن السطر ينتهي حيث تنتهي الدفعة [2, 3]. المصدر القديم [4] بلا رابط ويب. راجع "
               "[الدليل](https://docs.example.com/streams). الأسعار تبقى نصًا: $5 و $10.\n\n"
               "## الفكرة\n\n"
               "التكلفة $O(n \\log n)$ لعدد $n$ من الدفعات:\n\n"
               "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n"
               "### الخطوات\n\n"
               "1. اقرأ دفعة.\n"
               "2. أضفها إلى المخزن:\n"
               "   - قسّم عند فواصل الأسطر\n"
               "   - احتفظ بالسطر الأخير غير المكتمل\n"
               "3. مرّر الأسطر الكاملة.\n\n"
               "```python\n"
               "def lines(stream):\n"
               "    buffer = \"\"\n"
               "    for chunk in stream:\n"
               "        buffer += chunk\n"
               "```\n\n"
               "4. أفرغ ما تبقى في النهاية.\n\n"
               "- [x] يعالج الدفعات الفارغة\n"
               "- [ ] يعالج `\\r\\n`\n\n"
               "> اقتباس: التدفقات لا تعرف الأسطر [5].\n\n"
               "| الحجم | الدفعات | الزمن |\n"
               "|:-----|:------:|-----:|\n"
               "| 1 KB | 1 | 0.1 ms |\n"
               "| 1 MB | 256 | 2.4 ms |\n\n"
               "---\n\n"
               "كتلة طويلة تُطوى:\n\n"
               "```rust\n") +
           longCode(30) +
           QStringLiteral("```\n\n"
                          "صورة لا تُحمَّل أبدًا: ![مخطط المخزن](https://cdn.example.com/buffer.png).\n");
}

} // namespace samples
