// Run by npm pack: the plain-script builds (zpl-agent.global.js, and
// zpl-agent.global.min.js with its source map; `ZplAgent` on the page's
// global object) from the one source, with the pinned esbuild of this
// folder's lock file, and the repository's LICENSE and CHANGELOG.md beside
// them. The same source and esbuild give the same bytes, so the release
// stays reproducible: no path or time reaches a file.
import { copyFileSync, readFileSync, writeFileSync } from "node:fs";
import { build } from "esbuild";

const here = (name) => new URL(name, import.meta.url);
const { name, version, license } = JSON.parse(readFileSync(here("package.json"), "utf8"));

// Set on the global object in so many words: a bundler that imports
// "@halvora/zpl-agent/global" keeps it (package.json lists the file among
// its side effects), where esbuild's globalName would stay a local variable.
const entry = 'import * as ZplAgent from "./zpl-agent.js";\nglobalThis.ZplAgent = ZplAgent;\n';

for (const minify of [false, true]) {
  const file = minify ? "zpl-agent.global.min.js" : "zpl-agent.global.js";
  await build({
    stdin: { contents: entry, resolveDir: here(".").pathname, sourcefile: "zpl-agent.global-entry.js" },
    outfile: here(file).pathname,
    bundle: true,
    format: "iife",
    minify,
    sourcemap: minify ? "linked" : false,
    sourcesContent: true,
    // Private class fields need no lowering there; the source's baseline.
    target: "es2022",
    charset: "utf8",
    legalComments: "none",
    banner: { js: `// ${name} ${version} (${license}): the plain-script build; the module's exports as window.ZplAgent.` },
    logLevel: "warning",
  });
}
copyFileSync(here("../LICENSE"), here("LICENSE"));
// A release (SOURCE_DATE_EPOCH set, the last commit's time) dates its own
// section, so that the package never calls the version it holds unreleased.
let changelog = readFileSync(here("../CHANGELOG.md"), "utf8");
const epoch = process.env.SOURCE_DATE_EPOCH;
if (epoch !== undefined && /^\d+$/.test(epoch)) {
  const day = new Date(Number(epoch) * 1000).toISOString().slice(0, 10);
  changelog = changelog.replace(`## [${version}] - Unreleased`, `## [${version}] - ${day}`);
}
writeFileSync(here("CHANGELOG.md"), changelog);
