// The page: logs in as a guest (or resumes the player of this tab), or as an
// operator's player with the operator's token (?ops=<operator>&token=<token>
// or the login form), then plays
// base spins, free-spin series in the mode the player chooses and bought
// bonuses, keeping the bet fixed while a purchase or a series holds it. Each
// of those actions is sent under its own idempotency key; one the server did
// not settle is offered again ("Try again") under the same key, and nothing
// else is played until it is. The history panel shows the latest rounds.
import { slot } from "./gen/proto.js";
import {
  betLevels, errorText, formatBet, formatMoney, formatTime, Image, money, nearestLevel, parseCustomData,
  parseImages, roundKind, useCurrency,
} from "./game.js";
import { showImages, showPlaceholder, showRounds, say } from "./view.js";
import {
  buyFreeCall, Credentials, GameServer, KeyedCall, LoginRefused, OperatorLogin, playerSelectCall, spinCall,
  TransportError, UnsettledError,
} from "./wire.js";

const STORE_KEY = "mosvek.session";
const HEARTBEAT_MS = 60_000; // sessions idle for 300 s are dropped

function $(id: string): HTMLElement {
  const e = document.getElementById(id);
  if (!e) throw new Error(`missing #${id}`);
  return e;
}

/** The server from ?server=..., else port 8080 of the page's host. */
function serverBase(): string {
  const param = new URLSearchParams(location.search).get("server");
  if (param) return param.replace(/\/+$/, "");
  return `${location.protocol === "https:" ? "https" : "http"}://${location.hostname || "127.0.0.1"}:8080`;
}

/** The operator login asked for by ?ops=...&token=..., if any. */
function operatorFromUrl(): OperatorLogin | null {
  const q = new URLSearchParams(location.search);
  const ops = q.get("ops")?.trim() ?? "";
  return ops ? { ops, token: q.get("token") ?? "" } : null;
}

class Game {
  private who: Credentials | null = null;
  // The operator's player this page plays as ("New game" logs in with the
  // same token again); null for a guest.
  private operator: OperatorLogin | null = null;
  private currency = "";
  private balance = 0;
  private bet = 0; // the session's bet
  private buyBonus = 100;
  private levels: number[] = [];
  private freeLeft = 0; // free spins still to play
  private waitingChoice = false; // a won series waits for its mode
  // While a series waits: the free spins each mode gives it (0: not told).
  private modeSpins = { sticky: 0, raining: 0 };
  private pendingBuys = 0; // bought bonuses whose trigger spin is still to come
  private busy = false;
  // An action the server has not settled (its reply was lost every time it
  // was sent): resent under its key by "Try again" before anything else.
  private unsettled: { what: string; again: () => Promise<void> } | null = null;
  // The rounds the history panel lists, newest first.
  private rounds: slot.ISpinLogData[] = [];

  private readonly ui = {
    balance: $("balance"),
    player: $("player"),
    currency: $("currency"),
    login: $("login") as HTMLFormElement,
    loginOps: $("login-ops") as HTMLInputElement,
    loginToken: $("login-token") as HTMLInputElement,
    bet: $("bet") as HTMLSelectElement,
    spin: $("spin") as HTMLButtonElement,
    buy: $("buy") as HTMLButtonElement,
    price: $("price"),
    newGame: $("new-game") as HTMLButtonElement,
    free: $("free"),
    freeLeft: $("free-left"),
    choice: $("choice"),
    sticky: $("mode-sticky") as HTMLButtonElement,
    rain: $("mode-rain") as HTMLButtonElement,
    stickySpins: $("spins-sticky"),
    rainSpins: $("spins-rain"),
    images: $("images"),
    message: $("message"),
    retry: $("retry") as HTMLButtonElement,
    historyOpen: $("history-open") as HTMLButtonElement,
    history: $("history"),
    historyClose: $("history-close") as HTMLButtonElement,
    historyRows: $("history-rows"),
    historyEmpty: $("history-empty"),
    historyGrid: $("history-grid"),
  };

  constructor(private readonly server: GameServer) {
    this.ui.spin.addEventListener("click", () => this.run(() => this.spin()));
    this.ui.buy.addEventListener("click", () => this.run(() => this.buy()));
    this.ui.sticky.addEventListener("click", () => this.run(() => this.choose(1)));
    this.ui.rain.addEventListener("click", () => this.run(() => this.choose(2)));
    this.ui.newGame.addEventListener("click", () => this.run(() => this.logIn(this.operator)));
    this.ui.login.addEventListener("submit", (e) => {
      e.preventDefault();
      const ops = this.ui.loginOps.value.trim();
      void this.run(() => this.logIn(ops ? { ops, token: this.ui.loginToken.value.trim() } : null));
    });
    this.ui.retry.addEventListener("click", () => this.run(() => this.unsettled?.again() ?? Promise.resolve()));
    this.ui.historyOpen.addEventListener("click", () => this.run(() => this.showHistory()));
    this.ui.historyClose.addEventListener("click", () => {
      this.ui.history.hidden = true;
    });
    this.ui.bet.addEventListener("change", () => this.draw());
    setInterval(() => {
      if (this.who && !this.busy) this.server.heart(this.who).catch(() => undefined);
    }, HEARTBEAT_MS);
    showPlaceholder(this.ui.images);
  }

  /** Logs in with the page's operator token when it has one; else resumes
   * this tab's player when the server still knows it, else logs in a guest. */
  async start(): Promise<void> {
    await this.run(async () => {
      const operator = operatorFromUrl();
      if (operator) {
        this.ui.loginOps.value = operator.ops;
        this.ui.loginToken.value = operator.token;
        return this.logIn(operator);
      }
      const saved = sessionStorage.getItem(STORE_KEY);
      if (saved) {
        const s = JSON.parse(saved) as Credentials & { server: string };
        if (s.server === this.server.base) {
          this.who = { uid: s.uid, token: s.token };
          if (await this.refresh(true)) return;
        }
      }
      await this.logIn(null);
    });
  }

  /** A new session: a new guest, or `operator`'s player. A refused login
   * leaves the page logged out, showing the refusal's code. */
  private async logIn(operator: OperatorLogin | null): Promise<void> {
    this.unsettled = null; // the old player's action: not this one's
    this.ui.history.hidden = true;
    this.who = null;
    this.levels = [];
    this.operator = operator;
    sessionStorage.removeItem(STORE_KEY);
    this.ui.player.textContent = "–";
    this.draw();
    this.who = await this.server.login(operator ?? undefined);
    sessionStorage.setItem(STORE_KEY, JSON.stringify({ server: this.server.base, ...this.who }));
    await this.refresh(false);
    showPlaceholder(this.ui.images);
    say(this.ui.message, "Welcome! Choose a bet and spin.");
  }

  /** Reads the session's state; false when the server refused the token. */
  private async refresh(resumed: boolean): Promise<boolean> {
    const who = this.who!;
    const info = await this.server.getInfo(who);
    if (!info.uid) return false; // expired or unknown: log in again
    useCurrency(info.currency);
    this.currency = info.currency;
    this.balance = info.balance;
    this.bet = info.bet;
    this.buyBonus = info.buyBonus || 100;
    this.levels = betLevels(info.betInfo, info.currency, info.bet);
    this.freeLeft = info.freeSpCount;
    const free = await this.server.getFreeInfo(who);
    this.noteFreeInfo(free);
    // A purchase with count 0 is refused and changes nothing; its reply
    // tells how many bought bonuses still wait for their trigger spin.
    this.pendingBuys = (await this.server.pendingPurchases(who, this.bet, this.buyBonus)).count;
    if (resumed) {
      const images = parseImages(free.spinList);
      if (this.waitingChoice || this.freeLeft > 0) {
        showImages(this.ui.images, images.slice(0, 1), () => "Trigger of the series");
      }
      const doc = parseCustomData(info.customData);
      say(this.ui.message, this.freeLeft > 0
        ? `Welcome back: ${this.freeLeft} free spins left (series win so far ${formatMoney(doc?.Tw ?? 0)}).`
        : "Welcome back!");
    }
    this.ui.player.textContent = who.uid;
    return true;
  }

  /** The bet sent with the next spin or purchase. */
  private chosenBet(): number {
    if (this.held()) return this.bet;
    const v = Number(this.ui.bet.value);
    return Number.isFinite(v) && v > 0 ? money(v) : this.bet;
  }

  /** While a purchase or a series is pending the server plays only its bet. */
  private held(): boolean {
    return this.freeLeft > 0 || this.waitingChoice || this.pendingBuys > 0;
  }

  /**
   * Sends `call` (resending it under its key while its outcome is unknown)
   * and hands its reply to `done`. When it stays unsettled, it is kept for
   * "Try again", which sends the very same call and hands the reply to the
   * same `done`, so the action is played once and shown once.
   */
  private async settle<Ret>(what: string, call: KeyedCall<Ret>, done: (ret: Ret) => Promise<void>): Promise<void> {
    let ret: Ret;
    try {
      ret = await this.server.once(this.who!, call, (problem) => {
        const why = problem.startsWith("server.") ? "the game did not confirm it" : problem.replace(/\.$/, "");
        say(this.ui.message, `Your ${what} is not confirmed yet (${why}). Sending it again…`);
      });
    } catch (e) {
      if (!(e instanceof UnsettledError)) throw e;
      this.unsettled = { what, again: () => this.settle(what, call, done) };
      say(this.ui.message, `Your ${what} was not confirmed (${e.message.replace(/\.$/, "")}). Press “Try again”: it is sent `
        + "again as the same action, so it is never played or charged twice.", "error");
      this.ui.message.dataset.code = "unsettled";
      return;
    }
    this.unsettled = null;
    await done(ret);
  }

  private async spin(): Promise<void> {
    const bet = this.chosenBet();
    const wasFree = this.freeLeft > 0;
    const wasBuy = !wasFree && this.pendingBuys > 0;
    await this.settle("spin", spinCall(bet), (ret) => this.spun(ret, bet, wasFree, wasBuy));
  }

  private async spun(ret: slot.SpinRet, bet: number, wasFree: boolean, wasBuy: boolean): Promise<void> {
    const who = this.who!;
    if (ret.err) return this.refused(ret.err);
    this.balance = ret.balance;
    this.bet = bet;
    this.freeLeft = ret.free;
    if (wasBuy) this.pendingBuys -= 1;
    const images = parseImages(ret.spinList);
    showImages(this.ui.images, images);
    const image: Image | undefined = images[0];
    const won = image ? (wasFree ? image.tumbleWinGold : image.totalWinGold) : 0;
    const trigger = wasBuy || images.some((i) => i.wonFreeSpins);
    const seriesEnded = wasFree && ret.free <= 0;
    if (trigger || seriesEnded) {
      this.noteFreeInfo(await this.server.getFreeInfo(who));
    }
    if (seriesEnded) {
      say(this.ui.message, `Free spins over: the series won ${formatMoney(image?.totalWinGold ?? 0)}.`, "win");
    } else if (wasFree) {
      say(this.ui.message, `Free spin win ${formatMoney(won)} · series total ${formatMoney(image?.totalWinGold ?? 0)}`,
        won > 0 ? "win" : "info");
    } else if (trigger) {
      say(this.ui.message, wasBuy ? "Bonus triggered! Choose your free-spin mode."
        : `Win ${formatMoney(won)} · free spins won! Choose your free-spin mode.`, "win");
    } else {
      say(this.ui.message, won > 0 ? `Win ${formatMoney(won)} (${ret.mul} × bet)` : "No win this time.",
        won > 0 ? "win" : "info");
    }
    if (this.waitingChoice && seriesEnded) {
      say(this.ui.message, "Free spins over. Another series is waiting: choose its mode.", "win");
    }
  }

  /** Whether a series waits for its mode, and what each mode gives it. */
  private noteFreeInfo(free: slot.GetFreeInfoRet): void {
    this.waitingChoice = free.status === 1;
    this.modeSpins = this.waitingChoice
      ? { sticky: Number(free.stickySpins), raining: Number(free.rainingSpins) }
      : { sticky: 0, raining: 0 };
  }

  private async choose(mode: number): Promise<void> {
    await this.settle("choice of mode", playerSelectCall(mode), (ret) => this.chosen(ret, mode));
  }

  private async chosen(ret: slot.PlayerSelectRet, mode: number): Promise<void> {
    const who = this.who!;
    if (ret.err) {
      this.waitingChoice = false;
      return this.refused(ret.err);
    }
    const info = await this.server.getInfo(who);
    this.waitingChoice = false;
    this.freeLeft = info.freeSpCount;
    say(this.ui.message, `${mode === 1 ? "Sticky wilds" : "Raining wilds"}: ${this.freeLeft} free spins. Spin to play them.`);
  }

  private async buy(): Promise<void> {
    const bet = this.chosenBet();
    await this.settle("purchase", buyFreeCall(bet, 1, this.buyBonus), (ret) => this.bought(ret, bet));
  }

  private async bought(ret: slot.BuyFreeRet, bet: number): Promise<void> {
    if (ret.err) return this.refused(ret.err);
    if (ret.count > this.pendingBuys) {
      this.pendingBuys = ret.count;
      this.bet = ret.bet;
      say(this.ui.message, `Bonus bought at bet ${formatMoney(bet)}: your next spin plays it for ${formatMoney(bet * this.buyBonus)}.`);
    } else {
      say(this.ui.message, `The purchase was refused: neither balance covers its price of ${formatMoney(bet * this.buyBonus)}.`, "error");
    }
  }

  private async refused(code: string): Promise<void> {
    say(this.ui.message, errorText(code), "error");
    this.ui.message.dataset.code = code;
    // The series' state is not what this page shows: read what the session
    // holds before going on.
    if (code === "server.series") await this.refresh(false);
  }

  /** Opens the history panel with the latest rounds; a row's button draws
   * that round's grid as the player saw it. */
  private async showHistory(): Promise<void> {
    const ret = await this.server.history(this.who!);
    if (ret.err) return this.refused(ret.err);
    this.rounds = ret.round;
    const u = this.ui;
    u.history.hidden = false;
    u.historyEmpty.hidden = this.rounds.length > 0;
    u.historyGrid.replaceChildren();
    showRounds(u.historyRows, this.rounds.map((r) => ({
      roundId: r.roundId ?? "",
      timeMs: Number(r.timeMs ?? 0),
      time: formatTime(Number(r.timeMs ?? 0)),
      kind: roundKind(r.kind ?? "", r.Mode ?? 0, r.maxWin ?? false),
      bet: formatBet(r.Bet ?? 0),
      win: formatMoney(r.Win ?? 0),
      balance: formatMoney(r.Balance ?? 0),
    })), (i) => this.showRound(i));
    u.history.scrollIntoView({ block: "nearest" });
  }

  private showRound(i: number): void {
    const r = this.rounds[i];
    const images = parseImages(r.spinList);
    const box = this.ui.historyGrid;
    if (images.length === 0) {
      box.replaceChildren();
      box.textContent = "This round's grid cannot be shown: it was played with other game files.";
      return;
    }
    showImages(box, images, () => `Round ${r.roundId} · ${roundKind(r.kind ?? "", r.Mode ?? 0, r.maxWin ?? false)}`);
  }

  /** Runs one user action at a time, turning failures into messages. */
  private async run(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    delete this.ui.message.dataset.code;
    this.draw();
    try {
      await action();
    } catch (e) {
      if (e instanceof LoginRefused) {
        say(this.ui.message, errorText(e.code), "error");
        this.ui.message.dataset.code = e.code;
      } else {
        say(this.ui.message, e instanceof TransportError ? e.message : `Unexpected error: ${String(e)}`, "error");
      }
    } finally {
      this.busy = false;
      this.draw();
    }
  }

  /** Brings the controls and counters in line with the state. */
  private draw(): void {
    const u = this.ui;
    const loggedIn = this.who !== null && this.levels.length > 0;
    const settling = this.unsettled !== null;
    u.balance.textContent = loggedIn ? formatMoney(this.balance) : "–";
    u.balance.dataset.value = loggedIn ? String(this.balance) : ""; // the exact amount
    u.balance.title = loggedIn ? String(this.balance) : "";
    u.currency.textContent = loggedIn ? this.currency : "–";
    const held = this.held();
    if (loggedIn) {
      // While held, the session's bet is shown (listed even if the table
      // lacks it); otherwise the player's last choice, or the level nearest
      // to the session's bet.
      const previous = u.bet.value;
      const shown = held ? this.bet : (previous ? Number(previous) : nearestLevel(this.levels, this.bet));
      const options = this.levels.includes(shown) ? this.levels : [...this.levels, shown].sort((a, b) => a - b);
      if (u.bet.options.length !== options.length || [...u.bet.options].some((o, i) => Number(o.value) !== options[i])) {
        u.bet.replaceChildren(...options.map((v) => new Option(formatBet(v), String(v))));
      }
      u.bet.value = String(shown);
    }
    u.bet.disabled = this.busy || held || !loggedIn || settling;
    u.bet.title = held ? "The bet is fixed until the bonus or free spins are played" : "";
    u.spin.disabled = this.busy || !loggedIn || this.waitingChoice || settling;
    u.spin.textContent = this.freeLeft > 0 ? "Free spin" : this.pendingBuys > 0 ? "Play bonus" : "Spin";
    const bet = loggedIn ? this.chosenBet() : 0;
    u.price.textContent = formatMoney(bet * this.buyBonus);
    u.buy.disabled = this.busy || !loggedIn || this.freeLeft > 0 || this.waitingChoice || this.pendingBuys > 0
      || settling;
    u.choice.hidden = !this.waitingChoice;
    const spins = (n: number) => (n > 0 ? `${n} free spin${n === 1 ? "" : "s"}` : "");
    u.stickySpins.textContent = spins(this.modeSpins.sticky);
    u.rainSpins.textContent = spins(this.modeSpins.raining);
    u.sticky.disabled = u.rain.disabled = this.busy || settling;
    u.retry.hidden = !settling;
    u.retry.disabled = this.busy;
    u.retry.textContent = settling ? `Try again (${this.unsettled!.what})` : "Try again";
    u.historyOpen.disabled = this.busy || !loggedIn;
    u.free.hidden = this.freeLeft <= 0;
    u.freeLeft.textContent = String(this.freeLeft);
    document.body.dataset.busy = this.busy ? "1" : "0";
  }
}

void new Game(new GameServer(serverBase())).start();
