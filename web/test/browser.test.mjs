// The client in Debian's chromium against the real server: a guest plays a
// base spin, a free-spin series in each mode, a bought bonus, and meets a
// refused spin; the history panel shows the rounds played; actions whose
// replies are lost are sent again under their keys and played once. Every
// displayed balance is checked against the server.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { slot } from "../src/gen/proto.js";
import {
  columns, direct, reelSet, startBrowser, startGameServer, startStatic, withPage,
} from "./harness.mjs";

// Base spins always win 2 x bet with symbol 1 and trigger a series (six
// scatters). Sticky-wild free spins always hold a x3 wild on reel 2 (6 x bet
// each), raining-wild free spins get two wilds on every spin. A bought
// trigger places scatters on a losing grid; its series plays as a won one.
function seriesMaths() {
  const base = reelSet(columns([1, 1, 1, 12, 12, 12]));
  const sticky = reelSet(columns([1, 13, 1, 2, 2, 2]), { wildWeight: [0, 1, 0] });
  const rain = reelSet(columns([3, 3, 3, 2, 2, 2]), { rainingWild: [2] });
  const config = { normal: base, sticky, rain, buyScatterWeight: [1] };
  return {
    minScatter: 4, stickySpins: 3, rainSpins: 2, wildMul: [2, 3, 5], baseBet: 20,
    odds: {
      1: { 3: 5 }, 3: { 3: 10, 4: 10, 5: 10, 6: 10 }, 12: { 6: 10 },
    },
    configs: [config, config],
  };
}

// Every base spin loses.
function losingMaths() {
  const m = seriesMaths();
  const lose = { ...m.configs[0], normal: reelSet(columns([1, 2, 3, 4, 5, 6]), { hit: 0 }) };
  return { ...m, configs: [lose, lose] };
}

let browser, web, game, poor;

before(async () => {
  [browser, web, game, poor] = await Promise.all([
    startBrowser(), startStatic(), startGameServer(seriesMaths()), startGameServer(losingMaths()),
  ]);
});

after(async () => {
  await Promise.all([browser?.stop(), web?.stop(), game?.stop(), poor?.stop()]);
});

/** Clicks and waits until the page has handled the action. */
async function act(page, locator) {
  await locator.click();
  await page.waitForSelector('body[data-busy="0"]');
}

async function open(page, server) {
  await page.goto(`${web.url}/?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('body[data-busy="0"]');
}

const text = (page, id) => page.getByTestId(id).innerText();

/** The exact balance behind the one shown (the shown one is rounded). */
async function shownBalance(page) {
  return Number(await page.getByTestId("balance").getAttribute("data-value"));
}

/** Money as the page writes it in the server's currency, USD: 2 decimals. */
const usd = (v) => v.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** The player this tab plays as, and what the server holds for it. */
async function serverView(page, server) {
  const who = JSON.parse(await page.evaluate(() => sessionStorage.getItem("mosvek.session")));
  return direct.getInfo(server.url, who);
}

async function expectBalance(page, server, want) {
  assert.equal(await shownBalance(page), want);
  assert.equal(await text(page, "balance"), usd(want));
  assert.equal((await serverView(page, server)).balance, want);
}

/** Plays free spins until the counter is gone; returns each spin's wins. */
async function playSeries(page, spins) {
  const seen = [];
  for (let left = spins - 1; left >= 0; --left) {
    await act(page, page.getByTestId("spin"));
    if (left > 0) {
      assert.equal(await text(page, "free-left"), String(left));
      assert.equal(await page.getByTestId("bet").isDisabled(), true, "bet stays fixed in a series");
    }
    seen.push(await page.locator("[data-testid=wins] li").allInnerTexts());
  }
  assert.equal(await page.locator("#free").isHidden(), true);
  assert.match(await text(page, "message"), /Free spins over: the series won/);
  return seen;
}

describe("browser client", () => {
  test("a guest plays a base spin, a series in each mode and a bought bonus", async () => {
    await withPage(browser, "series-and-purchase", async (page) => {
      await open(page, game);
      await expectBalance(page, game, 100000);
      const bet = page.getByTestId("bet");
      assert.equal(await bet.inputValue(), "2"); // a new session's bet
      assert.deepEqual((await bet.locator("option").allInnerTexts()).slice(0, 3), ["0.01", "0.02", "0.03"]);
      await bet.selectOption("1");

      // Base spin: symbol 1 on reels 1-3 wins (8 ways, 2 x bet), six scatters trigger.
      await act(page, page.getByTestId("spin"));
      assert.equal(await page.locator("[data-testid=grid] .sym").count(), 12);
      assert.equal(await page.locator(".sym.win").count(), 6);
      assert.equal(await page.locator(".sym.win[data-code='1']").count(), 6);
      assert.equal(await page.locator(".sym.scatter").count(), 6);
      assert.deepEqual(await page.locator("[data-testid=wins] li").allInnerTexts(),
        ["1\n8 ways\n×1\n2.00"]);
      assert.match(await text(page, "message"), /Win 2\.00 · free spins won/);
      await expectBalance(page, game, 100001);
      assert.equal(await page.locator("#choice").isVisible(), true);
      // Each mode's button tells its spins before the choice (getFreeInfo).
      assert.equal(await text(page, "spins-sticky"), "3 free spins");
      assert.equal(await text(page, "spins-rain"), "2 free spins");
      for (const id of ["spin", "buy", "bet"]) {
        assert.equal(await page.getByTestId(id).isDisabled(), true, `${id} waits for the choice`);
      }

      // Sticky wilds: three free spins, each with the x3 wild held on reel 2.
      await act(page, page.locator("#mode-sticky"));
      assert.equal(await text(page, "free-left"), "3");
      assert.match(await text(page, "message"), /Sticky wilds: 3 free spins/);
      const sticky = await playSeries(page, 3);
      assert.deepEqual(sticky, Array(3).fill(["1\n8 ways\n×3\n6.00"]));
      assert.equal(await page.locator(".sym.wild[data-code='14'] .mul").first().innerText(), "×3");
      assert.match(await text(page, "message"), /series won 20\.00/); // trigger 2 + 3 x 6
      await expectBalance(page, game, 100019);
      assert.equal(await bet.isDisabled(), false);

      // Raining wilds: the next trigger, two free spins with wilds falling in.
      await act(page, page.getByTestId("spin"));
      await act(page, page.locator("#mode-rain"));
      assert.equal(await text(page, "free-left"), "2");
      const rain = await playSeries(page, 2);
      for (const wins of rain) assert.ok(wins.length > 0, "symbol 3 wins on every raining spin");
      assert.ok(await page.locator(".sym.wild").count() >= 1);
      const afterRain = (await serverView(page, game)).balance;
      assert.equal(await shownBalance(page), afterRain);

      // A purchase: recorded, then charged 100 x bet by the spin that plays it.
      assert.equal(await page.locator("#price").innerText(), "100.00");
      await act(page, page.getByTestId("buy"));
      assert.match(await text(page, "message"), /Bonus bought/);
      assert.equal(await shownBalance(page), afterRain);
      assert.equal(await page.getByTestId("spin").innerText(), "Play bonus");
      assert.equal(await bet.isDisabled(), true);
      assert.equal(await page.getByTestId("buy").isDisabled(), true);
      await act(page, page.getByTestId("spin"));
      assert.match(await text(page, "message"), /Bonus triggered/);
      assert.ok(await page.locator(".sym.scatter").count() >= 1);
      assert.equal(await page.locator(".sym.win").count(), 0);
      assert.equal(await page.locator("#choice").isVisible(), true);
      await expectBalance(page, game, afterRain - 100);
      await act(page, page.locator("#mode-sticky"));
      const bought = await playSeries(page, 3);
      assert.deepEqual(bought, Array(3).fill(["1\n8 ways\n×3\n6.00"]));
      await expectBalance(page, game, afterRain - 100 + 18);
      assert.equal(await page.getByTestId("spin").innerText(), "Spin");
    });
  });

  test("a spin the balance cannot cover shows why and changes nothing", async () => {
    // The player spent almost everything on another device.
    const who = await direct.login(poor.url);
    const drained = await direct.spin(poor.url, who, 99999.123456789);
    assert.equal(drained.err, "");
    assert.equal(drained.balance, 0.876543211);
    await withPage(browser, "refused-spin", async (page) => {
      await page.addInitScript(([server, who]) => {
        sessionStorage.setItem("mosvek.session", JSON.stringify({ server, ...who }));
      }, [poor.url, who]);
      await open(page, poor);
      // Shown in the currency's two decimals, kept exact.
      assert.equal(await text(page, "balance"), "0.88");
      assert.equal(await page.getByTestId("bet").inputValue(), "5"); // nearest level to 99999.12...
      await act(page, page.getByTestId("spin"));
      assert.equal(await page.getByTestId("message").getAttribute("data-code"), "server.bz");
      assert.equal(await text(page, "message"), "Your balance is too low for this bet. Choose a smaller bet.");
      await expectBalance(page, poor, 0.876543211);
      await page.getByTestId("bet").selectOption("0.5");
      await act(page, page.getByTestId("spin"));
      assert.equal(await text(page, "message"), "No win this time.");
      await expectBalance(page, poor, 0.376543211);
      assert.equal(await text(page, "balance"), "0.38");
    });
  });

  test("the history panel lists the latest rounds played, newest first, each with its grid", async () => {
    await withPage(browser, "history", async (page) => {
      const replies = []; // every spin's reply, in order
      page.on("response", (res) => {
        if (res.request().method() === "POST" && res.url().endsWith("/mosvek/slot/spin")) {
          replies.push(res.body().then((b) => slot.SpinRet.decode(b)));
        }
      });
      await open(page, game);
      const played = []; // what the test played: label, bet, when, and the grid the page drew
      const spin = async (kind, bet) => {
        const before = Date.now();
        await act(page, page.getByTestId("spin"));
        const drawn = await page.locator("#images figure").innerHTML();
        played.push({ kind, bet, before, after: Date.now(), drawn });
      };
      const bet = page.getByTestId("bet");
      await bet.selectOption("1");
      await spin("Base spin", 1);
      await act(page, page.locator("#mode-sticky"));
      for (let i = 0; i < 3; ++i) await spin("Free spin · sticky", 1);
      await act(page, page.getByTestId("buy"));
      await spin("Bonus trigger", 1);
      await act(page, page.locator("#mode-rain"));
      for (let i = 0; i < 2; ++i) await spin("Free spin · raining", 1);
      await bet.selectOption("2");
      await spin("Base spin", 2);
      await act(page, page.locator("#mode-sticky"));
      for (let i = 0; i < 3; ++i) await spin("Free spin · sticky", 2);
      const rets = await Promise.all(replies);
      assert.deepEqual(rets.map((r) => r.err), Array(11).fill(""));
      assert.equal(new Set(rets.map((r) => r.roundId)).size, 11);

      await act(page, page.getByTestId("history"));
      const rows = page.getByTestId("history-row");
      assert.equal(await rows.count(), 10, "the latest ten of the eleven rounds");
      const shown = page.getByTestId("history-grid");
      for (let i = 0; i < 10; ++i) {
        const n = 10 - i; // newest first
        const ret = rets[n];
        const image = JSON.parse(Buffer.from(ret.spinList).toString()).si[0];
        const row = rows.nth(i);
        const [time, kind, betText, win, balance, round] = await row.locator("td").allInnerTexts();
        // The last free spin of a series shows its series' mode too.
        assert.equal(kind, played[n].kind, `row ${i}`);
        assert.deepEqual({ bet: betText, win, balance, round }, {
          bet: usd(played[n].bet),
          // a free spin's own win; a base spin's or trigger's whole win
          win: usd(played[n].kind.startsWith("Free") ? image.tumbleWinGold : image.totalWinGold),
          balance: usd(ret.balance),
          round: ret.roundId,
        }, `row ${i}`);
        assert.match(time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
        const ms = Number(await row.getAttribute("data-time-ms"));
        assert.ok(ms >= played[n].before && ms <= played[n].after, `row ${i} settled while it was played`);

        await row.getByRole("button", { name: "Show" }).click();
        assert.equal(await shown.locator("figcaption").innerText(), `Round ${ret.roundId} · ${kind}`);
        const cards = await shown.evaluate((box) => [...box.querySelectorAll(".col")]
          .map((col) => [...col.children].map((c) => Number(c.dataset.code))));
        assert.deepEqual(cards, image.cards, `row ${i}: the round's grid`);
        // Drawn exactly as the page drew the spin itself (wins marked, win list).
        const drawn = await shown.locator("figure").evaluate((f) => {
          f.querySelector("figcaption")?.remove();
          return f.innerHTML;
        });
        assert.equal(drawn, played[n].drawn, `row ${i}: drawn as when it was played`);
      }
      assert.ok(!(await rows.allInnerTexts()).some((t) => t.includes(rets[0].roundId)), "the oldest is gone");
    });
  });

  test("spins, a mode choice and a purchase whose replies are lost are resent under their keys and played once",
    async () => {
      await withPage(browser, "lost-replies", async (page) => {
        const sent = []; // every game action the page sent: route, key, body, the server's reply
        let unreachable = 0; // resends to fail before they reach the server
        await page.route(/\/mosvek\/slot\/(spin|playerSelect|buyFree)$/, async (route) => {
          const req = route.request();
          const key = req.headers()["idempotency-key"];
          if (req.method() !== "POST") return route.continue();
          const call = { route: new URL(req.url()).pathname, key, body: req.postDataBuffer(), reply: null };
          sent.push(call);
          if (!key) return route.continue();
          const first = sent.filter((c) => c.key === key).length === 1;
          if (!first && unreachable > 0) {
            unreachable -= 1;
            return route.abort("connectionrefused");
          }
          const res = await route.fetch();
          call.reply = await res.body();
          // The first attempt of every action is played and its reply lost.
          if (first) return route.abort("connectionreset");
          return route.fulfill({ response: res });
        });
        await open(page, game);
        const who = JSON.parse(await page.evaluate(() => sessionStorage.getItem("mosvek.session")));
        await page.getByTestId("bet").selectOption("1");
        await act(page, page.getByTestId("spin")); // wins 2 and a series
        await expectBalance(page, game, 100001); // charged and paid once
        await act(page, page.locator("#mode-sticky"));
        assert.equal(await text(page, "free-left"), "3");
        for (let i = 0; i < 3; ++i) await act(page, page.getByTestId("spin")); // 6 each
        await expectBalance(page, game, 100019); // 100000 - 1 + 2 + 3 x 6

        // A purchase played but never answered, not even to its resends: the
        // page offers it again under its key and nothing else.
        unreachable = 5;
        await act(page, page.getByTestId("buy"));
        assert.equal(await page.getByTestId("message").getAttribute("data-code"), "unsettled");
        for (const id of ["spin", "buy", "bet"]) {
          assert.equal(await page.getByTestId(id).isDisabled(), true, `${id} waits for the purchase`);
        }
        assert.equal(Number(await direct.pendingPurchases(game.url, who, 1)), 1, "the unanswered purchase was taken");
        await act(page, page.getByTestId("retry"));
        assert.match(await text(page, "message"), /Bonus bought/);
        assert.equal(await page.getByTestId("retry").isHidden(), true);
        assert.equal(Number(await direct.pendingPurchases(game.url, who, 1)), 1, "taken once");
        await act(page, page.getByTestId("spin")); // the bought trigger: 100 x bet
        await expectBalance(page, game, 99919);
        assert.equal(Number(await direct.pendingPurchases(game.url, who, 1)), 0);
        assert.deepEqual((await direct.history(game.url, who)).round.map((r) => r.kind),
          ["bought", "free", "free", "free", "base"], "one round per spin");

        // Each action had its own key, every resend repeated its request, and
        // the server answered a resend with the reply it gave first.
        const actions = new Map();
        for (const c of sent.filter((c) => c.key)) {
          if (!actions.has(c.key)) actions.set(c.key, []);
          actions.get(c.key).push(c);
        }
        const spin = "/mosvek/slot/spin";
        assert.deepEqual([...actions.values()].map((calls) => [calls[0].route, calls.length]), [
          [spin, 2], ["/mosvek/slot/playerSelect", 2], [spin, 2], [spin, 2], [spin, 2],
          ["/mosvek/slot/buyFree", 7], [spin, 2],
        ]);
        for (const [key, calls] of actions) {
          assert.match(key, /^[A-Za-z0-9\-_.:]{1,64}$/);
          for (const c of calls) {
            assert.equal(c.route, calls[0].route);
            assert.deepEqual(c.body, calls[0].body, "a resend is the same request");
          }
          const replies = calls.filter((c) => c.reply).map((c) => c.reply);
          assert.equal(replies.length, 2, "the lost first reply and the resend's");
          assert.deepEqual(replies[1], replies[0], "the resend got the first reply again");
        }
        // Unkeyed: only the page's reading of the pending purchases.
        for (const c of sent.filter((c) => !c.key)) {
          assert.equal(c.route, "/mosvek/slot/buyFree");
          assert.equal(Number(slot.BuyFreeReq.decode(c.body).count), 0);
        }
      });
    });
});
