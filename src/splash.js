(function () {
  "use strict";

  var KEY = "dv-tentativas";
  var DELAYS = [3, 5, 10, 20, 30];
  var C = window.DUVAREL_CONFIG || {};

  var loading = document.getElementById("loading");
  var offline = document.getElementById("offline");
  var status = document.getElementById("status");
  var count = document.getElementById("count");

  document.getElementById("ver").textContent =
    (C.productName || "Duvarel") + " para PC " + (C.version || "");

  function abrirJogo() {
    offline.hidden = true;
    loading.hidden = false;
    status.textContent = "Abrindo o jogo...";
    if (C.gameUrl) location.replace(C.gameUrl);
  }

  if (new URLSearchParams(location.search).get("erro") !== "1") {
    try { sessionStorage.removeItem(KEY); } catch (e) {}
    abrirJogo();
    return;
  }

  var n = 0;
  try { n = parseInt(sessionStorage.getItem(KEY) || "0", 10); } catch (e) {}
  if (!(n >= 0)) n = 0;
  try { sessionStorage.setItem(KEY, String(n + 1)); } catch (e) {}

  var wait = DELAYS[Math.min(n, DELAYS.length - 1)];
  loading.hidden = true;
  offline.hidden = false;
  count.textContent = String(wait);

  var timer = setInterval(function () {
    wait -= 1;
    count.textContent = String(Math.max(wait, 0));
    if (wait <= 0) leave();
  }, 1000);

  function leave() {
    clearInterval(timer);
    abrirJogo();
  }

  document.getElementById("retry").addEventListener("click", leave);
  window.addEventListener("online", leave);
})();
