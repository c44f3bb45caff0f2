// MathJax 3 (TeX in, SVG out) without a browser, as one classic script for QJSEngine.
// Defines one global: `loomTypeset(tex, display)`.
import './qjs-compat.js';
import { mathjax } from 'mathjax-full/js/mathjax.js';
import { TeX } from 'mathjax-full/js/input/tex.js';
import { SVG } from 'mathjax-full/js/output/svg.js';
import { liteAdaptor } from 'mathjax-full/js/adaptors/liteAdaptor.js';
import { RegisterHTMLHandler } from 'mathjax-full/js/handlers/html.js';
import { AllPackages } from 'mathjax-full/js/input/tex/AllPackages.js';

// Every package but those that hide errors (a formula that does not parse must fail,
// so that its source shows instead) and `html`, whose links, styles and classes a
// picture cannot use.
const packages = AllPackages.filter((name) => !['noerrors', 'noundefined', 'html'].includes(name));

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);
const tex = new TeX({
  packages,
  formatError(jax, error) {
    throw error;
  },
});
const svg = new SVG({ fontCache: 'local' });
const document = mathjax.document('', { InputJax: tex, OutputJax: svg });

// Typesets `source` (display or inline style). Returns JSON: `svg` (the picture, in
// currentColor, sized in ex), `width`, `height` and `depth` (in ex: the part below
// the baseline); or `error` with the TeX error's message.
function loomTypeset(source, display) {
  try {
    const container = document.convert(String(source), { display: Boolean(display), em: 16, ex: 8, containerWidth: 1e6 });
    const picture = adaptor.firstChild(container);
    const ex = (value) => parseFloat(String(value || '0').replace('ex', '')) || 0;
    const style = adaptor.getAttribute(picture, 'style') || '';
    const align = /vertical-align:\s*(-?[\d.]+)ex/.exec(style);
    return JSON.stringify({
      svg: adaptor.outerHTML(picture),
      width: ex(adaptor.getAttribute(picture, 'width')),
      height: ex(adaptor.getAttribute(picture, 'height')),
      depth: align ? -parseFloat(align[1]) : 0,
    });
  } catch (error) {
    return JSON.stringify({ error: String((error && error.message) || error) });
  } finally {
    document.clear();
  }
}

globalThis.loomTypeset = loomTypeset;
