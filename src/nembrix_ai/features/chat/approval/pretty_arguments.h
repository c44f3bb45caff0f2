#pragma once
// How the approval card writes out what a tool call will run.

#include "toolkit/json.h"

#include <QString>

// The arguments indented by two spaces with the members in the service's
// order; a text that holds JSON is decoded and written out the same way; any
// other text comes back unchanged.
QString prettyArguments(const Json &arguments);

enum class LineBreaks { keep, escape };

// `text` with every character that is invisible or changes the direction or
// order of what follows (controls, format characters such as U+202E or
// U+200B, line and paragraph separators) written as an escape like \u202E
// (\u{E0041} beyond U+FFFF), so that a crafted command, path or argument
// cannot pass for another. Line breaks and tabs stay when `lineBreaks` is keep.
QString withVisibleControls(const QString &text, LineBreaks lineBreaks = LineBreaks::escape);
