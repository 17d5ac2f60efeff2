// The package as a team gets it: npm pack (which makes the plain-script
// build), the tarball installed into a scratch folder, and a strict
// TypeScript consumer compiled against it with the pinned tsc, in the
// module modes of Node and of bundlers; then the installed package in Node.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import zlib from "node:zlib";
import { REPO, tempDir } from "./fixture.js";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TSC = path.join(HERE, "node_modules/typescript/bin/tsc");
const run = (command, args, cwd) => execFileSync(command, args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

// The module modes of tsc that a consumer may use, with the package type
// each needs.
const MODES = [
  { module: "nodenext", moduleResolution: "nodenext", type: "module" },
  { module: "node16", moduleResolution: "node16", type: "module" },
  { module: "esnext", moduleResolution: "bundler", type: "module" },
  { module: "preserve", moduleResolution: "bundler", type: "commonjs" },
];

describe("the packed package in a consumer's project", () => {
  let scratch, tarball, pack;
  before(() => {
    scratch = tempDir("consumer");
    [pack] = JSON.parse(run("npm", ["pack", "--json", "--pack-destination", scratch], path.join(REPO, "web")));
    tarball = path.join(scratch, pack.filename);
    fs.writeFileSync(path.join(scratch, "package.json"), JSON.stringify({ name: "consumer", private: true }));
    // The package has no dependencies: nothing but the tarball is fetched.
    run("npm", ["install", "--no-audit", "--no-fund", "--offline", tarball], scratch);
  });
  after(() => {
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test("the tarball holds the module, its types, the script builds, the graphics entry, the test kit, README, CHANGELOG, LICENSE and package.json", () => {
    const files = pack.files.map((file) => file.path).sort();
    assert.deepEqual(files, [
      "CHANGELOG.md", "LICENSE", "README.md", "graphics.d.ts", "graphics.js", "package.json", "testing.d.ts", "testing.js", "zpl-agent.d.ts",
      "zpl-agent.global.d.ts", "zpl-agent.global.js", "zpl-agent.global.min.js", "zpl-agent.global.min.js.map", "zpl-agent.js",
    ]);
    // For the closing notes: what a team downloads.
    for (const file of pack.files) console.log(`# ${file.path} ${file.size}`);
    const installed = path.join(scratch, "node_modules/@halvora/zpl-agent");
    assert.equal(fs.readFileSync(path.join(installed, "LICENSE"), "utf8"), fs.readFileSync(path.join(REPO, "LICENSE"), "utf8"));
    assert.equal(JSON.parse(fs.readFileSync(path.join(installed, "package.json"), "utf8")).license, "Apache-2.0");
  });

  for (const mode of MODES) {
    test(`a strict consumer compiles with module ${mode.module}, moduleResolution ${mode.moduleResolution}`, () => {
      const project = tempDir("consumer-project");
      try {
        fs.symlinkSync(path.join(scratch, "node_modules"), path.join(project, "node_modules"));
        fs.copyFileSync(path.join(HERE, "consumer/consumer.ts"), path.join(project, "consumer.ts"));
        fs.copyFileSync(path.join(HERE, "consumer/script-user.ts"), path.join(project, "script-user.ts"));
        fs.writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "consumer", private: true, type: mode.type }));
        const options = {
          strict: true,
          noEmit: true,
          exactOptionalPropertyTypes: true,
          noUncheckedIndexedAccess: true,
          target: "es2022",
          lib: ["es2022", "dom"],
          types: [],
          module: mode.module,
          moduleResolution: mode.moduleResolution,
        };
        fs.writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({ compilerOptions: options, files: ["consumer.ts", "script-user.ts"] }));
        try {
          run(process.execPath, [TSC, "-p", project], project);
        } catch (error) {
          assert.fail(`tsc:\n${error.stdout}${error.stderr}`);
        }
      } finally {
        fs.rmSync(project, { recursive: true, force: true });
      }
    });
  }

  test("Node imports the installed package and its package.json; the script build defines ZplAgent with the same exports", () => {
    const script = `
      import * as agent from "@halvora/zpl-agent";
      import { createRequire } from "node:module";
      import vm from "node:vm";
import zlib from "node:zlib";
      import fs from "node:fs";
      const require = createRequire(import.meta.url);
      const meta = require("@halvora/zpl-agent/package.json");
      const context = {};
      vm.runInNewContext(fs.readFileSync(require.resolve("@halvora/zpl-agent/global"), "utf8"), context);
      console.log(JSON.stringify({ version: meta.version, module: Object.keys(agent).sort(), global: Object.keys(context.ZplAgent).sort() }));`;
    const file = path.join(scratch, "check.mjs");
    fs.writeFileSync(file, script);
    const result = JSON.parse(run(process.execPath, [file], scratch));
    const version = JSON.parse(fs.readFileSync(path.join(REPO, "web/package.json"), "utf8")).version;
    assert.equal(result.version, version);
    assert.deepEqual(result.module, [
      "DEFAULT_TIMEOUT_MS", "DEFAULT_URL", "ERROR_TEXTS", "OUTCOME_TEXTS", "PRINTER_PROBLEMS", "PRINTER_WARNINGS", "PROBLEM_NAMES",
      "PROBLEM_TEXTS", "PrintAgent", "PrintAgentError", "SPOOLER_PROBLEMS", "STATUS_ERROR_TEXTS", "WARNING_TEXTS", "checkPrinterAddress",
      "describeError", "describeOutcome", "describeProblem", "describeStatusError", "describeWarning", "isPrintAgentError",
    ]);
    assert.deepEqual(result.global, result.module);
  });

  test("Node imports the installed graphics entry, which encodes with node:zlib, and its own decoder reads it back", () => {
    const script = `
      import { imageToZpl, decodeGraphic } from "@halvora/zpl-agent/graphics";
      const data = new Uint8ClampedArray(16 * 2 * 4).map((_, i) => (i % 4 === 3 ? 255 : 0));
      const zpl = await imageToZpl({ width: 16, height: 2, data });
      const field = await decodeGraphic(zpl.slice(zpl.indexOf("^GF")));
      console.log(JSON.stringify({ zpl: zpl.slice(0, 25), bits: [...field.bits] }));`;
    const file = path.join(scratch, "graphics.mjs");
    fs.writeFileSync(file, script);
    assert.deepEqual(JSON.parse(run(process.execPath, [file], scratch)), { zpl: "^XA^FO0,0^GFA,4,4,2,:Z64:", bits: [255, 255, 255, 255] });
  });

  test("the README's test of the kit passes against the installed test kit", () => {
    fs.copyFileSync(path.join(HERE, "consumer/kit.test.js"), path.join(scratch, "kit.test.mjs"));
    try {
      run(process.execPath, ["--test", "kit.test.mjs"], scratch);
    } catch (error) {
      assert.fail(`node --test:\n${error.stdout}${error.stderr}`);
    }
    const readme = fs.readFileSync(path.join(REPO, "web/README.md"), "utf8");
    const test = fs.readFileSync(path.join(HERE, "consumer/kit.test.js"), "utf8");
    assert.ok(readme.includes(test.trim()), "web/README.md does not show the kit's test as it is run here");
  });

  // What a reader copies: every JavaScript block of the package README, each
  // a module of its own (its imports first, the rest in an async function,
  // as a snippet's `return` and `await` need), type-checked with the
  // installed package under --strict. The few names that a snippet takes
  // from its page, and Node's assert and test, are declared beside them.
  test("every JavaScript example of the README compiles under tsc --strict against the installed package", () => {
    const readme = fs.readFileSync(path.join(REPO, "web/README.md"), "utf8");
    const blocks = [...readme.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((match) => match[1]);
    assert.ok(blocks.length >= 4, `${blocks.length} blocks`);
    const project = tempDir("readme-examples");
    try {
      fs.symlinkSync(path.join(scratch, "node_modules"), path.join(project, "node_modules"));
      const files = blocks.map((block, index) => {
        const lines = block.split("\n");
        const imports = lines.filter((line) => line.startsWith("import "));
        const rest = lines.filter((line) => !line.startsWith("import "));
        const file = `example-${index + 1}.mjs`;
        fs.writeFileSync(path.join(project, file), `${imports.join("\n")}\nexport async function example() {\n${rest.join("\n")}\n}\n`);
        return file;
      });
      fs.writeFileSync(
        path.join(project, "page.d.ts"),
        `declare const agent: import("@halvora/zpl-agent").PrintAgent;
declare const printer: import("@halvora/zpl-agent").PrinterTarget;
declare const zpl: string;
declare function show(what: unknown): void;
declare function offerPrintAnyway(): void;
declare const canvas: HTMLCanvasElement;
declare module "node:assert/strict" {
  interface Assert {
    ok(value: unknown, message?: string): asserts value;
    equal(actual: unknown, expected: unknown): void;
    deepEqual(actual: unknown, expected: unknown): void;
  }
  const assert: Assert;
  export default assert;
}
declare module "node:test" {
  export function test(name: string, body: (t: { after(body: () => unknown): void }) => Promise<void>): void;
}
`,
      );
      const options = {
        strict: true, allowJs: true, checkJs: true, noEmit: true, target: "es2022", lib: ["es2022", "dom"], types: [],
        module: "esnext", moduleResolution: "bundler",
      };
      fs.writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({ compilerOptions: options, files: ["page.d.ts", ...files] }));
      try {
        run(process.execPath, [TSC, "-p", project], project);
      } catch (error) {
        assert.fail(`tsc:\n${error.stdout}${error.stderr}\n${files.map((file) => fs.readFileSync(path.join(project, file), "utf8")).join("\n")}`);
      }
    } finally {
      fs.rmSync(project, { recursive: true, force: true });
    }
  });

  // A bundler's view, with the esbuild that web/ pins.
  const bundle = (contents) => {
    const esbuild = path.join(REPO, "web/node_modules/.bin/esbuild");
    fs.writeFileSync(path.join(scratch, "entry.mjs"), contents);
    return run(esbuild, ["entry.mjs", "--bundle", "--minify", "--format=esm", "--platform=browser", "--log-level=error"], scratch);
  };

  test('import "@halvora/zpl-agent/global" from a bundler sets window.ZplAgent', () => {
    const code = bundle('import "@halvora/zpl-agent/global";\n');
    const context = { window: {} };
    context.globalThis = context;
    vm.runInNewContext(code.replace(/^export\s*\{\s*\};?\s*$/m, ""), context);
    assert.equal(typeof context.ZplAgent?.PrintAgent, "function");
    assert.equal(typeof context.ZplAgent.describeProblem, "function");
  });

  test("tree-shaking: one constant costs a few bytes; the client carries no texts to show, and no bundle the test kit", () => {
    const constant = bundle('import { DEFAULT_URL } from "@halvora/zpl-agent";\nconsole.log(DEFAULT_URL);\n');
    assert.ok(constant.length < 300, `${constant.length} bytes for one constant`);
    const client = bundle('import { PrintAgent } from "@halvora/zpl-agent";\nnew PrintAgent().print({ zpl: "^XA^XZ" });\n');
    assert.doesNotMatch(client, /Out of labels|Labels running low|node:http/);
    const texts = bundle('import { describeProblem } from "@halvora/zpl-agent";\nconsole.log(describeProblem("paused"));\n');
    assert.match(texts, /Out of labels/);
    assert.doesNotMatch(texts, /fetch\(/);
    console.log(`# bundle sizes: one constant ${constant.length}, PrintAgent ${client.length}, describeProblem ${texts.length}`);
  });

  test("the graphics entry bundles for a page on its own, without node:zlib; the main entry's bundle has none of it", () => {
    const entry = 'import { imageToZpl } from "@halvora/zpl-agent/graphics";\nimageToZpl(document.querySelector("canvas")).then(console.log);\n';
    const code = bundle(entry);
    assert.match(code, /CompressionStream/);
    const client = bundle('import { PrintAgent } from "@halvora/zpl-agent";\nnew PrintAgent().print({ zpl: "^XA^XZ" });\n');
    assert.doesNotMatch(client, /CompressionStream|GFA/);
    const gzipped = zlib.gzipSync(code, { level: 9 }).length;
    console.log(`# graphics bundle: imageToZpl ${code.length} minified, ${gzipped} gzipped`);
  });
});
