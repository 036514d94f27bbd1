// Operators' players in the browser: the real server playing on the
// reference wallet (mosvek-wallet on its own PostgreSQL). A player logs in
// with the operator's token from the page's address or its login form, and
// after every spin the page shows the balance the wallet holds; a token or
// an operator the server refuses shows the refusal's code.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  columns, postgresBin, reelSet, startBrowser, startGameServer, startStatic, startWallet, withPage,
} from "./harness.mjs";

// Every base spin wins 2 x bet (symbol 1 on reels 1-3, 8 ways) and never
// triggers a series: the balance grows by the bet on each spin.
function winningMaths() {
  const normal = reelSet(columns([1, 1, 1, 2, 3, 4]));
  const config = { normal, sticky: normal, rain: normal, buyScatterWeight: [1] };
  return {
    minScatter: 4, stickySpins: 3, rainSpins: 2, wildMul: [2, 3, 5], baseBet: 20,
    odds: { 1: { 3: 5 } }, configs: [config, config],
  };
}

const PLAYERS = [
  ["demo", "alice", "tok-alice", 1000, "EUR"],
  ["demo", "bob", "tok-bob", 1000, "EUR"],
];

const noPostgres = postgresBin() === null;
if (noPostgres) {
  console.log("wallet browser tests skipped: PostgreSQL is not installed (scripts/install-deps installs it)");
}

describe("operator players on a wallet", { skip: noPostgres }, () => {
  let browser, web, wallet, game;

  before(async () => {
    [browser, web, wallet] = await Promise.all([startBrowser(), startStatic(), startWallet(PLAYERS, ["demo"])]);
    game = await startGameServer(winningMaths(), { wallet });
  });

  after(async () => {
    await Promise.all([browser?.stop(), web?.stop(), game?.stop()]);
    await wallet?.stop();
  });

  async function open(page, query) {
    await page.goto(`${web.url}/?server=${encodeURIComponent(game.url)}${query}`);
    await page.waitForSelector('body[data-busy="0"]');
  }

  async function act(page, locator) {
    await locator.click();
    await page.waitForSelector('body[data-busy="0"]');
  }

  const text = (page, id) => page.getByTestId(id).innerText();
  const shownBalance = async (page) => Number(await page.getByTestId("balance").getAttribute("data-value"));
  const eur = (v) => v.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  /** Spins `n` times; after each the page shows what the wallet holds. */
  async function spinAndCompare(page, player, start, n) {
    const bet = Number(await page.getByTestId("bet").inputValue());
    assert.ok(bet > 0);
    for (let i = 1; i <= n; ++i) {
      await act(page, page.getByTestId("spin"));
      assert.match(await text(page, "message"), /^Win /, `spin ${i}`);
      const held = await wallet.balance("demo", player);
      assert.equal(held, start + i * bet, `spin ${i}: the wallet was debited the bet and credited 2 x bet`);
      assert.equal(await shownBalance(page), held, `spin ${i}: the page shows the wallet's balance`);
      assert.equal(await text(page, "balance"), eur(held));
    }
  }

  test("a player logs in with the token in the page's address and plays on the wallet", async () => {
    await withPage(browser, "wallet-address-login", async (page) => {
      await open(page, "&ops=demo&token=tok-alice");
      assert.equal(await text(page, "player"), "demo:alice");
      assert.equal(await text(page, "currency"), "EUR");
      assert.equal(await shownBalance(page), 1000);
      assert.equal(await wallet.balance("demo", "alice"), 1000);
      await spinAndCompare(page, "alice", 1000, 3);
    });
  });

  test("a guest on the same server logs in as an operator's player with the form", async () => {
    await withPage(browser, "wallet-form-login", async (page) => {
      await open(page, "");
      const guest = await text(page, "player");
      assert.ok(guest !== "–" && !guest.startsWith("demo:"), `a guest: ${guest}`);
      assert.equal(await shownBalance(page), 100000, "a guest's balance is the server's, not a wallet's");
      await page.getByTestId("login-ops").fill("demo");
      await page.getByTestId("login-token").fill("tok-bob");
      await act(page, page.getByRole("button", { name: "Log in" }));
      assert.equal(await text(page, "player"), "demo:bob");
      assert.equal(await text(page, "currency"), "EUR");
      assert.equal(await shownBalance(page), 1000);
      await spinAndCompare(page, "bob", 1000, 2);
      // Reloaded with the same address, the tab resumes bob's session.
      await page.reload();
      await page.waitForSelector('body[data-busy="0"]');
      assert.equal(await text(page, "player"), "demo:bob");
      assert.equal(await shownBalance(page), await wallet.balance("demo", "bob"));
    });
  });

  test("a refused login shows its code and leaves nothing to play", async () => {
    const cases = [
      { query: "&ops=demo&token=tok-nobody", code: "server.wallet.token" },
      { query: "&ops=acme&token=tok-alice", code: "server.wallet.operator" },
    ];
    const alice = await wallet.balance("demo", "alice");
    for (const { query, code } of cases) {
      await withPage(browser, `wallet-refused-${code}`, async (page) => {
        await open(page, query);
        assert.equal(await page.getByTestId("message").getAttribute("data-code"), code, query);
        assert.ok((await text(page, "message")).includes(code), `${query}: the code is shown`);
        assert.equal(await text(page, "player"), "–");
        assert.equal(await text(page, "balance"), "–");
        assert.equal(await page.getByTestId("spin").isDisabled(), true);
      });
    }
    assert.equal(await wallet.balance("demo", "alice"), alice, "alice's money is untouched");
  });
});
