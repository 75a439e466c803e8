// Counts the frames the page is given (requestAnimationFrame) over a span, after a warm-up, and
// sends them to the benchmark's server with the gaps between them.
(function () {
  var WARM_MS = 3000, SPAN_MS = +(new URLSearchParams(location.search).get("span") || 20000);
  var times = [], begin = null, done = false;
  function send(path, body) {
    fetch(path, {method: "POST", body: JSON.stringify(body)});
  }
  window.addEventListener("error", function (e) {
    if (!done) send("/result", {error: String(e.message || e)});
    done = true;
  });
  function tick() {
    if (done) return;
    var now = performance.now();
    if (begin === null) {
      begin = now + WARM_MS;
    } else if (now >= begin) {
      if (!times.length) send("/begin", {});
      times.push(now);
      if (now - times[0] >= SPAN_MS) {
        var gaps = [];
        for (var i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
        done = true;
        send("/result", {frames: times.length, gaps: gaps, width: innerWidth, height: innerHeight});
        return;
      }
    }
    requestAnimationFrame(tick);
  }
  window.addEventListener("load", function () { requestAnimationFrame(tick); });
})();
