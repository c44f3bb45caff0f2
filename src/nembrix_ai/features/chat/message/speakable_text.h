#pragma once
// An answer's Markdown as the lines a voice reads: every block its own line, code blocks
// and pictures left out.

#include <QString>

// Paragraphs, headings, list items, quotes and table cells each become a line; inline code,
// emphasis and the visible text of links are read. A paragraph wrapped over several source
// lines stays one line, and runs of white space become single spaces. Lines that end up
// empty are dropped; the rest are joined with "\n".
QString speakableText(const QString &markdown);
