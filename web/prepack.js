// Run by npm pack: the plain-script build (zpl-agent.global.js, `ZplAgent`
// on window) from the one source, with the pinned esbuild of this folder's
// lock file, and the repository's LICENSE beside it. The same source and
// esbuild give the same bytes, so the release stays reproducible.
import { copyFileSync, readFileSync } from "node:fs";
import { build } from "esbuild";

const here = (name) => new URL(name, import.meta.url);
const { name, version, license } = JSON.parse(readFileSync(here("package.json"), "utf8"));

await build({
  entryPoints: [here("zpl-agent.js").pathname],
  outfile: here("zpl-agent.global.js").pathname,
  bundle: true,
  format: "iife",
  globalName: "ZplAgent",
  // Private class fields need no lowering there; the source's baseline.
  target: "es2022",
  charset: "utf8",
  legalComments: "none",
  banner: { js: `// ${name} ${version} (${license}): the plain-script build; the module's exports as window.ZplAgent.` },
  logLevel: "warning",
});
copyFileSync(here("../LICENSE"), here("LICENSE"));
