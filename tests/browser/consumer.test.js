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

  test("the tarball holds the module, its types, the script build, README, LICENSE and package.json", () => {
    const files = pack.files.map((file) => file.path).sort();
    assert.deepEqual(files, ["LICENSE", "README.md", "package.json", "zpl-agent.d.ts", "zpl-agent.global.js", "zpl-agent.js"]);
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
        fs.writeFileSync(path.join(project, "tsconfig.json"), JSON.stringify({ compilerOptions: options, files: ["consumer.ts"] }));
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
    assert.deepEqual(result.module, ["DEFAULT_TIMEOUT_MS", "DEFAULT_URL", "PrintAgent", "PrintAgentError"]);
    assert.deepEqual(result.global, result.module);
  });
});
