// What the client knows about the game: the JSON documents carried in the
// replies, the bet levels built from betInfo, the texts shown for error
// codes and how money is written. No DOM and no network; the one setting is
// the currency's decimals (useCurrency).

/** Symbol codes of the grid. */
export const SCATTER = 12;
export function isWild(code: number): boolean {
  return code >= 13 && code <= 15;
}

/**
 * Multiplier of each wild code in the shipped maths (config/mosvek:
 * wildMul [2,3,5] over the wild list [13,14,15]). Only used to label the
 * tiles: the multiplier a win was paid with comes from its `mul`.
 */
export const WILD_MULTIPLIER: Record<number, number> = { 13: 2, 14: 3, 15: 5 };

/** One winning combination of an image (money amounts). */
export interface WinCombo {
  card: number;
  winPos: { x: number; y: number }[];
  winGold: number; // pay of the ways without the wild multiplier
  mul: number; // wild multiplier of these ways
  ways: number;
}

/** One grid and its result, as in a spinList's `si`. */
export interface Image {
  cards: number[][]; // columns left to right, rows top to bottom
  winGold: number;
  tumbleWinGold: number;
  freeGold: number;
  freeSpins: number;
  wonFreeSpins: boolean;
  winCards: [number, number][] | null;
  totalWinGold: number;
  winCombo: WinCombo[] | null;
  ScatterCount: number;
}

/** The free-spin document (GetInfoRet.customData). */
export interface CustomData {
  Tw: number;
  Sstw: number;
  Fsci: number;
  SpinImage: (Image | null)[] | null;
  scatterNum: number;
  stickyWilds?: { cardValue: number; x: number; y: number }[];
  scatterCount: number;
  Idx: number;
}

const utf8 = new TextDecoder();

/** The images of a spinList (bytes of {"si":[...]}); [] when empty. */
export function parseImages(spinList: Uint8Array | undefined | null): Image[] {
  if (!spinList || spinList.length === 0) return [];
  const doc = JSON.parse(utf8.decode(spinList)) as { si: (Image | null)[] | null };
  return (doc.si ?? []).filter((i): i is Image => i !== null);
}

/** The free-spin document, or null while there is none. */
export function parseCustomData(text: string | undefined | null): CustomData | null {
  if (!text) return null;
  try {
    return JSON.parse(text) as CustomData;
  } catch {
    return null;
  }
}

/** Rounds to 9 decimals as the server stores amounts, so a bet sent to
 * buyFree and later to spin is the same number on both sides. */
export function money(v: number): number {
  return Math.round(v * 1e9) / 1e9;
}

interface BetTable {
  Betdx?: Record<string, { enable?: boolean; size?: number[] }>;
  Betmul?: number[];
  Betjc?: number;
}

/**
 * The bet levels a player may choose: every bet size of the currency times
 * every multiplier (times the base count Betjc), distinct and ascending.
 * Falls back to [fallbackBet] when the table has nothing for the currency.
 */
export function betLevels(betInfo: string, currency: string, fallbackBet: number): number[] {
  let table: BetTable = {};
  try {
    table = JSON.parse(betInfo) as BetTable;
  } catch {
    // an unreadable table leaves the session's bet as the only level
  }
  const entry = table.Betdx?.[currency];
  const sizes = entry && entry.enable !== false ? entry.size ?? [] : [];
  const muls = table.Betmul && table.Betmul.length > 0 ? table.Betmul : [1];
  const base = table.Betjc && table.Betjc > 0 ? table.Betjc : 1;
  const levels = new Set<number>();
  for (const s of sizes) for (const m of muls) levels.add(money(s * m * base));
  const out = [...levels].filter((v) => v > 0).sort((a, b) => a - b);
  return out.length > 0 ? out : [fallbackBet];
}

/** The level to show for `bet`: itself when listed, else the nearest. */
export function nearestLevel(levels: number[], bet: number): number {
  let best = levels[0];
  for (const l of levels) if (Math.abs(l - bet) < Math.abs(best - bet)) best = l;
  return best;
}

/** A readable text for an error code of a reply. */
export function errorText(code: string): string {
  switch (code) {
    case "server.bz":
      return "Your balance is too low for this bet. Choose a smaller bet.";
    case "server.dlgq":
      return "Your session has ended. Start a new game to play on.";
    case "server.bhf":
      return "This bet cannot be played now: finish the bonus or free spins at their bet first.";
    case "server.cfg":
      return "The game is out of service (its configuration is broken). Please try again later.";
    case "server.store":
      return "The game is briefly unavailable; nothing was charged. Please try again.";
    case "server.store.unknown":
    case "server.idem.busy":
      return "The game did not confirm your last action yet. Please try it again: it will not be played twice.";
    case "server.idem":
      return "The server refused a repeated action that did not match the first. Please reload the page.";
    case "server.series":
      return "Finish the free-spin series first: choose its mode, then play its spins.";
    case "no free mode":
      return "No free-spin series is waiting for a choice.";
    case "server.wallet.token":
      return "The operator's wallet did not accept this token (server.wallet.token). Ask the operator for a new one.";
    case "server.wallet.operator":
      return "This game server does not take players of that operator (server.wallet.operator).";
    case "server.wallet":
      return "The operator's wallet did not answer (server.wallet); nothing was charged. Please try again.";
    case "server.wallet.blocked":
      return "The operator's wallet has blocked this player (server.wallet.blocked).";
    case "server.wallet.limit":
      return "The operator's wallet refused the stake: a playing limit is reached (server.wallet.limit).";
    case "server.guests":
      return "This game server takes only operators' players (server.guests): log in with an operator's token.";
    case "read body error":
    case "unmarshal body error":
      return "The server could not read the request. Please reload the page.";
    default:
      return `The server refused the request (${code}).`;
  }
}

/** A round's kind ("base", "free", "bought") as the history panel names
 * it, with the free-spin mode (1 sticky, 2 or more raining; below 1 not
 * known) and the win cap. */
export function roundKind(kind: string, mode: number, maxWin: boolean): string {
  let text = kind === "base" ? "Base spin" : kind === "bought" ? "Bonus trigger" : kind === "free" ? "Free spin" : kind;
  if (kind === "free" && mode >= 1) text += mode === 1 ? " · sticky" : " · raining";
  if (maxWin) text += " · max win";
  return text;
}

/** A moment as the player reads it: local date and time to the second,
 * "2026-12-17 22:19:04". */
export function formatTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} `
    + `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/**
 * The decimals a currency is usually written with (ISO 4217: 2 for USD and
 * EUR, 0 for JPY, 3 for KWD); 2 for a code the browser does not know.
 */
export function currencyDecimals(currency: string): number {
  try {
    return new Intl.NumberFormat("en-US", { style: "currency", currency })
      .resolvedOptions().maximumFractionDigits ?? 2;
  } catch {
    return 2;
  }
}

let moneyDecimals = 2;

/** Writes money in `currency`'s decimals from now on (GetInfoRet.currency). */
export function useCurrency(currency: string): void {
  moneyDecimals = currencyDecimals(currency || "USD");
}

/**
 * Money as the player reads it, rounded to the currency's decimals
 * ("100,140.30", not the kept "100,140.29787234"). Only for showing: every
 * sum is made on the exact amounts.
 */
export function formatMoney(v: number): string {
  return v.toLocaleString("en-US", {
    minimumFractionDigits: moneyDecimals, maximumFractionDigits: moneyDecimals,
  });
}

/** A bet level: the currency's decimals at least, every decimal it has, so
 * that no two levels read the same. */
export function formatBet(v: number): string {
  return v.toLocaleString("en-US", { minimumFractionDigits: moneyDecimals, maximumFractionDigits: 9 });
}
