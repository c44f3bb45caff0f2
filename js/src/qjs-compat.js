// Mends what QJSEngine (Qt 6.4) does differently from the language, before any
// library runs. Each mend applies only where the engine shows the fault.

// `source` of a pattern escapes every "/" again, also one already escaped
// ("\/" becomes "\\/", a backslash and a slash): libraries that build patterns
// from other patterns' sources would then match a backslash. Report the pattern
// as written; every "/" in the engine's text has exactly one added backslash
// before it.
const sourceOf = Object.getOwnPropertyDescriptor(RegExp.prototype, 'source');
if (sourceOf && sourceOf.get && sourceOf.configurable && new RegExp('\\/').source === '\\\\/') {
  Object.defineProperty(RegExp.prototype, 'source', {
    configurable: true,
    get() {
      return sourceOf.get.call(this).split('\\/').join('/');
    },
  });
}

// `sort` is not stable, and sorts an array that grew at its front (unshift) into
// a wrong order. Libraries rank candidates with it and rely on ties keeping their
// order. Replaced by a stable merge sort with the same treatment of holes,
// undefined values and the default comparison.
function sortIsSound() {
  const probe = [];
  for (let i = 0; i < 24; i++) probe.push({ key: i % 3, at: i });
  probe.unshift({ key: -1, at: -1 });
  probe.sort((a, b) => a.key - b.key);
  for (let i = 1; i < probe.length; i++) {
    const a = probe[i - 1];
    const b = probe[i];
    if (a.key > b.key || (a.key === b.key && a.at > b.at)) return false;
  }
  return true;
}
function mergeSorted(items, compare) {
  if (items.length < 2) return items;
  const mid = items.length >> 1;
  const left = mergeSorted(items.slice(0, mid), compare);
  const right = mergeSorted(items.slice(mid), compare);
  const out = [];
  let i = 0;
  let j = 0;
  while (i < left.length && j < right.length) out.push(compare(right[j], left[i]) < 0 ? right[j++] : left[i++]);
  while (i < left.length) out.push(left[i++]);
  while (j < right.length) out.push(right[j++]);
  return out;
}
if (!sortIsSound()) {
  const byText = (a, b) => {
    const x = String(a);
    const y = String(b);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  Object.defineProperty(Array.prototype, 'sort', {
    configurable: true,
    writable: true,
    value: function sort(compare) {
      if (compare !== undefined && typeof compare !== 'function') {
        throw new TypeError('The comparison function must be either a function or undefined');
      }
      const length = this.length >>> 0;
      const values = [];
      let undefinedCount = 0;
      for (let i = 0; i < length; i++) {
        if (!(i in this)) continue;
        if (this[i] === undefined) undefinedCount++;
        else values.push(this[i]);
      }
      const sorted = mergeSorted(values, compare || byText);
      let at = 0;
      for (; at < sorted.length; at++) this[at] = sorted[at];
      for (let k = 0; k < undefinedCount; k++) this[at++] = undefined;
      for (; at < length; at++) delete this[at];
      return this;
    },
  });
}
