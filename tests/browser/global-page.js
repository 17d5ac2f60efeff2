// A classic script, as a page without a bundler writes it: the agent's URL
// and a printer's port come in the query; the outcome of one print shows
// in #result.
(function () {
  var query = new URLSearchParams(location.search);
  // Without an agent the page only loads the build, for the case table.
  if (!query.has("agent")) return;
  var agent = new window.ZplAgent.PrintAgent({ url: query.get("agent") });
  var show = function (text) {
    document.getElementById("result").textContent = text;
  };
  agent
    .print({ ip: "127.0.0.1", port: Number(query.get("port")), zpl: query.get("zpl") })
    .then(function () {
      show("sent");
    })
    .catch(function (error) {
      show(error.name + " " + error.code + ": " + error.message);
    });
})();
