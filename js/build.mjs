// Bundles the libraries under node_modules/ into classic scripts for QJSEngine and
// copies the browser-side files, into the folder given as the first argument.
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { anyLanguage, samples } from './parity-samples.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: node build.mjs <output folder>');
mkdirSync(out, { recursive: true });

// What QJSEngine (Qt 6.4) cannot read in highlight.js, or reads too slowly,
// rewritten at bundle time (the engine's other faults are mended at run time by
// src/qjs-compat.js):
// - `__proto__: null` in an object literal is a plain property there, which the
//   mode table trips over when it freezes itself;
// - at the end of every mode the parser takes the rest of the code as a new string
//   to test the end pattern at its start: a copy of the rest there (quadratic time,
//   and a collection every few tokens). The position is tested in place instead,
//   with the pattern or else an empty group (sticky patterns are unreliable there:
//   an alternative after a failing first one is not tried);
// - a pattern with the `u` flag finds nothing that does not start where the search
//   starts, and Unicode property escapes (\p{L}) are not known at all: the three
//   grammars that use them get their patterns without the flag, each escape
//   spelled out as the ranges of the Basic Multilingual Plane it stands for
//   (computed with this Node's own Unicode tables; letters beyond that plane are
//   not matched, which code hardly ever holds);
// - counting a pattern's groups recompiles its text form, flags included, as a
//   pattern: its source is used instead.
function propertyRanges(name) {
  const re = new RegExp(`\\p{${name}}`, 'u');
  const ranges = [];
  let start = -1;
  for (let cp = 0; cp <= 0x10000; cp++) {
    const hit = cp < 0x10000 && !(cp >= 0xd800 && cp <= 0xdfff) && re.test(String.fromCharCode(cp));
    if (hit && start < 0) start = cp;
    if (!hit && start >= 0) {
      ranges.push([start, cp - 1]);
      start = -1;
    }
  }
  return ranges;
}
const rangeCache = new Map();
function classBody(name, backslash) {
  if (!rangeCache.has(name)) rangeCache.set(name, propertyRanges(name));
  const hex = (cp) => `${backslash}u${cp.toString(16).padStart(4, '0')}`;
  return rangeCache.get(name).map(([a, b]) => (a === b ? hex(a) : `${hex(a)}-${hex(b)}`)).join('');
}
// Whether `index` in `text` lies inside a character class: the nearest unescaped
// bracket before it on its line is an opening one.
function insideClass(text, index) {
  const lineStart = text.lastIndexOf('\n', index) + 1;
  let inside = false;
  for (let i = lineStart; i < index; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '[') inside = true;
    else if (text[i] === ']') inside = false;
  }
  return inside;
}
function spellOutProperties(text) {
  return text.replace(/(\\\\?)p\{(\w+)\}/g, (match, backslash, name, offset) => {
    const body = classBody(name, backslash);
    return insideClass(text, offset) ? body : `[${body}]`;
  });
}
// Replaces `from` by `to` in `text`, where `from` must occur exactly once.
function replaceOnce(text, from, to) {
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + 1) >= 0) throw new Error(`highlight.js changed: ${from}`);
  return text.slice(0, at) + to + text.slice(at + from.length);
}
function patchCore(text) {
  text = replaceOnce(text, '  __proto__: null,\n', '');
  text = replaceOnce(text, 'const matchPlusRemainder = codeToHighlight.substring(match.index);',
    'const matchPlusRemainder = match.index;');
  text = replaceOnce(text, 'let matched = startsWith(mode.endRe, matchPlusRemainder);',
    'let matched = matchesAt(mode.endRe, codeToHighlight, matchPlusRemainder);');
  text = replaceOnce(text, "  return (new RegExp(re.toString() + '|')).exec('').length - 1;",
    "  return (new RegExp((typeof re === 'string' ? re : re.source) + '|')).exec('').length - 1;");
  text = replaceOnce(text, "      + (language.unicodeRegex ? 'u' : '')\n", '');
  return replaceOnce(text, 'function startsWith(re, lexeme) {', `const probes = new WeakMap();
function matchesAt(re, text, index) {
  if (!re) return false;
  let probe = probes.get(re);
  if (!probe) {
    probe = new RegExp('(?:' + re.source + ')|()', 'g' + (re.ignoreCase ? 'i' : '') + (re.multiline ? 'm' : ''));
    probes.set(re, probe);
  }
  probe.lastIndex = index;
  const match = probe.exec(text);
  return match !== null && match.index === index && match[match.length - 1] === undefined;
}

function startsWith(re, lexeme) {`);
}

const qjsCompat = {
  name: 'qjs-compat',
  setup(build) {
    build.onLoad({ filter: /highlight\.js[\\/]lib[\\/].*\.js$/ }, (args) => {
      let contents = readFileSync(args.path, 'utf8');
      if (/core\.js$/.test(args.path)) contents = patchCore(contents);
      if (contents.includes('\\p{')) contents = spellOutProperties(contents);
      return { contents, loader: 'js' };
    });
  },
};

await esbuild.build({
  entryPoints: ['src/highlight.js'],
  bundle: true,
  format: 'iife',
  // QJSEngine implements ES2016 and no `globalThis`.
  target: 'es2016',
  banner: { js: 'var globalThis = this;' },
  minify: true,
  legalComments: 'eof',
  plugins: [qjsCompat],
  outfile: join(out, 'highlight.js'),
  logLevel: 'warning',
});
if (readFileSync(join(out, 'highlight.js'), 'utf8').includes('\\p{')) throw new Error('a Unicode property escape is left');
// The trees this bundle gives in Node, for the tests to compare QJSEngine's with.
{
  const context = vm.createContext({});
  vm.runInContext(readFileSync(join(out, 'highlight.js'), 'utf8'), context);
  const parse = (language, code) => ({ language, code, events: context.loomHighlight(code, language) });
  const languages = vm.runInContext('hljs.listLanguages()', context);
  const expected = [...samples.map(([language, code]) => parse(language, code)),
    ...languages.map((language) => parse(language, anyLanguage))];
  writeFileSync(join(out, 'highlight-expected.json'), JSON.stringify(expected));
}
copyFileSync('node_modules/highlight.js/LICENSE', join(out, 'highlight.LICENSE'));

// MathJax: TeX to SVG pictures, typeset on the script worker.
await esbuild.build({
  entryPoints: ['src/mathjax.js'],
  bundle: true,
  format: 'iife',
  target: 'es2016',
  banner: { js: 'var globalThis = this;' },
  minify: true,
  legalComments: 'eof',
  outfile: join(out, 'mathjax.js'),
  logLevel: 'warning',
});
copyFileSync('node_modules/mathjax-full/LICENSE', join(out, 'mathjax.LICENSE'));

// Preview pages load the diagram library from this copy; a classic script, since
// browsers refuse module imports from file addresses.
mkdirSync(join(out, 'mermaid'), { recursive: true });
copyFileSync('node_modules/mermaid/dist/mermaid.min.js', join(out, 'mermaid', 'mermaid.min.js'));
copyFileSync('node_modules/mermaid/LICENSE', join(out, 'mermaid', 'LICENSE'));
