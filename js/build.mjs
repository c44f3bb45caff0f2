// Bundles the libraries under node_modules/ into classic scripts for QJSEngine and
// copies the browser-side files, into the folder given as the first argument.
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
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

// highlight.js: the core (with `loomHighlight`) as highlight.js, and each language as a
// script of its own under highlight/ that registers it, loaded on first use; an engine
// that highlights only Python then holds Python's grammar, not all of them.
const options = {
  bundle: true,
  format: 'iife',
  // QJSEngine implements ES2016 and no `globalThis`.
  target: 'es2016',
  minify: true,
  legalComments: 'eof',
  plugins: [qjsCompat],
  logLevel: 'warning',
};
await esbuild.build({
  ...options,
  entryPoints: ['src/highlight.js'],
  banner: { js: 'var globalThis = this;' },
  outfile: join(out, 'highlight.js'),
});
// The languages in the order the full library registers them; an alias two share is
// the later one's there, so the earlier one's script leaves it out (whichever loads
// first, the alias then names the same language as with every language loaded).
const require = createRequire(import.meta.url);
const registered = [...readFileSync('node_modules/highlight.js/lib/index.js', 'utf8')
  .matchAll(/registerLanguage\('([\w-]+)', require\('\.\/languages\/([\w-]+)'\)\)/g)]
  .map(([, name, file]) => ({ name, file }));
if (registered.length < 150) throw new Error('highlight.js changed: its language list');
const hljsFull = require('highlight.js');
const lookup = new Map(); // name or alias, lower case -> language
for (const { name } of registered)
  for (const alias of hljsFull.getLanguage(name).aliases || []) lookup.set(alias.toLowerCase(), name);
for (const { name } of registered) lookup.set(name, name); // a name comes before any alias
const lostAliases = (name) => (hljsFull.getLanguage(name).aliases || []).filter((a) => lookup.get(a.toLowerCase()) !== name);
mkdirSync(join(out, 'highlight'), { recursive: true });
await esbuild.build({
  ...options,
  entryPoints: registered.map(({ name }) => ({ in: `language:${name}`, out: name })),
  outdir: join(out, 'highlight'),
  plugins: [qjsCompat, {
    name: 'language-entries',
    setup(build) {
      build.onResolve({ filter: /^language:/ }, (args) => ({ path: args.path.slice(9), namespace: 'language' }));
      build.onLoad({ filter: /.*/, namespace: 'language' }, (args) => {
        const { file } = registered.find(({ name }) => name === args.path);
        const lost = lostAliases(args.path);
        const register = lost.length === 0 ? 'definition' : `(h) => { const d = definition(h); `
          + `d.aliases = d.aliases.filter((a) => !${JSON.stringify(lost)}.includes(a)); return d; }`;
        return {
          // The CommonJS file, as the full library's index takes it (the module one has
          // no patches applied to it).
          contents: `import definition from ${JSON.stringify(require.resolve(`highlight.js/lib/languages/${file}`))};\n`
            + `hljs.registerLanguage(${JSON.stringify(args.path)}, ${register});\n`,
          resolveDir: process.cwd(),
          loader: 'js',
        };
      });
    },
  }],
});
// Which scripts a fence's language needs: by its name or alias in lower case (as
// hljs.getLanguage finds it), its own script and those of the languages its modes
// hand text to (`subLanguage`: a name, or a list to pick from), transitively. An
// empty list picks from every language.
{
  const hljs = hljsFull;
  const direct = new Map();
  for (const { name, file } of registered) {
    const needs = new Set();
    const seen = new Set();
    const walk = (value) => {
      if (!value || typeof value !== 'object' || seen.has(value)) return;
      seen.add(value);
      if ('subLanguage' in value && value.subLanguage != null) {
        const wanted = [].concat(value.subLanguage);
        if (wanted.length === 0) registered.forEach((l) => needs.add(l.name));
        for (const w of wanted) if (lookup.has(w.toLowerCase())) needs.add(lookup.get(w.toLowerCase()));
      }
      for (const key of Object.keys(value)) walk(value[key]);
    };
    walk(require(`highlight.js/lib/languages/${file}`)(hljs));
    direct.set(name, needs);
  }
  const closure = (name) => {
    const all = [name];
    for (let i = 0; i < all.length; i++) for (const n of direct.get(all[i])) if (!all.includes(n)) all.push(n);
    return all.map((n) => `highlight/${n}.js`);
  };
  const index = {};
  for (const [key, name] of lookup) index[key] = closure(name);
  writeFileSync(join(out, 'highlight-languages.json'), JSON.stringify(index));
}
if (readFileSync(join(out, 'highlight.js'), 'utf8').includes('\\p{')
    || registered.some(({ name }) => readFileSync(join(out, 'highlight', `${name}.js`), 'utf8').includes('\\p{')))
  throw new Error('a Unicode property escape is left');
// The trees these scripts give in Node with every language loaded, for the tests to
// compare QJSEngine's with (which loads only what each language needs).
{
  const context = vm.createContext({});
  vm.runInContext(readFileSync(join(out, 'highlight.js'), 'utf8'), context);
  for (const { name } of registered) vm.runInContext(readFileSync(join(out, 'highlight', `${name}.js`), 'utf8'), context);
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
