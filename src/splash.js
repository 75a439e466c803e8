(function () {
  "use strict";

  var KEY = "dv-tentativas"; // a fixed name: peers rely on it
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
    document.getElementById("notice").hidden = true;
    loading.hidden = false;
    status.textContent = "Abrindo o jogo...";
    if (C.gameUrl) location.replace(C.gameUrl);
  }

  // Once the page starts to leave, the engine paints no image it has not painted yet, so
  // the logo is decoded and given a few frames (about 0.1 s) to reach the screen first.
  function afterLogo(fn) {
    var done = false;
    var once = function () {
      if (!done) {
        done = true;
        fn();
      }
    };
    var frames = 6;
    var paint = function () {
      if (--frames <= 0) once();
      else requestAnimationFrame(paint);
    };
    var logo = document.querySelector(".logo");
    var begin = function () {
      var decoded = logo && logo.decode ? logo.decode() : Promise.resolve();
      decoded.then(paint, paint);
    };
    // frames count only once the window shows the page
    if (document.visibilityState === "visible") begin();
    else document.addEventListener("visibilitychange", begin, { once: true });
    setTimeout(once, 2000); // a window that paints nothing (minimized) still moves on
  }

  // Notices for loads that failed for another reason than the connection: no automatic retry.
  var NOTICES = {
    certificado: [
      "Conexão não segura",
      "Não foi possível confirmar a identidade do servidor do jogo, por isso a página não foi " +
        "aberta. Confira a data e a hora do computador e tente de novo.",
    ],
    resposta: [
      "Não foi possível abrir o jogo",
      "O servidor do jogo respondeu de um jeito inesperado. Tente de novo em alguns instantes.",
    ],
  };
  // What the game keeps on this computer (a cookie grown too large, say) can be what the server
  // refuses: the client clears it, once the player has said yes in its question. It is offered on
  // the failure notice, and wherever the client asks for it (loads that fail again and again while
  // the game keeps cookies, whatever the failure looks like).
  function offerClear(id) {
    var clear = document.getElementById(id);
    clear.hidden = false;
    clear.addEventListener("click", function () {
      location.href = "/limpar-dados";
    });
  }
  var mode = new URLSearchParams(location.search).get("erro");
  var offered = new URLSearchParams(location.search).get("limpar") === "1";
  if (Object.prototype.hasOwnProperty.call(NOTICES, mode)) {
    loading.hidden = true;
    document.getElementById("notice-title").textContent = NOTICES[mode][0];
    document.getElementById("notice-text").textContent = NOTICES[mode][1];
    document.getElementById("notice").hidden = false;
    document.getElementById("try-again").addEventListener("click", abrirJogo);
    if (mode === "resposta" || offered) offerClear("clear-data");
    return;
  }

  if (mode !== "1") {
    try { sessionStorage.removeItem(KEY); } catch (e) {}
    afterLogo(abrirJogo);
    return;
  }

  var n = 0;
  try { n = parseInt(sessionStorage.getItem(KEY) || "0", 10); } catch (e) {}
  if (!(n >= 0)) n = 0;
  try { sessionStorage.setItem(KEY, String(n + 1)); } catch (e) {}

  // The game's server answered that it is unavailable (or with nothing): a notice of its own,
  // and the wait it asked for, when longer than the ladder's (the client bounds it).
  var params = new URLSearchParams(location.search);
  var wait = DELAYS[Math.min(n, DELAYS.length - 1)];
  var asked = parseInt(params.get("espera") || "0", 10);
  if (asked > wait) wait = asked;
  if (params.get("causa") === "servidor") {
    document.getElementById("offline-title").textContent = "Servidor indisponível";
    document.getElementById("offline-text").textContent =
      "O servidor do Duvarel está fora do ar no momento. Não é preciso fazer nada: " +
      "o jogo tenta de novo sozinho.";
  }
  loading.hidden = true;
  offline.hidden = false;
  count.textContent = String(wait);
  if (offered) offerClear("clear-data-offline");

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
