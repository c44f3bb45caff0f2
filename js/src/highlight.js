// highlight.js's core and plain text, as one classic script for QJSEngine; every
// other language is a script of its own (highlight/NAME.js) that registers it, run
// in the engine before the first code in that language (highlight-languages.json
// says which a name or alias needs). Defines two globals: `hljs` and
// `loomHighlight(code, language)`.
import './qjs-compat.js';
import hljs from 'highlight.js/lib/core';
import plaintext from 'highlight.js/lib/languages/plaintext';

// Records the parse as a flat list of events instead of a tree rendered to HTML:
// a string opens a node of that scope, a number >= 0 is a run of that many UTF-16
// code units of text, -1 closes the innermost open node.
class EventEmitter {
  constructor() {
    this.events = [];
    this.depth = 0;
  }
  addText(text) {
    if (text !== '') this.events.push(text.length);
  }
  startScope(scope) {
    this.events.push(scope);
    this.depth++;
  }
  endScope() {
    if (this.depth === 0) return;
    this.events.push(-1);
    this.depth--;
  }
  // The parser still calls these older names for some nodes.
  openNode(scope) { this.startScope(scope); }
  closeNode() { this.endScope(); }
  __addSublanguage(emitter, name) {
    const named = Boolean(name);
    if (named) this.events.push(`language:${name}`);
    const inner = emitter.events;
    for (let i = 0; i < inner.length; i++) this.events.push(inner[i]);
    if (named) this.events.push(-1);
  }
  finalize() {
    while (this.depth > 0) this.endScope();
    return true;
  }
  toHTML() { return ''; }
}

hljs.configure({ __emitter: EventEmitter, ignoreUnescapedHTML: true });
hljs.registerLanguage('plaintext', plaintext);

// Parses `code` in `language` (a name or alias of a language loaded; anything else
// is plain text). Returns JSON: `events`, and `open`, whether the parse ended inside a
// construct (comment, string, block) that text after it would continue; or null
// when the parse failed.
function loomHighlight(code, language) {
  const name = hljs.getLanguage(language) ? language : 'plaintext';
  const result = hljs.highlight(code, { language: name, ignoreIllegals: true });
  if (result.errorRaised || !result._emitter) return null;
  const open = result._top !== hljs.getLanguage(name);
  return JSON.stringify({ open, events: result._emitter.events });
}

globalThis.hljs = hljs;
globalThis.loomHighlight = loomHighlight;
