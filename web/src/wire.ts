// The game server over HTTP: one POST per call, Protocol Buffers bodies
// encoded with the classes generated from pb/slot and pb/auth2.
import { auth2, slot } from "./gen/proto.js";

export const GAME_TYPE = "MOSVEK";

/** The player's credentials from the guest login. */
export interface Credentials {
  uid: string;
  token: string;
}

/** A failure to reach the server or an answer that is not a reply. */
export class TransportError extends Error {}

/** Calls of one server at `base` (e.g. "http://127.0.0.1:8080"). */
export class GameServer {
  constructor(readonly base: string) {}

  private async post<Ret>(
    path: string,
    body: Uint8Array,
    decode: (bytes: Uint8Array) => Ret,
    who?: Credentials,
  ): Promise<Ret> {
    const headers: Record<string, string> = { "Content-Type": "application/x-protobuf" };
    if (who) {
      headers.uid = who.uid;
      headers.gt = GAME_TYPE;
      headers.token = who.token;
    }
    let res: Response;
    try {
      res = await fetch(this.base + path, {
        method: "POST",
        headers,
        body: body as Uint8Array<ArrayBuffer>,
      });
    } catch {
      throw new TransportError(`Cannot reach the game server at ${this.base}.`);
    }
    if (res.status !== 200) {
      throw new TransportError(`The game server answered HTTP ${res.status} for ${path}.`);
    }
    const reply = new Uint8Array(await res.arrayBuffer());
    try {
      return decode(reply);
    } catch {
      throw new TransportError(`The game server's reply to ${path} could not be read.`);
    }
  }

  async login(): Promise<Credentials> {
    const ret = await this.post("/auth/auth",
      auth2.AuthReq.encode(auth2.AuthReq.create({ gametype: GAME_TYPE })).finish(),
      (b) => auth2.AuthRet.decode(b));
    if (!ret.user?.uid || !ret.token) throw new TransportError("The guest login gave no player id.");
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

  spin(who: Credentials, bet: number): Promise<slot.SpinRet> {
    return this.post("/mosvek/slot/spin",
      slot.SpinReq.encode(slot.SpinReq.create({ bet })).finish(),
      (b) => slot.SpinRet.decode(b), who);
  }

  playerSelect(who: Credentials, mode: number): Promise<slot.PlayerSelectRet> {
    return this.post("/mosvek/slot/playerSelect",
      slot.PlayerSelectReq.encode(slot.PlayerSelectReq.create({ select: mode })).finish(),
      (b) => slot.PlayerSelectRet.decode(b), who);
  }

  heart(who: Credentials): Promise<slot.HeartRet> {
    return this.post("/mosvek/slot/heart",
      slot.HeartReq.encode(slot.HeartReq.create()).finish(),
      (b) => slot.HeartRet.decode(b), who);
  }

  buyFree(who: Credentials, bet: number, count: number, buyBonus: number): Promise<slot.BuyFreeRet> {
    return this.post("/mosvek/slot/buyFree",
      slot.BuyFreeReq.encode(slot.BuyFreeReq.create({ bet, count, buyBonus })).finish(),
      (b) => slot.BuyFreeRet.decode(b), who);
  }
}
