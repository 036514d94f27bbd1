// The game server over HTTP: one POST per call, Protocol Buffers bodies
// encoded with the classes generated from pb/slot and pb/auth2. Spins,
// purchases and mode choices carry an Idempotency-Key, one per player
// action, and are resent under that key until the server settles them.
import { auth2, slot } from "./gen/proto.js";

export const GAME_TYPE = "MOSVEK";

/** The player's credentials from the login (a guest's or an operator's player's). */
export interface Credentials {
  uid: string;
  token: string;
}

/** An operator's player logging in: the operator's id and its token. */
export interface OperatorLogin {
  ops: string;
  token: string;
}

/** A login the server refused; `code` is AuthRet.errCode. */
export class LoginRefused extends Error {
  constructor(readonly code: string) {
    super(`The login was refused (${code}).`);
  }
}

/**
 * A failure to reach the server or an answer that is not a reply.
 * `maybeServed`: the request may have reached the server (a lost reply, a
 * timeout, a proxy's 5xx), so only a resend under the same idempotency key
 * is safe.
 */
export class TransportError extends Error {
  constructor(message: string, readonly maybeServed = false) {
    super(message);
  }
}

/**
 * A keyed call whose outcome stayed unknown after every resend: it may have
 * been played. Sending the same KeyedCall again is safe (same key, same body).
 */
export class UnsettledError extends TransportError {
  constructor(message: string) {
    super(message, true);
  }
}

/** Codes after which a keyed call is sent again, unchanged, after a pause:
 * another instance was busy with the session, or the store did not confirm
 * whether the call was played. Either way the key makes the resend safe. */
export const RESEND_CODES: ReadonlySet<string> = new Set(["server.idem.busy", "server.store.unknown"]);

/** A fresh idempotency key: a random UUID (hex from getRandomValues where
 * randomUUID is missing, i.e. on pages not served over https or loopback). */
export function newKey(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  return [...b].map((v) => v.toString(16).padStart(2, "0")).join("");
}

/**
 * One player action the server must play at most once (a spin, a purchase,
 * a mode choice): its request and the key it is sent under, made once when
 * the player acts and reused for every resend of that action.
 */
export class KeyedCall<Ret> {
  readonly key = newKey();
  constructor(
    readonly path: string,
    readonly body: Uint8Array,
    readonly decode: (bytes: Uint8Array) => Ret & { err?: string | null },
  ) {}
}

/** How long a call may take and how keyed calls are resent. */
export interface CallPolicy {
  timeoutMs: number; // one attempt; then it is aborted and counts as lost
  pausesMs: number[]; // pause before each resend of a keyed call
}

export const DEFAULT_POLICY: CallPolicy = {
  timeoutMs: 10_000,
  pausesMs: [250, 500, 1000, 2000, 4000],
};

const sleep = (ms: number) => new Promise<void>((ok) => setTimeout(ok, ms));

/** Calls of one server at `base` (e.g. "http://127.0.0.1:8080"). */
export class GameServer {
  constructor(readonly base: string, readonly policy: CallPolicy = DEFAULT_POLICY) {}

  private async post<Ret>(
    path: string,
    body: Uint8Array,
    decode: (bytes: Uint8Array) => Ret,
    who?: Credentials,
    key?: string,
  ): Promise<Ret> {
    const headers: Record<string, string> = { "Content-Type": "application/x-protobuf" };
    if (who) {
      headers.uid = who.uid;
      headers.gt = GAME_TYPE;
      headers.token = who.token;
    }
    if (key) headers["Idempotency-Key"] = key;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), this.policy.timeoutMs);
    try {
      let res: Response;
      try {
        res = await fetch(this.base + path, {
          method: "POST",
          headers,
          body: body as Uint8Array<ArrayBuffer>,
          signal: abort.signal,
        });
      } catch {
        throw new TransportError(abort.signal.aborted
          ? `The game server did not answer ${path} in time.`
          : `Cannot reach the game server at ${this.base}.`, true);
      }
      if (res.status !== 200) {
        throw new TransportError(`The game server answered HTTP ${res.status} for ${path}.`, res.status >= 500);
      }
      let reply: Uint8Array;
      try {
        reply = new Uint8Array(await res.arrayBuffer());
      } catch {
        throw new TransportError(`The game server's reply to ${path} was cut off.`, true);
      }
      try {
        return decode(reply);
      } catch {
        throw new TransportError(`The game server's reply to ${path} could not be read.`, true);
      }
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * Sends `call` under its key until it is settled: a reply that is not
   * RESEND_CODES. A lost reply, a timeout, a 5xx or a RESEND_CODES reply is
   * followed by a pause and the same request under the same key, so the
   * server plays the action at most once and answers a resend with the
   * first reply. Throws UnsettledError when the last resend was no better;
   * sending the same `call` again later is still safe. `resending` is told
   * before each resend why it is made.
   */
  async once<Ret>(who: Credentials, call: KeyedCall<Ret>, resending?: (problem: string) => void): Promise<Ret> {
    let problem = "";
    for (let attempt = 0; ; ++attempt) {
      try {
        const ret = await this.post(call.path, call.body, call.decode, who, call.key);
        if (!ret.err || !RESEND_CODES.has(ret.err)) return ret;
        problem = ret.err;
      } catch (e) {
        if (!(e instanceof TransportError) || !e.maybeServed) throw e;
        problem = e.message;
      }
      if (attempt >= this.policy.pausesMs.length) break;
      resending?.(problem);
      await sleep(this.policy.pausesMs[attempt]);
    }
    throw new UnsettledError(problem);
  }

  /**
   * Logs in: as a new guest, or with `operator` as that operator's player
   * (its id and the token it gave the player, checked at its wallet). A
   * refusal (AuthRet.errCode, e.g. "server.wallet.token") throws
   * LoginRefused with the code.
   */
  async login(operator?: OperatorLogin): Promise<Credentials> {
    const req = operator
      ? { gametype: GAME_TYPE, ops: operator.ops, opstoken: operator.token }
      : { gametype: GAME_TYPE };
    const ret = await this.post("/auth/auth", auth2.AuthReq.encode(auth2.AuthReq.create(req)).finish(),
      (b) => auth2.AuthRet.decode(b));
    if (ret.errCode) throw new LoginRefused(ret.errCode);
    if (!ret.user?.uid || !ret.token) {
      throw new TransportError(`The ${operator ? "operator" : "guest"} login gave no player id.`);
    }
    return { uid: ret.user.uid, token: ret.token };
  }

  getInfo(who: Credentials): Promise<slot.GetInfoRet> {
    return this.post("/mosvek/slot/getInfo",
      slot.GetInfoReq.encode(slot.GetInfoReq.create()).finish(),
      (b) => slot.GetInfoRet.decode(b), who);
  }

  getFreeInfo(who: Credentials): Promise<slot.GetFreeInfoRet> {
    return this.post("/mosvek/slot/getFreeInfo",
      slot.GetFreeInfoReq.encode(slot.GetFreeInfoReq.create()).finish(),
      (b) => slot.GetFreeInfoRet.decode(b), who);
  }

  /** The player's latest rounds, newest first (at most `limit`, 1 to 10). */
  history(who: Credentials, limit = 10): Promise<slot.HistoryRet> {
    return this.post("/mosvek/slot/history",
      slot.HistoryReq.encode(slot.HistoryReq.create({ limit })).finish(),
      (b) => slot.HistoryRet.decode(b), who);
  }

  heart(who: Credentials): Promise<slot.HeartRet> {
    return this.post("/mosvek/slot/heart",
      slot.HeartReq.encode(slot.HeartReq.create()).finish(),
      (b) => slot.HeartRet.decode(b), who);
  }

  /** A purchase with count 0: always refused, changes nothing; its reply's
   * `count` is the number of bought bonuses still to be played. */
  pendingPurchases(who: Credentials, bet: number, buyBonus: number): Promise<slot.BuyFreeRet> {
    return this.post("/mosvek/slot/buyFree",
      slot.BuyFreeReq.encode(slot.BuyFreeReq.create({ bet, count: 0, buyBonus })).finish(),
      (b) => slot.BuyFreeRet.decode(b), who);
  }
}

// The actions played at most once: each makes a new key; send it with
// GameServer.once, and send the same object again to resend the action.

export function spinCall(bet: number): KeyedCall<slot.SpinRet> {
  return new KeyedCall("/mosvek/slot/spin",
    slot.SpinReq.encode(slot.SpinReq.create({ bet })).finish(), (b) => slot.SpinRet.decode(b));
}

export function playerSelectCall(mode: number): KeyedCall<slot.PlayerSelectRet> {
  return new KeyedCall("/mosvek/slot/playerSelect",
    slot.PlayerSelectReq.encode(slot.PlayerSelectReq.create({ select: mode })).finish(),
    (b) => slot.PlayerSelectRet.decode(b));
}

export function buyFreeCall(bet: number, count: number, buyBonus: number): KeyedCall<slot.BuyFreeRet> {
  return new KeyedCall("/mosvek/slot/buyFree",
    slot.BuyFreeReq.encode(slot.BuyFreeReq.create({ bet, count, buyBonus })).finish(),
    (b) => slot.BuyFreeRet.decode(b));
}
