// A page's own script beside <script src="zpl-agent.global.js">: the global
// ZplAgent, typed from @halvora/zpl-agent/global.
/// <reference types="@halvora/zpl-agent/global" />

export function printFromScript(zpl: string): Promise<void> {
  const agent = new ZplAgent.PrintAgent();
  return agent.print({ zpl }).catch((error: unknown) => {
    if (ZplAgent.isPrintAgentError(error)) alert(ZplAgent.describeError(error));
  });
}
