// The plain-script build's types: `window.ZplAgent` holds the module's
// exports. From a bundler, `import "@halvora/zpl-agent/global"` sets it and
// brings these in; a page's own scripts may name it with
// `/// <reference types="@halvora/zpl-agent/global" />`.
import type * as ZplAgentExports from "./zpl-agent.js";

declare global {
  var ZplAgent: typeof ZplAgentExports;
}

export {};
