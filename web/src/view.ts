// Drawing: the grids of a spin with their wins, the win list and the small
// status texts. Every function writes into elements of index.html.
import { formatMoney, Image, isWild, SCATTER, WILD_MULTIPLIER } from "./game.js";

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K, className?: string, text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/** The label and style class of a symbol code. */
export function symbolFace(code: number): { label: string; sub?: string; className: string } {
  if (code === SCATTER) return { label: "SCATTER", className: "sym scatter" };
  if (isWild(code)) {
    const m = WILD_MULTIPLIER[code];
    return { label: "WILD", sub: m ? `×${m}` : undefined, className: `sym wild wild-${code}` };
  }
  return { label: String(code), className: `sym s${code}` };
}

/** One grid: six columns whose heights differ, winning cells marked. */
function grid(image: Image): HTMLElement {
  const wins = new Set((image.winCards ?? []).map(([x, y]) => `${x}:${y}`));
  const g = el("div", "grid");
  g.dataset.testid = "grid";
  image.cards.forEach((column, x) => {
    const col = el("div", "col");
    column.forEach((code, y) => {
      const face = symbolFace(code);
      const cell = el("div", face.className);
      cell.dataset.code = String(code);
      cell.dataset.x = String(x);
      cell.dataset.y = String(y);
      if (wins.has(`${x}:${y}`)) cell.classList.add("win");
      else if (wins.size > 0) cell.classList.add("dim");
      cell.append(el("span", "label", face.label));
      if (face.sub) cell.append(el("span", "mul", face.sub));
      col.append(cell);
    });
    g.append(col);
  });
  return g;
}

/** The winning combinations of an image, one line each. */
function winList(image: Image): HTMLElement {
  const list = el("ul", "wins");
  list.dataset.testid = "wins";
  for (const c of image.winCombo ?? []) {
    const face = symbolFace(c.card);
    const paid = c.winGold * c.mul;
    const li = el("li");
    li.append(el("span", `chip ${face.className}`, face.label));
    li.append(el("span", "ways", `${c.ways} way${c.ways === 1 ? "" : "s"}`));
    const mul = el("span", "mul", `×${c.mul}`);
    if (c.mul > 1) mul.classList.add("boost");
    li.append(mul);
    li.append(el("span", "amount", formatMoney(paid)));
    list.append(li);
  }
  return list;
}

/** Replaces `box`'s content with a grid and a win list per image. */
export function showImages(box: HTMLElement, images: Image[], caption?: (i: number) => string): void {
  box.replaceChildren();
  images.forEach((image, i) => {
    const fig = el("figure", "image");
    if (caption) fig.append(el("figcaption", undefined, caption(i)));
    fig.append(grid(image));
    if ((image.winCombo ?? []).length > 0) fig.append(winList(image));
    box.append(fig);
  });
}

/** One line of the history panel, already written for the player. */
export interface RoundRow {
  roundId: string;
  timeMs: number;
  time: string;
  kind: string;
  bet: string;
  win: string;
  balance: string;
}

/** Replaces `body`'s rows by `rows`, each with a button that calls
 * `pick(i)` and marks its row as the one shown. */
export function showRounds(body: HTMLElement, rows: RoundRow[], pick: (i: number) => void): void {
  body.replaceChildren(...rows.map((r, i) => {
    const tr = el("tr");
    tr.dataset.testid = "history-row";
    tr.dataset.roundId = r.roundId;
    tr.dataset.timeMs = String(r.timeMs);
    for (const [cls, text] of [["time", r.time], ["kind", r.kind], ["bet", r.bet], ["win", r.win],
      ["balance", r.balance], ["round", r.roundId]]) {
      tr.append(el("td", cls, text));
    }
    const show = el("button", "quiet", "Show");
    show.type = "button";
    show.addEventListener("click", () => {
      body.querySelectorAll("tr.chosen").forEach((e) => e.classList.remove("chosen"));
      tr.classList.add("chosen");
      pick(i);
    });
    const cell = el("td");
    cell.append(show);
    tr.append(cell);
    return tr;
  }));
}

/** An empty grid before the first spin. */
export function showPlaceholder(box: HTMLElement): void {
  showImages(box, [{
    cards: [[0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0]],
    winGold: 0, tumbleWinGold: 0, freeGold: 0, freeSpins: 0, wonFreeSpins: false,
    winCards: [], totalWinGold: 0, winCombo: [], ScatterCount: 0,
  }]);
  box.querySelectorAll(".sym").forEach((c) => {
    c.className = "sym blank";
    c.replaceChildren();
  });
}

/** Sets the message line; errors are shown in the error style. */
export function say(box: HTMLElement, text: string, kind: "info" | "win" | "error" = "info"): void {
  box.textContent = text;
  box.className = `message ${kind}`;
  box.dataset.kind = kind;
}
