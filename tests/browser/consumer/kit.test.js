import assert from "node:assert/strict";
import { test } from "node:test";
import { PrintAgent } from "@halvora/zpl-agent";
import { startFakeAgent } from "@halvora/zpl-agent/testing";

test("holds the label while the printer is out of labels", async (t) => {
  const fake = await startFakeAgent({ defaultIp: "10.0.0.5" });
  t.after(() => fake.stop());
  fake.setPrinter("out-of-labels");
  const agent = new PrintAgent({ url: fake.url });
  const state = await agent.status();
  assert.ok(state.ok, "the printer answered");
  assert.deepEqual(state.problems, ["paper-out"]);
  await agent.print({ zpl: "^XA^FDHello^FS^XZ" });
  assert.equal(fake.jobs[0]?.zpl, "^XA^FDHello^FS^XZ");
});
