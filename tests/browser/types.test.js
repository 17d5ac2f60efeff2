// The module's TypeScript declarations against its JavaScript, with the
// pinned typescript: the JavaScript type-checks under its own JSDoc, and the
// types that tsc reads from it are identical to web/zpl-agent.d.ts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { REPO } from "./fixture.js";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TSC = path.join(HERE, "node_modules/typescript/bin/tsc");

function tsc(project) {
  try {
    execFileSync(process.execPath, [TSC, "-p", path.join(HERE, "types", project)], { cwd: HERE, encoding: "utf8" });
  } catch (error) {
    assert.fail(`tsc -p types/${project}:\n${error.stdout}${error.stderr}`);
  }
}

describe("the TypeScript declarations", () => {
  test("the JavaScript type-checks under its own JSDoc types (checkJs, strict)", () => {
    // Nothing stale is compared if this fails.
    fs.rmSync(path.join(REPO, "build/types"), { recursive: true, force: true });
    tsc("tsconfig.emit.json");
  });

  test("zpl-agent.d.ts declares exactly what the JavaScript has, readonly and optional members included", () => {
    tsc("tsconfig.json");
  });
});
