// Code that the bundled highlighter parses in Node at bundle time; the
// application's tests parse it again in QJSEngine and expect the same trees, so
// a fault of that engine shows up as a difference. Every language also parses
// `anyLanguage`.
export const anyLanguage = [
  '# heading\n',
  'x = 1; y := "two" // note\n',
  '/* block\n   comment */ <a href="#b">link</a>\n',
  "fn(a, 'c', 3.5e-2) { return a[0] + $b - @c; }\n",
  '-- line | pipe ~> `tick` ${template} %{percent}\n',
].join('');

export const samples = [
  ['cpp', '#include <vector>\n#define N 10\ntemplate <typename T>\nclass Box : public Base {\npublic:\n  explicit Box(T v) : v_(v) {}\n  std::vector<int> items{1, 2, 3};\n  /* block */ int size() const override { return 0x1F; } // end\n};\n'],
  ['python', 'import os\n@decorator\ndef größe(x: int = 1, *args) -> str:\n    """Doc\n    string."""\n    return f"{x!r} and {os.sep}" if x else None\n\nclass A(B):\n    pass\n'],
  ['javascript', "import { a } from './b.js';\nconst re = /ab+c/gi;\nexport default async function run(x = 1) {\n  const s = `t ${x + 1}`;\n  return await fetch('/api').then((r) => r.json()); // done\n}\n"],
  ['typescript', 'interface P { name: string; age?: number }\ntype U = P | null;\nfunction f<T extends P>(p: T): readonly T[] { return [p]; }\nenum Color { Red = 1 }\n'],
  ['html', '<!DOCTYPE html>\n<html lang="en">\n<head><style>body { color: #333; margin: 0 }</style></head>\n<body>\n<!-- comment -->\n<p class="x" data-y=\'1\'>Hi &amp; bye</p>\n<script>let a = 1; if (a > 0) { console.log("x"); }</script>\n</body>\n</html>\n'],
  ['css', '@media (max-width: 600px) {\n  .a > #b:hover::before, a[href^="http"] { color: rgb(0, 0, 0) !important; }\n}\n'],
  ['json', '{"a": [1, 2.5, true, null], "b": {"c": "d"}}\n'],
  ['bash', '#!/bin/bash\nset -e\nfor f in *.txt; do\n  echo "file: $f ${HOME}" | grep -v x > /dev/null 2>&1\ndone\nexport A=1\n'],
  ['sql', "SELECT a.id, COUNT(*) AS n FROM users a LEFT JOIN t ON t.id = a.id WHERE a.name LIKE 'x%' GROUP BY a.id; -- note\n"],
  ['rust', "use std::io;\n#[derive(Debug)]\nstruct P<'a> { x: &'a str }\nfn main() -> Result<(), io::Error> {\n    let v: Vec<u8> = vec![1, 2];\n    println!(\"{:?}\", v);\n    Ok(())\n}\n"],
  ['go', 'package main\n\nimport "fmt"\n\nfunc main() {\n\tch := make(chan int, 1)\n\tgo func() { ch <- 42 }()\n\tfmt.Println(<-ch)\n}\n'],
  ['java', 'package a;\n@Override\npublic final class A<T> extends B implements C {\n  private static final int N = 10;\n  public String f(int x) { return "s" + x; }\n}\n'],
  ['csharp', 'using System;\nnamespace N {\n  public record P(string Name);\n  class A { public async Task<int> F() => await Task.FromResult(1); }\n}\n'],
  ['yaml', 'key: value\nlist:\n  - a\n  - "b"\nnum: 1.5 # comment\nanchor: &x\n  y: *x\n'],
  ['markdown', '# Title\n\nSome *em* and **strong** text with `code` and [link](http://x).\n\n- item\n\n```js\nlet a = 1;\n```\n'],
  ['diff', '--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-old\n+new\n context\n'],
  ['xml', '<?xml version="1.0"?>\n<root xmlns:x="u"><x:a b="c">t<![CDATA[raw]]></x:a></root>\n'],
  ['haskell', 'module M where\nimport Data.List\nf :: Int -> Int\nf x = x <> 1 -- note\n'],
  ['php', '<?php\nnamespace A;\nfunction f(array $a): ?string { return $a[0] ?? null; }\necho "x{$y}";\n'],
  ['ruby', "class A < B\n  def f(x = 1)\n    puts \"#{x}\" if x\n  end\nend\n"],
  ['kotlin', 'data class P(val n: String)\nfun main() { val x = listOf(1, 2).map { it * 2 }; println("$x") }\n'],
  ['swift', 'import Foundation\nstruct P: Codable { let n: String }\nfunc f(_ x: Int) -> String { return "\\(x)" }\n'],
  ['powershell', 'param([string]$Name = "x")\nGet-ChildItem -Path . | Where-Object { $_.Length -gt 1kb }\n'],
  ['dockerfile', 'FROM debian:12\nRUN apt-get update && apt-get install -y curl\nCOPY . /app\nCMD ["./run"]\n'],
];
